"""The test PKI and the test library themselves, checked with openssl and softtoken-util."""
import base64
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from tavrin_testlib import (DEFAULT_PIN, SOFTTOKEN_LIB, SOURCE_DIR, TokenTestCase, openssl, pki, run)

GOST = ("-engine", "gost")
MAKE_PKI = os.path.join(SOURCE_DIR, "tests", "pki", "make-pki.sh")

# name -> (issuing CA, key algorithm as openssl prints it)
USERS = {
    "gost2012": ("ca", "GOST R 34.10-2012 with 256 bit modulus"),
    "gost2001": ("ca", "GOST R 34.10-2001"),
    "rsa1024": ("ca", "rsaEncryption"),
    "rsa2048": ("ca", "rsaEncryption"),
    "cyrillic_utf8": ("ca", "GOST R 34.10-2012 with 256 bit modulus"),
    "cyrillic_bmp": ("ca", "GOST R 34.10-2012 with 256 bit modulus"),
    "recipient": ("ca", "GOST R 34.10-2012 with 256 bit modulus"),
    "foreign_gost2012": ("foreign_ca", "GOST R 34.10-2012 with 256 bit modulus"),
}
CERTS = ["ca", "foreign_ca", *USERS]
PKI_FILES = sorted([n + ext for n in CERTS for ext in (".pem", ".der", ".key")])


def x509(name, *args):
    return openssl("x509", *GOST, "-in", pki(name + ".pem"), "-noout", *args).stdout.decode()


def subject_string_types(name):
    """ASN.1 string type of each subject entry, in order, from openssl asn1parse."""
    lines = openssl("asn1parse", "-in", pki(name + ".pem")).stdout.decode().splitlines()
    # The subject is the field after the validity, whose last line is notAfter.
    after_validity = max(i for i, l in enumerate(lines) if re.search(r"UTCTIME|GENERALIZEDTIME", l)) + 1
    subject = []
    for line in lines[after_validity + 1:]:
        if ":d=2 " in line:
            break
        m = re.search(r":d=5 .*prim: (\w+)", line)
        if m and m.group(1) != "OBJECT":
            subject.append(m.group(1))
    return subject


class TestPki(unittest.TestCase):
    def test_every_file_is_there(self):
        self.assertEqual(sorted(n for n in os.listdir(os.path.dirname(pki("ca.pem")))
                                if not n.startswith(".")), PKI_FILES)

    def test_users_verify_against_their_ca_only(self):
        for name, (ca, _) in USERS.items():
            with self.subTest(name):
                openssl("verify", *GOST, "-CAfile", pki(ca + ".pem"), pki(name + ".pem"))
                other = "foreign_ca" if ca == "ca" else "ca"
                r = run(["openssl", "verify", *GOST, "-CAfile", pki(other + ".pem"), pki(name + ".pem"), *GOST])
                self.assertNotEqual(r.returncode, 0)

    def test_issuer_names(self):
        self.assertIn("CN = Dravolek Mskf Test CA", x509("gost2012", "-issuer"))
        self.assertIn("CN = Foreign Test CA", x509("foreign_gost2012", "-issuer"))

    def test_der_is_the_pem_certificate(self):
        for name in CERTS:
            with self.subTest(name):
                pem = Path(pki(name + ".pem")).read_text()
                body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
                self.assertEqual(Path(pki(name + ".der")).read_bytes(), base64.b64decode(body))

    def test_serials_validity_usage_and_keys(self):
        serials = set()
        for name in CERTS:
            with self.subTest(name):
                text = x509(name, "-text")
                serials.add(x509(name, "-serial"))
                years = [int(y) for y in re.findall(r"Not (?:Before|After) ?: .* (\d{4}) GMT", text)]
                self.assertEqual(years[1] - years[0], 10)
                if name.endswith("ca"):
                    self.assertRegex(text, r"CA:TRUE")
                elif name == "recipient":
                    self.assertRegex(text, r"Key Usage: critical\n\s+Digital Signature, Key Encipherment")
                else:
                    self.assertRegex(text, r"Key Usage: critical\n\s+Digital Signature, Non Repudiation\n")
                    self.assertIn("Public Key Algorithm: " + USERS[name][1] + "\n", text)
                    self.assertRegex(x509(name, "-subject"), r"CN = ")
                # The key file holds the certificate's key.
                self.assertEqual(x509(name, "-pubkey"),
                                 openssl("pkey", *GOST, "-in", pki(name + ".key"), "-pubout").stdout.decode())
        self.assertEqual(len(serials), len(CERTS))
        self.assertIn("1024 bit", x509("rsa1024", "-text"))
        self.assertIn("2048 bit", x509("rsa2048", "-text"))

    def test_cyrillic_subjects(self):
        expected = ("CN=Иванов Иван Иванович, O=АО Тест, L=Москва, OU=Отдел 1, OU=Отдел 2, "
                    "unstructuredName=КПП=123456789, INN=770641582949, serialNumber=12345")
        for name, text_type in (("cyrillic_utf8", "UTF8STRING"), ("cyrillic_bmp", "BMPSTRING")):
            with self.subTest(name):
                subject = x509(name, "-subject", "-nameopt", "sep_comma_plus_space,utf8,-esc_msb")
                self.assertEqual(subject.strip(), "subject=" + expected)
                self.assertEqual(subject_string_types(name), [text_type] * 6 + ["NUMERICSTRING", "PRINTABLESTRING"])
        der = Path(pki("cyrillic_utf8.der")).read_bytes()
        self.assertIn(bytes.fromhex("06092a864886f70d010902"), der)  # KPP under 1.2.840.113549.1.9.2
        self.assertIn(bytes.fromhex("06082a85030381030101") + b"\x12\x0c770641582949", der)

    def test_recipient_decrypts_what_is_encrypted_for_it(self):
        data = bytes(range(256)) * 5 + b"\r\nend\n"
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in")
            Path(src).write_bytes(data)
            enc = os.path.join(d, "in.enc")
            openssl("smime", "-encrypt", *GOST, "-gost89", "-binary", "-outform", "DER", "-in", src, "-out", enc,
                    pki("recipient.pem"))
            out = openssl("smime", "-decrypt", *GOST, "-inform", "DER", "-in", enc, "-inkey", pki("recipient.key"),
                          "-recip", pki("recipient.pem")).stdout
        self.assertEqual(out, data)

    def test_users_sign_and_verify(self):
        data = "Документ\r\n".encode() * 10
        for name, (ca, _) in USERS.items():
            with self.subTest(name):
                p7 = openssl("smime", "-sign", *GOST, "-binary", "-nodetach", "-outform", "DER",
                             "-signer", pki(name + ".pem"), "-inkey", pki(name + ".key"), input=data).stdout
                out = openssl("smime", "-verify", *GOST, "-inform", "DER", "-CAfile", pki(ca + ".pem"),
                              input=p7).stdout
                self.assertEqual(out, data)


