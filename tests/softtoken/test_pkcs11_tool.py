"""The soft token seen through OpenSC's pkcs11-tool, an independent PKCS#11 client."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TokenTestCase, openssl, pki  # noqa: E402


class Pkcs11ToolTest(TokenTestCase):
    def tool(self, *args, login=True, pin=DEFAULT_PIN, check=True):
        argv = ["pkcs11-tool", "--module", SOFTTOKEN_LIB]
        if login:
            argv += ["--login", "--pin", pin]
        env = dict(os.environ, SOFTTOKEN_CONF=self.conf)
        r = subprocess.run(argv + list(args), capture_output=True, env=env, timeout=60)
        if check:
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        return r.stdout.decode() + r.stderr.decode()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def test_slots_list_with_model_texts_and_absent_token(self):
        self.add_token(model="JaCarta GOST 2.0", label="First", serial="1001")
        self.add_token(model="Rutoken ECP")
        self.util("set", "--slot", "1", "--present", "no")
        self.add_token(model="JaCarta Laser")
        out = self.tool("-L", login=False)
        self.assertIn("Slot 0 (0x0)", out)
        self.assertIn("token model        : JaCarta GOST 2.0", out)
        self.assertIn("token label        : First", out)
        self.assertIn("serial num         : 1001", out)
        self.assertRegex(out, r"Slot 1 \(0x1\).*\n\s+\(empty\)")
        self.assertIn("token model        : JaCarta Laser", out)
        self.assertNotIn("Rutoken", out)

    def test_login_objects_certificate_data_and_delete(self):
        slot = self.add_token()
        self.import_pair(slot, "1_201510121319", "gost2012", label="pair")
        wrong = self.tool("-O", pin="0000", check=False)
        self.assertIn("CKR_PIN_INCORRECT", wrong)

        public = self.tool("-O", login=False)
        self.assertIn("Certificate Object", public)
        self.assertNotIn("Private Key Object", public)
        objects = self.tool("-O")
        self.assertIn("Private Key Object; GOSTR3410-2012-256", objects)
        self.assertIn("Access:     sensitive", objects)

        hex_id = b"1_201510121319".hex()
        self.tool("--read-object", "--type", "cert", "--id", hex_id, "-o", self.path("cert.der"), login=False)
        with open(self.path("cert.der"), "rb") as f, open(pki("gost2012.der"), "rb") as g:
            self.assertEqual(f.read(), g.read())

        with open(self.path("note.txt"), "wb") as f:
            f.write(b"kept between runs\n")
        self.tool("--write-object", self.path("note.txt"), "--type", "data", "--label", "note")
        self.tool("--read-object", "--type", "data", "--label", "note", "-o", self.path("back.txt"))
        with open(self.path("back.txt"), "rb") as f:
            self.assertEqual(f.read(), b"kept between runs\n")
        self.assertIn('label "note"', self.util("list").stdout.decode())

        self.tool("--delete-object", "--type", "data", "--label", "note")
        self.tool("--delete-object", "--type", "cert", "--id", hex_id)
        listing = self.util("list").stdout.decode()
        self.assertNotIn("note", listing)
        self.assertNotIn("certificate", listing)
        self.assertIn("private-key", listing)

    def test_key_pairs_generated_and_used(self):
        self.add_token()
        for key_type, key_id in (("rsa:1024", "01"), ("GOSTR3410-2012-256:A", "02"), ("GOSTR3410:A", "03")):
            out = self.tool("--keypairgen", "--key-type", key_type, "--id", key_id, "--label", key_type)
            self.assertIn("Key pair generated", out)
        objects = self.tool("-O")
        self.assertEqual(objects.count("Private Key Object"), 3)
        self.assertIn("Public Key Object; RSA 1024 bits", objects)
        self.assertIn("Public Key Object; GOSTR3410-2012-256", objects)

        # An RSA signature made on the token verifies with the public key read from it.
        with open(self.path("data"), "wb") as f:
            f.write(b"signed on the soft token")
        self.tool("--sign", "--mechanism", "RSA-PKCS", "--id", "01", "-i", self.path("data"),
                  "-o", self.path("sig"))
        self.tool("--read-object", "--type", "pubkey", "--id", "01", "-o", self.path("pub.der"), login=False)
        out = openssl("pkeyutl", "-verifyrecover", "-pubin", "-keyform", "DER", "-inkey", self.path("pub.der"),
                      "-in", self.path("sig")).stdout
        self.assertEqual(out, b"signed on the soft token")

    def test_self_test_passes_on_gost_and_rsa_pairs(self):
        slot = self.add_token()
        for key_id, name in ((b"\x01", "gost2012"), (b"\x02", "rsa1024"), (b"\x03", "gost2001")):
            self.import_pair(slot, key_id, name)
        out = self.tool("--test")
        self.assertIn("C_SeedRandom() and C_GenerateRandom():\n  seems to be OK", out)
        self.assertIn("No errors", out)

    def test_set_id_moves_a_pair_to_a_new_id_for_good(self):
        slot = self.add_token()
        self.import_pair(slot, b"\x01", "gost2012", label="pair")
        for kind in ("cert", "pubkey", "privkey"):
            self.tool("--set-id", "0a0b", "--id", "01", "--type", kind)
        listing = self.util("list").stdout.decode()
        self.assertEqual(listing.count('id "hex:0A0B" label "pair"'), 3, listing)
        self.assertNotIn('"hex:01"', listing)
        # The key still signs under its new ID.
        with open(self.path("digest"), "wb") as f:
            f.write(bytes(range(32)))
        self.tool("--sign", "--mechanism", "GOSTR3410", "--id", "0a0b", "-i", self.path("digest"),
                  "-o", self.path("sig"))
        self.assertEqual(os.path.getsize(self.path("sig")), 64)


if __name__ == "__main__":
    import unittest
    unittest.main()
