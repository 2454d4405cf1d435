"""The PIN from the environment variable TAVRIN_PIN: used when no -p is given, under the same
rules as -p, and never shown anywhere."""
import json
import os
import shutil
import unittest

from signing_checks import decrypt, unzip_one, verify_sig_file
from tavrin_testlib import SOFTTOKEN_LIB, TAVRIN, TIMEOUT, UNDER_WINE, TokenTestCase, pki

PIN = "Env-PIN-4711-q"  # distinctive, so that any trace of it in the output is found
WRONG = "Env-PIN-0000-x"


class PinFromEnvironment(TokenTestCase):
    def setUp(self):
        super().setUp()
        self.add_token(pin=PIN)
        self.import_pair(0, "A1", "gost2012", pin=PIN)
        shutil.copy(pki("recipient.pem"), os.path.join(self.tmp, "fsrar.cer"))
        with open(os.path.join(self.tmp, "R1.xml"), "wb") as f:
            f.write(b"<doc/>\r\n")

    def with_pin(self, value, *args):
        return self.tavrin(*args, env={"TAVRIN_PIN": value})

    def test_sign_without_p_and_nothing_shows_the_pin(self):
        r = self.with_pin(PIN, "-sign", "R1.xml", "-a", "A1", "-vvvv")
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "fsrar.cer"], self.work_files(), r.stderr)
        sig = unzip_one(self, decrypt(os.path.join(self.tmp, "R1.xml.sig.zip.enc")), "R1.xml.sig")
        self.assertEqual(b"<doc/>\r\n", verify_sig_file(self, sig))
        self.assertIn(b"#Params", r.stderr)
        # JSON commands with full log headers: the log of the run travels in "errorStr".
        s = self.with_pin(PIN, "-strtosign", "text", "-a", "A1", "-vvvv")
        self.assertEqual(0, json.loads(s.stdout)["error"], s.stdout)
        w = self.with_pin(WRONG, "-d", "-vvvv")
        for result in (r, s, w):
            for stream in (result.stdout, result.stderr):
                self.assertNotIn(PIN.encode(), stream)
                self.assertNotIn(WRONG.encode(), stream)

    @unittest.skipIf(UNDER_WINE or not os.path.exists("/proc/self/cmdline"), "reads the process's arguments in /proc")
    def test_the_arguments_and_the_environment_keep_no_copy_of_the_pin(self):
        # The module is slowed down so that the run is still signing when its process is read.
        import subprocess
        import time
        for given in (["-p", PIN], []):
            with self.subTest(given=given):
                env = dict(os.environ, SOFTTOKEN_CONF=self.conf, SOFTTOKEN_LATENCY="sign=3s", TAVRIN_PIN=PIN)
                if given:
                    env.pop("TAVRIN_PIN")
                child = subprocess.Popen([TAVRIN, "-sign", "R1.xml", "-a", "A1", *given, "-lib", SOFTTOKEN_LIB],
                                         cwd=self.tmp, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                try:
                    time.sleep(1.5)
                    seen = {}
                    for what in ("cmdline", "environ"):
                        with open("/proc/%d/%s" % (child.pid, what), "rb") as f:
                            seen[what] = f.read()
                    self.assertIn(b"-sign", seen["cmdline"])
                    for what, text in seen.items():
                        self.assertNotIn(PIN.encode(), text, what)
                finally:
                    child.wait(timeout=TIMEOUT)
                self.assertIn("R1.xml.sig.zip.enc", self.work_files())
                os.remove(os.path.join(self.tmp, "R1.xml.sig.zip.enc"))

    def test_wrong_pin_is_reported_like_a_wrong_p(self):
        from_env = json.loads(self.with_pin(WRONG, "-d").stdout)
        from_p = json.loads(self.tavrin("-d", "-p", WRONG, env={"TAVRIN_PIN": None}).stdout)
        self.assertEqual(-1, from_env["error"])
        self.assertIn("C_Login, code= 0xa0 (CKR_PIN_INCORRECT)", from_env["errorStr"])
        # The second run is told before its login of the first one's wrong PIN; the rest is the same.
        self.assertEqual(from_p["error"], from_env["error"])
        self.assertTrue(from_p["errorStr"].endswith(from_env["errorStr"]), from_p["errorStr"])
        self.assertIn("Warning: a wrong user PIN was entered", from_p["errorStr"])

    def test_p_wins_over_the_variable(self):
        cases = [
            # (TAVRIN_PIN, -p, "error")
            (WRONG, PIN, 0),
            (PIN, WRONG, -1),
            (PIN, "", -1),  # an empty -p is still a -p: the prompt, here on closed input
        ]
        for env_pin, p, error in cases:
            with self.subTest(env=env_pin, p=p):
                r = self.with_pin(env_pin, "-strtosign", "text", "-a", "A1", "-p", p)
                doc = json.loads(r.stdout[r.stdout.rindex(b'{"'):])
                self.assertEqual(error, doc["error"], doc)

    def test_empty_variable_counts_as_not_set(self):
        r = self.with_pin("", "-d", "-v")
        # The prompt goes to standard error: standard output holds only the JSON answer.
        self.assertIn(b"\r\nEnter the Password:", r.stderr)
        self.assertEqual(r.stdout.count(b"\n"), 1, r.stdout)
        self.assertIn("Terminate by user.", json.loads(r.stdout)["errorStr"])

    def test_length_rule_of_p(self):
        r = self.with_pin("1" * 32, "-d")
        self.assertEqual(1, r.returncode)
        self.assertEqual(b"", r.stdout)
        self.assertIn(b"PIN of TAVRIN_PIN is longer than 31 bytes.", r.stderr)
        self.assertNotIn(b"1" * 32, r.stderr)
        # 31 bytes are taken (and are the wrong PIN here); with -p the variable is not read at all.
        self.assertEqual(-1, json.loads(self.with_pin("1" * 31, "-d").stdout)["error"])
        self.assertEqual(0, json.loads(self.with_pin("1" * 32, "-d", "-p", PIN).stdout)["error"])


if __name__ == "__main__":
    unittest.main()