class TestMakePki(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrin-pki-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.out = os.path.join(self.dir, "pki")

    def listing(self):
        return sorted(os.listdir(self.out))

    def test_a_complete_set_is_kept(self):
        run(["sh", MAKE_PKI, self.out], check=True)
        key = Path(self.out, "ca.key").read_bytes()
        run(["sh", MAKE_PKI, self.out], check=True)
        self.assertEqual(Path(self.out, "ca.key").read_bytes(), key)
        self.assertEqual(sorted(os.listdir(self.dir)), ["pki"])

    def test_an_incomplete_set_is_replaced(self):
        os.mkdir(self.out)
        Path(self.out, "ca.pem").touch()
        run(["sh", MAKE_PKI, self.out], check=True)
        self.assertEqual([n for n in self.listing() if not n.startswith(".")], PKI_FILES)
        self.assertEqual(sorted(os.listdir(self.dir)), ["pki"])

    def test_racing_runs_leave_one_complete_set(self):
        procs = [subprocess.Popen(["sh", MAKE_PKI, self.out], stderr=subprocess.PIPE) for _ in range(3)]
        for p in procs:
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, err)
        self.assertEqual([n for n in self.listing() if not n.startswith(".")], PKI_FILES)
        self.assertEqual(sorted(os.listdir(self.dir)), ["pki"])


class TestTokenTestCase(TokenTestCase):
    def objects(self, slot):
        """What OpenSC's pkcs11-tool, logged in, sees on the token in the slot (index)."""
        return run(["pkcs11-tool", "--module", SOFTTOKEN_LIB, "--slot-index", str(slot), "--login",
                    "--pin", DEFAULT_PIN, "--list-objects"],
                   env=dict(os.environ, SOFTTOKEN_CONF=self.conf), check=True).stdout.decode("utf-8", "replace")

    def test_tokens_get_slots_in_order_and_hold_what_is_imported(self):
        self.assertEqual(self.add_token(), 0)
        self.assertEqual(self.add_token(model="Rutoken ECP", label="second", serial="42"), 1)
        self.import_pair(0, "1_201510121319", "gost2012")
        self.import_cert(1, b"\x01\xfe", pki("rsa2048.der"), label="der cert")
        self.import_data(1, "d1", pki("ca.der"))
        first, second = self.objects(0), self.objects(1)
        text_id = b"1_201510121319".hex()
        self.assertEqual(len(re.findall(r"ID:\s+" + text_id, first)), 3, first)  # certificate, private, public key
        self.assertIn("Private Key Object", first)
        self.assertRegex(second, r"label:\s+der cert\n(.*\n)*?\s+ID:\s+01fe")
        self.assertIn("Data object", second)

    def test_a_wrong_pin_is_refused(self):
        slot = self.add_token(pin=DEFAULT_PIN)
        r = self.util("import", "--slot", str(slot), "--pin", "00000000", "--id", "x",
                      "--key", pki("gost2012.key"), check=False)
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
