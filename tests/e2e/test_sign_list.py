"""-signlist end to end: many files under one login, each product read back with standard tools."""
import os
import unittest

from signing_checks import decrypt, read, unzip_one, verify_sig_file
from tavrin_testlib import DEFAULT_PIN
from test_sign import XML, SignTestCase


class SignListTest(SignTestCase):

    def sign_list(self, list_arg, *args, stdin=None, env=None):
        return self.tavrin_json("-signlist", list_arg, "-a", "A1", "-p", DEFAULT_PIN, *args,
                                stdin=stdin, env=env)

    def write_list(self, *names, name="list.txt", crlf=False):
        end = "\r\n" if crlf else "\n"
        self.write(name, "".join(n + end for n in names).encode())
        return name

    def assertSigned(self, name, data):
        """NAME.sig.zip.enc decrypts to an archive of NAME.sig, whose signature openssl verifies."""
        archive = decrypt(self.path(name + ".sig.zip.enc"))
        self.assertEqual(data, verify_sig_file(self, unzip_one(self, archive, name + ".sig")))

    def test_a_missing_file_does_not_stop_the_others(self):
        self.write("R3.xml", XML + b"<!-- 3 -->")
        # One login, one certificate search and one read of its value (for the issuer check)
        # serve every file: a second of any of them would fail.
        faults = "C_Login@2=0xA0,C_FindObjectsInit@2=0x5,C_GetAttributeValue@3=0x5"
        stats = os.path.join(self.tmp, "token", "calls.txt")
        answer = self.sign_list(self.write_list("R1.xml", "R2.xml", "", "R3.xml", crlf=True),
                                "-cmd", "7", env={"SOFTTOKEN_FAULTS": faults, "SOFTTOKEN_STATS": stats})
        calls = dict(line.split() for line in read(stats).decode().splitlines())
        self.assertEqual(("1", "2"), (calls["C_Login"], calls["pkcs7Sign"]))
        self.assertEqual([{"file": "R1.xml", "error": 0}, {"file": "R2.xml", "error": -860},
                          {"file": "R3.xml", "error": 0}], answer["files"])
        self.assertEqual(-860, answer["error"])
        self.assertEqual("7", answer["cmd"])
        self.assertRegex(answer["errorStr"], r"Error\(-744\): tokenSign\(\) - alias A1")
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "R3.xml", "R3.xml.sig.zip.enc", "list.txt"],
                         self.products())
        self.assertSigned("R1.xml", XML)
        self.assertSigned("R3.xml", XML + b"<!-- 3 -->")

    def test_a_transient_fault_in_one_file_leaves_the_next_files_signed(self):
        # One call failing once while the first file is signed: that file fails, the session is
        # left as it was (no search still open), and the files after it are signed.
        self.write("R2.xml", XML + b"<!-- 2 -->")
        self.write("R3.xml", XML + b"<!-- 3 -->")
        names = self.write_list("R1.xml", "R2.xml", "R3.xml")
        for fault in ("C_FindObjects#1=0x30", "C_FindObjectsInit#1=0x30", "C_FindObjectsFinal#1=0x30",
                      "C_GetAttributeValue#1=0x30", "pkcs7Sign#1=0x30"):
            with self.subTest(fault=fault):
                for name in self.products():
                    if name.endswith(".enc"):
                        os.remove(self.path(name))
                answer = self.sign_list(names, env={"SOFTTOKEN_FAULTS": fault})
                self.assertEqual([{"file": "R1.xml", "error": -860}, {"file": "R2.xml", "error": 0},
                                  {"file": "R3.xml", "error": 0}], answer["files"], answer.get("errorStr"))
                self.assertEqual(["R1.xml", "R2.xml", "R2.xml.sig.zip.enc", "R3.xml", "R3.xml.sig.zip.enc",
                                  "list.txt"], self.products())
                self.assertSigned("R2.xml", XML + b"<!-- 2 -->")
                self.assertSigned("R3.xml", XML + b"<!-- 3 -->")

    def test_list_from_standard_input_with_skip_options(self):
        answer = self.sign_list("-", "-no_zip", "-no_enc", stdin="R1.xml\n")
        self.assertEqual((0, [{"file": "R1.xml", "error": 0}]), (answer["error"], answer["files"]))
        self.assertEqual(["R1.xml", "R1.xml.sig"], self.products())
        self.assertEqual(XML, verify_sig_file(self, read(self.path("R1.xml.sig"))))

    def test_the_same_file_twice_is_signed_twice(self):
        answer = self.sign_list(self.write_list("R1.xml", "R1.xml"))
        self.assertEqual(0, answer["error"])
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "list.txt"], self.products())
        self.assertSigned("R1.xml", XML)

    def test_lists_that_name_nothing(self):
        # (list argument, standard input, error): nothing is signed and the token is not opened
        cases = [
            (self.write_list("", "  ", "\t", name="blank.txt"), None, -864),
            ("-", "", -864),
            ("missing.txt", None, -862),
        ]
        for list_arg, stdin, error in cases:
            with self.subTest(list=list_arg):
                answer = self.sign_list(list_arg, stdin=stdin, env={"SOFTTOKEN_FAULTS": "C_Initialize=0x5"})
                self.assertEqual((error, []), (answer["error"], answer["files"]))
                self.assertIn("list of files", answer["errorStr"])
                self.assertEqual(["R1.xml", "blank.txt"], self.products())

    def test_failed_login_reports_every_file(self):
        answer = self.tavrin_json("-signlist", self.write_list("R1.xml"), "-a", "A1", "-p", "wrong-pin")
        self.assertEqual((-1, [{"file": "R1.xml", "error": -1}]), (answer["error"], answer["files"]))
        self.assertIn("CKR_PIN_INCORRECT", answer["errorStr"])
        self.assertEqual(["R1.xml", "list.txt"], self.products())


if __name__ == "__main__":
    unittest.main()
