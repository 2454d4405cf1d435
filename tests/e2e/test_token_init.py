"""Opening the token through the real binary: which module is loaded, how its failures
are reported on the console and in JSON, and which command opens it how."""
import os
import shutil
import unittest

from tavrin_testlib import (DEFAULT_PIN, SOFTTOKEN_LIB, SOFTTOKEN_LIB_EX, SOFTTOKEN_LIB_NOCSR,
                            TokenTestCase)


class ModuleChoice(TokenTestCase):
    def test_default_module_name_finds_the_vendor_library(self):
        self.add_token()
        shutil.copy(SOFTTOKEN_LIB, os.path.join(self.tmp, "libjcPKCS11-2.so"))
        doc = self.tavrin_json("-d", "-p", DEFAULT_PIN, lib=None, env={"LD_LIBRARY_PATH": self.tmp})
        self.assertEqual(doc, {"error": 0, "errorStr": ""})

    def test_default_module_missing(self):
        doc = self.tavrin_json("-lj", lib=None, env={"LD_LIBRARY_PATH": self.tmp})
        self.assertEqual(doc["errorStr"], "Library jcPKCS11-2.dll not found.Error(-1): tokenLibInit()")

    def test_export_builds(self):
        self.add_token()
        for lib, error, text in ((SOFTTOKEN_LIB_EX, 0, ""),
                                 (SOFTTOKEN_LIB_NOCSR, -1, "Error(-47): tokenLibInit()")):
            with self.subTest(lib=os.path.basename(lib)):
                doc = self.tavrin_json("-d", "-p", DEFAULT_PIN, lib=lib)
                self.assertEqual((doc["error"], doc["errorStr"]), (error, text))

    def test_missing_lib_value(self):
        # "-lib" followed by an option names no module: a command-line error, nothing is loaded.
        r = self.tavrin("-lj", "-lib", "-v", lib=None)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b"Option -lib requires an argument."))


class Reports(TokenTestCase):
    def test_console_report_goes_to_standard_output(self):
        self.add_token()
        r = self.tavrin("-l", env={"SOFTTOKEN_FAULTS": "C_OpenSession=0xB1"})
        self.assertEqual(r.stdout, b"\r\n Error in function \r\nC_OpenSession, code= 0xb1 (CKR_SESSION_COUNT)")
        self.assertEqual(r.returncode, 0)

    def test_wrong_pin_in_json(self):
        self.add_token()
        doc = self.tavrin_json("-d", "-p", "00000000", "-cmd", "del")
        self.assertEqual(doc, {"cmd": "del", "error": -1,
                               "errorStr": " Error in function   C_Login, code= 0xa0 (CKR_PIN_INCORRECT)"
                                           "  Wrong user PIN: the token reports few tries left."})

    def test_no_token_present(self):
        self.add_token()
        self.util("set", "--slot", "0", "--present", "no")
        doc = self.tavrin_json("-strtosign", "x", "-p", DEFAULT_PIN)
        self.assertEqual(doc["errorStr"], "  Slots weren't found in the token")

    def test_traces_with_verbose(self):
        self.add_token(model="Rutoken ECP")
        doc = self.tavrin_json("-d", "-v", "-p", DEFAULT_PIN, "-s", "anything")
        self.assertEqual(doc["error"], 0)
        self.assertIn("  Init dll: OK", doc["errorStr"])
        self.assertIn("  slot: 1  \tModel:                 Rutoken ECP      ----- slot found!!!!",
                      doc["errorStr"])
        self.assertIn("  Open session: OK  Login: OK", doc["errorStr"])


class CommandChoice(TokenTestCase):
    def test_list_wins_over_delete_and_does_not_log_in(self):
        self.add_token()
        faults = {"SOFTTOKEN_FAULTS": "C_Login=0xA0"}
        r = self.tavrin("-lj", "-d", "-p", DEFAULT_PIN, env=faults)
        self.assertNotIn(b"C_Login", r.stdout + r.stderr)
        doc = self.tavrin_json("-d", "-p", DEFAULT_PIN, env=faults)
        self.assertIn("C_Login", doc["errorStr"])

    def test_upload_and_request_answer_in_json(self):
        self.add_token()
        for args in (["-uploadcert", "QUJD"], ["-reqgen"]):
            with self.subTest(args=args):
                doc = self.tavrin_json(*args, "-p", DEFAULT_PIN, "-cmd", "9")
                self.assertEqual(doc["cmd"], "9")
                self.assertNotEqual(doc["error"], 0)


if __name__ == "__main__":
    unittest.main()
