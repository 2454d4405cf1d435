"""The certificate listing (-l, -lj, -ljj) on soft tokens holding the test PKI's certificates.

Serial numbers, dates and public keys are checked against what `openssl x509 -text` prints
for the same file; Russian texts against Python's own cp866 codec.
"""
import re
import unittest

import base64

from signing_checks import verify_pkcs7
from tavrin_testlib import DEFAULT_PIN, TokenTestCase, openssl, pki
from test_upload import CKO_CERTIFICATE, Pkcs11

LIST_HEADING = b"\r\n\r\nList of Certificate:\r\n"
SEPARATOR = b"\r\n\r\n" + b"-" * 62 + b"\r\n"

CYRILLIC_ISSUER = ["Страна=RU", "Организация=Dravolek Mskf", "Общее имя=Dravolek Mskf Test CA"]
CYRILLIC_SUBJECT = [
    "Общее имя=Иванов Иван Иванович",
    "Организация=АО Тест",
    "Город=Москва",
    "Подразделение=Отдел 1",
    "Подразделение=Отдел 2",
    "КПП=КПП=123456789",
    "ИНН=770641582949",
    "2.5.4.5=12345",
]


def openssl_facts(name):
    """Serial number, dates and public-key bytes of a PKI certificate as openssl prints them."""
    text = openssl("x509", "-engine", "gost", "-in", pki(name + ".pem"), "-noout", "-text").stdout.decode()
    serial = re.search(r"Serial Number:\s*(\d+) \(0x([0-9a-f]+)\)", text)
    facts = {
        "dec": serial.group(1),
        "hex": serial.group(2).upper(),
        "notBefore": re.search(r"Not Before: (.*)", text).group(1).strip(),
        "notAfter": re.search(r"Not After : (.*)", text).group(1).strip(),
    }
    modulus = re.search(r"Modulus:\s*((?:[0-9a-f]{2}:?\s*)+)", text)
    if modulus:  # RSA: the modulus without its sign byte
        facts["key"] = bytes.fromhex(re.sub(r"[:\s]", "", modulus.group(1))).lstrip(b"\0")
    else:  # GOST: the token keeps X and Y little-endian, one after the other
        x = re.search(r"X:([0-9A-F]+)", text).group(1)
        y = re.search(r"Y:([0-9A-F]+)", text).group(1)
        facts["key"] = bytes.fromhex(x.rjust(64, "0"))[::-1] + bytes.fromhex(y.rjust(64, "0"))[::-1]
    return facts


def section(report, title):
    """The lines of one section of a text report (without its marker line)."""
    lines = report.split("\n")
    start = lines.index("#%s:" % title) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("#")), len(lines))
    return [line[2:] for line in lines[start:end]]


class ListingCase(TokenTestCase):
    def setUp(self):
        super().setUp()
        self.slot = self.add_token()

    def text_listing(self, *args, encoding="cp866"):
        """Runs -l and returns [(number, alias, report text)] after checking the frame."""
        r = self.tavrin("-l", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(LIST_HEADING), r.stdout[:80])
        entries = []
        for chunk in r.stdout[len(LIST_HEADING):].split(SEPARATOR)[1:]:
            head, _, report = chunk.partition(b"\n")
            m = re.fullmatch(rb"(\d+)\) (.*)", head)
            self.assertTrue(m, head)
            entries.append((int(m.group(1)), m.group(2).decode("ascii"), ("\n" + report.decode(encoding))))
        return entries

    def assert_matches_openssl(self, report, name):
        facts = openssl_facts(name)
        self.assertEqual(section(report, "Serial Number"), ["dec:" + facts["dec"], "hex:" + facts["hex"]])
        self.assertEqual(section(report, "Validity"),
                         ["Not Before: " + facts["notBefore"], "Not After : " + facts["notAfter"]])
        key_line = re.search(r"\n#Public key:([0-9A-F]*)\n$", report)
        self.assertTrue(key_line, report[-200:])
        self.assertEqual(bytes.fromhex(key_line.group(1)), facts["key"])


