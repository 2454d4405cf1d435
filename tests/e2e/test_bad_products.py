"""A module that answers CKR_OK with a bad product (SOFTTOKEN_BAD_PRODUCT): empty, garbage,
truncated, made with the wrong key, over other content or by another signer. No command may
answer success for it or leave a product in place, and a new key pair goes with a bad request."""
import os
import re
import unittest

from signing_checks import decrypt, unzip_one, verify_sig_file
from tavrin_testlib import DEFAULT_PIN
from test_gost_request import GostRequestCase
from test_sign import VERSION_LINE, XML, SignTestCase

# Mode, and the cause it must be caught as: (signing cause 1..4, request cause 1..4). Cause 0:
# refused where the module's buffer is taken, before any check (an empty buffer is no product).
MODES = [
    ("empty", 0, 0),
    ("garbage", 1, 1),
    ("truncated", 1, 1),
    ("other-content", 2, 4),
    ("other-signer", 3, 3),
    ("wrong-key", 4, 2),
]
EMPTY_TEXT = "reported success but handed back nothing."
SIGN_TEXTS = {1: "is not a PKCS#7 SignedData", 2: "holds other content than the data signed",
              3: "is not made with the alias's certificate", 4: "does not verify"}
REQUEST_TEXTS = {1: "is not a PKCS#10 request", 2: "signature does not verify",
                 3: "is not for the public key of the key pair", 4: "subject is not the one asked for"}


def bad(mode, call=None):
    return {"SOFTTOKEN_BAD_PRODUCT": mode if call is None else "%s#%d" % (mode, call)}


class BadSignatureTest(SignTestCase):
    """Every signing command with every bad product; the second pair gives other-signer a key."""

    def setUp(self):
        super().setUp()
        self.import_pair(self.slot, "B1", "gost2001")
        self.write("R2.xml", XML + b"<!-- 2 -->")

    def clean(self):
        for n in self.products():
            if n not in ("R1.xml", "R2.xml"):
                os.remove(self.path(n))

    def test_file_signing_leaves_nothing(self):
        # (options, aliases, which signature is bad): one alias, co-signing with the first or the
        # second signature bad, and each skip option (the product is put in place at a
        # different step).
        cases = [([], ["A1"], None), ([], ["A1", "B1"], 1), ([], ["A1", "B1"], 2),
                 (["-no_zip"], ["A1"], None), (["-no_enc"], ["A1"], None), (["-signf"], ["B1"], None)]
        for mode, cause, _ in MODES:
            for options, aliases, call in cases:
                with self.subTest(mode=mode, options=options, aliases=aliases, call=call):
                    self.clean()
                    r = self.sign(*options, aliases=aliases, env=bad(mode, call))
                    code = -770 - cause if cause else -769
                    bad_alias = aliases[(call or 1) - 1]
                    cause_line = (r"Error\(%d\): the token's signature %s\." % (code, SIGN_TEXTS[cause]) if cause
                                  else "pkcs7Sign " + re.escape(EMPTY_TEXT))
                    self.assertLogLines(r, cause_line,
                                        r"Error\(%d\): tokenSign\(\) - alias %s" % (code, bad_alias),
                                        r"Error\(-860\): tokenSign\(\)", re.escape(VERSION_LINE))
                    self.assertEqual(["R1.xml", "R2.xml"], self.products(), "a product or temporary file was left")
                    self.assertNotIn(b"Encrypt by gost: OK", r.stdout)

    def test_sign_list_keeps_the_good_files(self):
        for mode, cause, _ in MODES:
            with self.subTest(mode=mode):
                self.clean()
                self.write("list.txt", b"R1.xml\nR2.xml\n")
                answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN, env=bad(mode, 2))
                self.assertEqual([{"file": "R1.xml", "error": 0}, {"file": "R2.xml", "error": -860}],
                                 answer["files"])
                self.assertEqual(-860, answer["error"])
                self.assertIn("Error(%d): the token's signature %s." % (-770 - cause, SIGN_TEXTS[cause])
                              if cause else EMPTY_TEXT, answer["errorStr"])
                self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "R2.xml", "list.txt"], self.products())
                archive = decrypt(self.path("R1.xml.sig.zip.enc"))
                self.assertEqual(XML, verify_sig_file(self, unzip_one(self, archive, "R1.xml.sig")))

    def test_string_signing_answers_the_cause(self):
        for mode, cause, _ in MODES:
            with self.subTest(mode=mode):
                # -vvvv would write the signature to test files: not one that failed its check.
                doc = self.tavrin_json("-strtosign", "hello", "-a", "A1", "-p", DEFAULT_PIN, "-vvvv", env=bad(mode))
                self.assertEqual(-1221 - cause, doc["error"])
                self.assertNotIn("signedStr", doc)
                self.assertIn("Error(%d): the token's signature %s." % (-1221 - cause, SIGN_TEXTS[cause])
                              if cause else EMPTY_TEXT, doc["errorStr"])
                self.assertFalse(os.path.exists(self.path("test_sign.vrf1")))


class BadRequestTest(GostRequestCase):
    """-reqgen on an RSA and a GOST token: a bad request answers its cause and takes its pair."""

    def test_bad_requests_destroy_their_pair(self):
        # (model, find-slot text, request values)
        tokens = [("JaCarta Laser", "rsa", []), ("JaCarta GOST 2.0", "gost2.0", ["-reqfile", "subject.txt"])]
        for model, find_slot, values in tokens:
            self.conf = os.path.join(self.tmp, "token", find_slot + ".conf")
            self.start(model, find_slot)
            good = self.reqgen(*values)
            self.assertEqual(0, good["error"], good)
            self.request(good)
            before = self.token_objects()
            for mode, _, cause in MODES:
                with self.subTest(model=model, mode=mode):
                    doc = self.tavrin_json("-reqgen", "-p", DEFAULT_PIN, *self.slot_args, *values, env=bad(mode))
                    self.assertEqual(-640 - cause if cause else -603, doc["error"])
                    self.assertNotIn("reqGen", doc)
                    if cause:
                        self.assertIn("Error(%d): the " % (-640 - cause), doc["errorStr"])
                    self.assertIn(REQUEST_TEXTS[cause] if cause else EMPTY_TEXT, doc["errorStr"])
                    self.assertEqual(before, self.token_objects(), "the new key pair was not destroyed")


if __name__ == "__main__":
    unittest.main()
