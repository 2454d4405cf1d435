"""The JSON contract of every JSON command: whatever happens (an injected PKCS#11 fault, a bad
or repeated alias, no PIN and no console, bytes that are not UTF-8 in the log or the command
line), standard output is exactly one line holding one JSON object in UTF-8 with "error" and
"errorStr", and "error" is 0 only when the work was really done, which is checked on the
token with the soft token's own utility and with openssl.
"""
import base64
import os
import re
import shutil
import unittest

from signing_checks import verify_pkcs7
from tavrin_testlib import DEFAULT_PIN, TAVRIN, TokenTestCase, _describe, json_answer, pki
from test_upload import upload_text

PIN = ["-p", DEFAULT_PIN]
COMMANDS = {
    "-lj": ["-lj"],
    "-ljj": ["-ljj"],
    "-strtosign": ["-strtosign", "hello", "-a", "A1"] + PIN,
    "-reqgen": ["-reqgen", "-comn", "Test User"] + PIN,
    "-uploadcert": None,  # the text is made from the test PKI in setUp
    "-d": ["-d"] + PIN,
}
FAULTS = ["C_Initialize", "C_GetSlotList", "C_GetTokenInfo", "C_OpenSession", "C_Login", "C_GetInfo",
          "C_FindObjectsInit", "C_FindObjects", "C_FindObjects@2", "C_FindObjectsFinal", "C_GetAttributeValue",
          "C_GetAttributeValue@4", "C_CreateObject", "C_DestroyObject", "C_DestroyObject@2", "C_GenerateKeyPair",
          "C_SignInit", "C_Sign", "pkcs7Sign", "createCSR"]


class JsonContract(TokenTestCase):
    def setUp(self):
        super().setUp()
        # One RSA token (an RSA request needs nothing but the common name): a pair A1 with its
        # certificate, a key K2 waiting for its certificate, a data object whose ID is not UTF-8.
        self.add_token(model="JaCarta Laser")
        self.import_pair(0, "A1", "rsa1024")
        self.import_key(0, "K2", pki("rsa2048.key"))
        data = os.path.join(self.tmp, "data.bin")
        with open(data, "wb") as f:
            f.write(b"payload")
        self.import_data(0, b"\xff\xfe", data)
        self.template = os.path.join(self.tmp, "template")
        shutil.copytree(os.path.join(self.tmp, "token"), self.template)
        COMMANDS["-uploadcert"] = ["-uploadcert", upload_text(pki("rsa2048.pem"))] + PIN
        self.runs = 0

    def fresh_token(self):
        """A copy of the prepared token for one run."""
        self.runs += 1
        copy = os.path.join(self.tmp, "run%d" % self.runs)
        shutil.copytree(self.template, copy)
        self.conf = os.path.join(copy, "softtoken.conf")

    def objects(self):
        """(class, ID) of every object on the token, as softtoken-util lists them."""
        out = self.util("list").stdout.decode()
        return re.findall(r'^\s+\d+ (.+?) id "(.*)" label', out, re.M)

    def answer(self, args, env=None):
        """Runs tavrin on a fresh copy of the token; checks the contract and returns the object."""
        self.fresh_token()
        r = self.tavrin("-s", "rsa", *args, env=env)
        how = _describe([TAVRIN, *args], r.returncode, r.stdout, r.stderr) + "\nenvironment: %s" % env
        self.assertEqual(r.returncode, 0, how)
        doc, problem = json_answer(r.stdout)
        if problem:
            self.fail("%s:\n%s" % (problem, how))
        self.assertIsInstance(doc, dict, how)
        self.assertIsInstance(doc.get("error"), int, how)
        self.assertIsInstance(doc.get("errorStr"), str, how)
        return doc, how

    def assert_work_done_when_zero(self, name, doc, how):
        """An answer of 0 stands for work that is on the token (or in the answer) for real."""
        if doc["error"] != 0:
            self.assertTrue(doc["errorStr"], "a failure without its cause:\n" + how)
            return
        objects = self.objects()
        if name in ("-lj", "-ljj"):
            self.assertEqual((doc["certsCount"], doc["arrAlias"], len(doc["arrCertInfo"])), (1, ["A1"], 1), how)
            entry = doc["arrCertInfo"][0]
            self.assertTrue("#Public key:" in entry if name == "-lj" else "error" not in entry, how)
        elif name == "-strtosign":
            self.assertEqual(verify_pkcs7(base64.b64decode(doc["signedStr"])), b"hello", how)
        elif name == "-reqgen":
            self.assertTrue(doc["reqGen"], how)
            self.assertEqual([c for c, i in objects if i == doc["alias"]], ["public-key", "private-key"], how)
        elif name == "-uploadcert":
            self.assertIn(("certificate", "K2"), objects, how)
        elif name == "-d":
            self.assertEqual(objects, [], how)

    def test_every_command_under_every_fault(self):
        for name, args in COMMANDS.items():
            for fault in [None] + FAULTS:
                env = {"SOFTTOKEN_FAULTS": fault + "=0x30"} if fault else None
                with self.subTest(command=name, fault=fault):
                    doc, how = self.answer(args, env)
                    self.assert_work_done_when_zero(name, doc, how)
                    if fault is None:
                        self.assertEqual(doc["error"], 0, how)

    def test_every_command_with_a_bad_input(self):
        no_pin = lambda args: [a for a in args if a not in PIN]
        cases = [
            ("bad hex alias", lambda args: args + ["-a", "hex:4G"], "Error(-3): aliasConvertToBin()"),
            ("repeated alias", lambda args: args + ["-a", "A1", "hex:4131"], "it was found two same aliases"),
            ("no PIN and no console", no_pin, None),
            # Bytes that are not UTF-8: the ID of the data object in the -v traces, and -cmd.
            ("not UTF-8", lambda args: args + ["-v", "-cmd", os.fsdecode(b"c\xff")], None),
        ]
        for name, args in COMMANDS.items():
            for case, change, text in cases:
                with self.subTest(command=name, case=case):
                    doc, how = self.answer(change(args))
                    self.assert_work_done_when_zero(name, doc, how)
                    if text:
                        self.assertNotEqual(doc["error"], 0, how)
                        self.assertIn(text, doc["errorStr"], how)
                    if case == "no PIN and no console" and name not in ("-lj", "-ljj"):
                        self.assertEqual(doc["error"], -1, how)
                        self.assertIn("Terminate by user.", doc["errorStr"], how)
                    if case == "not UTF-8":
                        self.assertEqual(doc["cmd"], "c\\xFF", how)
                        if name == "-d":
                            self.assertIn("\\xFF\\xFE", doc["errorStr"], how)


if __name__ == "__main__":
    unittest.main()