class TextListingTest(ListingCase):
    def test_reports_in_cp866_agree_with_openssl(self):
        certs = [("1_201510121319", "gost2012"), ("2_201601010000", "cyrillic_utf8"),
                 ("3_201701010000", "rsa2048"), ("4_201801010000", "gost2001")]
        for alias, name in certs:
            self.import_cert(self.slot, alias, pki(name + ".pem"))
        entries = self.text_listing()
        self.assertEqual([(n, a) for n, a, _ in entries], [(i + 1, a) for i, (a, _) in enumerate(certs)])
        for (_, _, report), (_, name) in zip(entries, certs):
            with self.subTest(name):
                self.assert_matches_openssl(report, name)
        cyrillic = entries[1][2]
        self.assertEqual(section(cyrillic, "Issuer"), CYRILLIC_ISSUER)
        self.assertEqual(section(cyrillic, "Subject"), CYRILLIC_SUBJECT)
        self.assertEqual(len(re.search(r"#Public key:(\w*)", entries[0][2]).group(1)), 128)
        self.assertEqual(len(re.search(r"#Public key:(\w*)", entries[2][2]).group(1)), 512)

    def test_utf8_code_page_and_bmp_names(self):
        self.import_cert(self.slot, "u", pki("cyrillic_utf8.pem"))
        self.import_cert(self.slot, "b", pki("cyrillic_bmp.pem"))
        for args, encoding in (((), "cp866"), (("-co=utf-8",), "utf-8")):
            with self.subTest(encoding):
                entries = self.text_listing(*args, encoding=encoding)
                self.assertEqual([a for _, a, _ in entries], ["u", "b"])
                for _, _, report in entries:
                    self.assertEqual(section(report, "Subject"), CYRILLIC_SUBJECT)

    def test_type_bracket_from_vv(self):
        self.import_cert(self.slot, "u", pki("cyrillic_utf8.pem"))
        self.import_cert(self.slot, "b", pki("cyrillic_bmp.pem"))
        plain = [section(r, "Subject")[0] for _, _, r in self.text_listing("-v")]
        self.assertEqual(plain, ["Общее имя=Иванов Иван Иванович"] * 2)
        tagged = [section(r, "Subject") for _, _, r in self.text_listing("-vv")]
        self.assertEqual(tagged[0][0], "Общее имя=[12]Иванов Иван Иванович")
        self.assertEqual(tagged[1][0], "Общее имя=[30]Иванов Иван Иванович")
        self.assertEqual(tagged[0][-1], "2.5.4.5=[19]12345")

    def test_ids_that_need_the_hex_form(self):
        ids = [("1_201510121319", "1_201510121319"), (b"\x01\xab", "hex:01AB"), ("a{b", "hex:617B62"),
               (b" z", " z")]
        for raw, _ in ids:
            self.import_cert(self.slot, raw, pki("gost2012.pem"))
        shown = [alias for _, alias, _ in self.text_listing()]
        self.assertEqual(shown, [s for _, s in ids])
        doc = self.tavrin_json("-ljj")
        self.assertEqual(doc["arrAlias"], [s for _, s in ids])

    def test_token_without_certificates(self):
        self.import_key(self.slot, "k", pki("gost2012.key"))
        r = self.tavrin("-l")
        self.assertEqual(r.stdout, LIST_HEADING)
        for option in ("-lj", "-ljj"):
            with self.subTest(option):
                doc = self.tavrin_json(option)
                self.assertEqual(doc["certsCount"], 0)
                self.assertEqual(doc["arrAlias"], [])
                self.assertEqual(doc["arrCertInfo"], [])
                self.assertEqual(doc["error"], 0)
                self.assertEqual(doc["errorStr"], "")
                self.assertIn("jc.manufacturerID", doc)


