"""-strtosign end to end: the JSON answer, its signature checked with openssl."""
import base64
import json
import os
import unittest

from signing_checks import read, verify_pkcs7
from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TokenTestCase


class StrToSignTest(TokenTestCase):

    def setUp(self):
        super().setUp()
        self.slot = self.add_token()
        self.import_pair(self.slot, "A1", "gost2012")

    def answer(self, *args, env=None):
        # "-lib" first, so that a test can end the command line with "-strtosign".
        return self.tavrin_json("-lib", SOFTTOKEN_LIB, "-p", DEFAULT_PIN, *args, lib=None, env=env)

    def test_good_token_signs_the_text(self):
        for text in ["hello", "Привет, мир", "a" * 2000]:
            with self.subTest(text=text[:20]):
                doc = self.answer("-strtosign", text, "-a", "A1")
                self.assertEqual({"program", "version", "token", "alias", "signedStr", "error", "errorStr"},
                                 set(doc))
                self.assertEqual(("Tavrin.exe", "0.0.22", "A1", 0, ""),
                                 (doc["program"], doc["version"], doc["alias"], doc["error"], doc["errorStr"]))
                self.assertIsInstance(doc["token"], int)
                self.assertNotIn("\n", doc["signedStr"])
                der = base64.b64decode(doc["signedStr"], validate=True)
                self.assertEqual(text.encode("utf-8"), verify_pkcs7(der))

    def test_failures(self):
        self.import_pair(self.slot, "F1", "foreign_gost2012")
        # (arguments, error, text in errorStr)
        cases = [
            (["-strtosign", "hello"], -1175, "Error(-1): aliasConvertToBin()"),
            (["-strtosign", "", "-a", "A1"], -1193, "Error: string not found to sign!"),
            (["-strtosign", "hello", "-a", "Z9"], -1181, "tokenFindCertByAlias."),
            (["-strtosign", "hello", "-a", "F1"], -1207, "Error(-2): Certificate isn't correct."),
        ]
        for args, error, message in cases:
            with self.subTest(args=args):
                doc = self.answer(*args)
                self.assertEqual(error, doc["error"])
                self.assertIn(message, doc["errorStr"])
                self.assertNotIn("signedStr", doc)
                self.assertEqual("-a" in args, "alias" in doc)

    def test_injected_signing_failure(self):
        doc = self.answer("-strtosign", "hello", "-a", "A1", env={"SOFTTOKEN_FAULTS": "pkcs7Sign=0x5"})
        self.assertEqual(-1221, doc["error"])
        self.assertIn("pkcs7Sign: 5", doc["errorStr"])
        self.assertNotIn("signedStr", doc)

    def test_no_verif_signs_with_another_issuer(self):
        self.import_pair(self.slot, "F1", "foreign_gost2012")
        doc = self.answer("-strtosign", "hello", "-a", "F1", "-no_verif")
        self.assertEqual(0, doc["error"])
        self.assertEqual(b"hello", verify_pkcs7(base64.b64decode(doc["signedStr"]), ca="foreign_ca.pem"))

    def test_issuer_check_under_vv(self):
        # From -vv the report carries the string-type bracket before each value; the test CA's
        # "Dravolek Mskf" name is still accepted, a foreign one still refused.
        self.import_pair(self.slot, "F1", "foreign_gost2012")
        self.assertEqual(0, self.answer("-strtosign", "hello", "-a", "A1", "-vv")["error"])
        self.assertEqual(-1207, self.answer("-strtosign", "hello", "-a", "F1", "-vv")["error"])

    def test_cmd_is_echoed(self):
        doc = self.answer("-strtosign", "hello", "-a", "A1", "-cmd", "17")
        self.assertEqual("17", doc["cmd"])
        self.assertEqual(0, doc["error"])

    def test_vvvv_writes_the_test_files(self):
        r = self.tavrin("-lib", SOFTTOKEN_LIB, "-p", DEFAULT_PIN, "-strtosign", "hello", "-a", "A1", "-vvvv",
                        lib=None)
        self.assertEqual(1, r.stdout.count(b"\n"), "one JSON line, whatever the verbosity")
        doc = json.loads(r.stdout.decode())
        self.assertEqual(0, doc["error"])
        der = base64.b64decode(doc["signedStr"])
        self.assertEqual(der, read(os.path.join(self.tmp, "test_sign.vrf1")))
        b64 = read(os.path.join(self.tmp, "test_sign.vrf1.b64"))
        lines = b64.split(b"\r\n")
        self.assertEqual(b"", lines[-1], "every line ends with CRLF")
        self.assertTrue(all(len(l) == 72 for l in lines[:-2]) and 0 < len(lines[-2]) <= 72)
        self.assertEqual(doc["signedStr"].encode(), b"".join(lines))
        self.assertIn("Login: OK", doc["errorStr"], "level-1 traces are collected")
        self.assertRegex(r.stderr, rb"\w+\(\) \(src/[^:]+:\d+\) ", "each message has its header on standard error")


if __name__ == "__main__":
    unittest.main()