class JsonListingTest(ListingCase):
    def test_document_members(self):
        self.util("set", "--manufacturer", "Test Maker", "--description", "Soft token for tests",
                  "--cryptoki-version", "2.20", "--library-version", "1.5")
        self.import_cert(self.slot, "1_201510121319", pki("gost2012.pem"))
        self.import_cert(self.slot, "2_201601010000", pki("rsa1024.pem"))
        reports = [r for _, _, r in self.text_listing("-co=utf-8", encoding="utf-8")]
        for option in ("-lj", "-ljj"):
            with self.subTest(option):
                doc = self.tavrin_json(option, "-cmd", "list-1")
                self.assertEqual(doc["program"], "Tavrin.exe")
                self.assertEqual(doc["version"], "0.0.22")
                self.assertEqual(doc["token"], 1)
                self.assertEqual(doc["cmd"], "list-1")
                self.assertEqual(doc["certsCount"], 2)
                self.assertEqual(doc["arrAlias"], ["1_201510121319", "2_201601010000"])
                self.assertEqual(doc["jc.manufacturerID"], "Test Maker".ljust(32))
                self.assertEqual(doc["jc.libraryDescription"], "Soft token for tests".ljust(32))
                self.assertEqual(doc["jc.cryptokiVersion"], "02.20")
                self.assertEqual(doc["jc.libraryVersion"], "01.05")
                self.assertEqual(doc["error"], 0)
                self.assertEqual(doc["errorStr"], "")
                if option == "-lj":
                    self.assertEqual(doc["arrCertInfo"], reports)
        doc = self.tavrin_json("-ljj")
        for info, name in zip(doc["arrCertInfo"], ("gost2012", "rsa1024")):
            with self.subTest(name):
                facts = openssl_facts(name)
                self.assertEqual(set(info), {"SerialNumber", "SerialNumberHex", "NotBefore", "NotAfter", "Issuer",
                                             "Subject", "Public key", "notBefore", "notAfter", "daysLeft"})
                self.assertEqual(info["SerialNumber"], facts["dec"])
                self.assertEqual(info["SerialNumberHex"], facts["hex"])
                self.assertEqual(info["NotBefore"], facts["notBefore"])
                self.assertEqual(info["NotAfter"], facts["notAfter"])
                self.assertEqual(bytes.fromhex(info["Public key"]), facts["key"])
                self.assertEqual(info["Issuer"], {"Страна": "RU", "Организация": "Dravolek Mskf",
                                                  "Общее имя": "Dravolek Mskf Test CA"})

    def test_cyrillic_subject_objects(self):
        self.import_cert(self.slot, "u", pki("cyrillic_utf8.pem"))
        self.import_cert(self.slot, "b", pki("cyrillic_bmp.pem"))
        doc = self.tavrin_json("-ljj")
        expected = {"Общее имя": "Иванов Иван Иванович", "Организация": "АО Тест", "Город": "Москва",
                    "Подразделение": "Отдел 2", "КПП": "123456789", "ИНН": "770641582949", "2.5.4.5": "12345"}
        self.assertEqual([c["Subject"] for c in doc["arrCertInfo"]], [expected, expected])

    def test_verbose_trace_in_error_str(self):
        self.import_cert(self.slot, "1_201510121319", pki("gost2012.pem"))
        doc = self.tavrin_json("-ljj", "-v")
        self.assertIn(" 1) CKA_ID: 1_201510121319", doc["errorStr"])
        self.assertNotIn("\n", doc["errorStr"])
        self.assertEqual(doc["error"], 0)

    def test_module_information_unreadable(self):
        faults = {"SOFTTOKEN_FAULTS": "C_GetInfo=0x6"}
        doc = self.tavrin_json("-ljj", env=faults)  # no certificates: nothing to give up
        self.assertEqual(doc["error"], 0)
        self.assertNotIn("jc.manufacturerID", doc)
        self.import_cert(self.slot, "1_201510121319", pki("gost2012.pem"))
        for option in ("-lj", "-ljj"):
            with self.subTest(option):
                doc = self.tavrin_json(option, env=faults)
                self.assertEqual(doc["error"], -2)
                self.assertEqual(doc["certsCount"], 1)
                self.assertEqual(doc["arrAlias"], [])
                self.assertEqual(doc["arrCertInfo"], [])
                self.assertIn("getCertificateInfo: 6", doc["errorStr"])
                self.assertFalse([k for k in doc if k.startswith("jc.")])


def create_objects(conf, objects):
    """Creates token objects {attribute: value} in one session of the soft token (no login:
    they are public), far quicker than one softtoken-util run each."""
    p11 = Pkcs11(conf)
    try:
        for attrs in objects:
            p11.create(attrs)
    finally:
        p11.close()


class ManyCertificatesTest(ListingCase):
    def test_201_certificates_all_listed(self):
        der = open(pki("gost2012.der"), "rb").read()
        ids = ["c%03d" % i for i in range(201)]
        create_objects(self.conf, [{"CLASS": CKO_CERTIFICATE, "TOKEN": b"\x01", "ID": id.encode(), "VALUE": der}
                                   for id in ids])
        for option in ("-lj", "-ljj"):
            with self.subTest(option):
                doc = self.tavrin_json(option)
                self.assertEqual((doc["certsCount"], doc["error"]), (201, 0))
                self.assertEqual(sorted(doc["arrAlias"]), ids)
                self.assertEqual(len(doc["arrCertInfo"]), 201)
        entries = self.text_listing()
        self.assertEqual([n for n, _, _ in entries], list(range(1, 202)))
        self.assertEqual([a for _, a, _ in entries], doc["arrAlias"])


class EntriesKeepTheirPlaceTest(ListingCase):
    def test_undecodable_certificate_between_two_good_ones(self):
        self.import_cert(self.slot, "A_good", pki("gost2012.pem"))
        create_objects(self.conf, [{"CLASS": CKO_CERTIFICATE, "TOKEN": b"\x01", "ID": b"B_broken",
                                    "VALUE": b"not DER"}])
        self.import_cert(self.slot, "C_good", pki("rsa1024.pem"))
        failed = "Error: the certificate could not be read or decoded."
        entries = self.text_listing()
        self.assertEqual([(n, a) for n, a, _ in entries], [(1, "A_good"), (2, "B_broken"), (3, "C_good")])
        self.assertEqual(entries[1][2], "\n" + failed + "\n")  # the report's place holds the failure
        self.assert_matches_openssl(entries[2][2], "rsa1024")
        for option in ("-lj", "-ljj"):
            with self.subTest(option):
                doc = self.tavrin_json(option)
                self.assertEqual(doc["error"], -400)
                self.assertEqual(doc["arrAlias"], ["A_good", "B_broken", "C_good"])
                info = doc["arrCertInfo"]
                self.assertEqual(len(info), 3)
                if option == "-lj":
                    self.assertEqual(info[1], failed)
                    self.assertIn("#Public key:", info[2])
                else:
                    self.assertEqual(info[1]["error"], -400)
                    self.assertEqual(info[2]["SerialNumber"], openssl_facts("rsa1024")["dec"])
                self.assertIn("Error getCertificateInfo: 2", doc["errorStr"])

    def test_id_with_zero_bytes_round_trips_through_its_alias(self):
        # A 20-byte key-hash ID with zero bytes, as many CAs' tools write it.
        key_hash = bytes.fromhex("00a1b2c3000000d4e5f60708090a0b0c0d0e0f00")
        self.import_pair(self.slot, key_hash, "gost2012")
        self.import_pair(self.slot, key_hash[:1], "rsa1024")  # the ID cut at its first zero byte
        doc = self.tavrin_json("-ljj")
        alias = "hex:" + key_hash.hex().upper()
        self.assertEqual(doc["arrAlias"], [alias, "hex:00"])
        answer = self.tavrin_json("-strtosign", "hello", "-a", alias, "-p", DEFAULT_PIN)
        self.assertEqual((answer["error"], answer["alias"]), (0, alias), answer)
        signed = verify_pkcs7(base64.b64decode(answer["signedStr"]))
        self.assertEqual(signed, b"hello")
        # The signer is the certificate of the whole ID, not the one of the ID cut at its zero byte.
        signer = openssl("pkcs7", "-inform", "DER", "-print_certs", input=base64.b64decode(answer["signedStr"]))
        pem_of = lambda name: openssl("x509", "-in", pki(name + ".pem")).stdout.strip()
        self.assertIn(pem_of("gost2012"), signer.stdout)
        self.assertNotIn(pem_of("rsa1024"), signer.stdout)

    def test_json_text_is_utf8_whatever_co_asks(self):
        # -co chooses the code page of the text listing only.
        self.import_cert(self.slot, "u", pki("cyrillic_utf8.pem"))
        expected = {"Общее имя": "Иванов Иван Иванович", "Организация": "АО Тест", "Город": "Москва",
                    "Подразделение": "Отдел 2", "КПП": "123456789", "ИНН": "770641582949", "2.5.4.5": "12345"}
        for args in (["-ljj", "-co=cp1251"], ["-co=cp1251", "-ljj"], ["-ljj", "-co=cp866", "-v"]):
            with self.subTest(args=args):
                doc = self.tavrin_json(*args)
                self.assertEqual((doc["error"], doc["arrCertInfo"][0]["Subject"]), (0, expected))
        doc = self.tavrin_json("-lj", "-co=cp1251")
        self.assertEqual((doc["certsCount"], len(doc["arrCertInfo"])), (1, 1))
        self.assertIn("Общее имя=Иванов Иван Иванович", doc["arrCertInfo"][0])


if __name__ == "__main__":
    unittest.main()
