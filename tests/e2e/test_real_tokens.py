"""Real tokens: two tokens of one model chosen by URI, PIN tries, a token that goes away in the
middle of -signlist, certificates outside their validity period. Checked with openssl,
p11tool and pkcs11-tool, and with the soft token's call statistics."""
import calendar
import os
import re
import shutil
import time
import unittest

from signing_checks import decrypt, read, unzip_one, unarmour, verify_sig_file
from tavrin_testlib import SOFTTOKEN_LIB, SOFTTOKEN_UTIL, TokenTestCase, UNDER_WINE, openssl, pki, run
from test_sign import XML

PIN_A, PIN_B, SO_PIN = "11112222", "33334444", "87654321"
URI_A = "pkcs11:model=JaCarta%20GOST%202.0;manufacturer=Tavrin;serial=A0001;token=Company%20A"
URI_B = "pkcs11:model=JaCarta%20GOST%202.0;manufacturer=Tavrin;serial=B0002;token=Company%20B"


def stats_of(path):
    """The soft token's call counts (SOFTTOKEN_STATS file), summed over its lines."""
    counts = {}
    if os.path.exists(path):
        for line in read(path).decode().splitlines():
            name, n = line.split()
            counts[name] = counts.get(name, 0) + int(n)
    return counts


def iso(openssl_date):
    """"Jan  1 00:00:00 2021 GMT" as ISO 8601."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.strptime(openssl_date, "%b %d %H:%M:%S %Y GMT"))


class RealTokensTest(TokenTestCase):
    """Two tokens of one model, each with its own signer under the alias A1."""

    def setUp(self):
        super().setUp()
        self.a = self.add_token(pin=PIN_A, serial="A0001", label="Company A")
        self.b = self.add_token(pin=PIN_B, serial="B0002", label="Company B")
        self.import_pair(self.a, "A1", "gost2012", pin=PIN_A)
        self.import_pair(self.b, "A1", "gost2001", pin=PIN_B)
        shutil.copy(pki("recipient.pem"), os.path.join(self.tmp, "fsrar.cer"))
        self.write("R1.xml", XML)
        self.stats = os.path.join(self.tmp, "token", "stats")

    def write(self, name, data):
        with open(os.path.join(self.tmp, name), "wb") as f:
            f.write(data)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def calls(self):
        counts = stats_of(self.stats)
        if os.path.exists(self.stats):
            os.remove(self.stats)
        return counts

    def signer_cn(self, sig_file_bytes):
        """The common name of the signer certificate inside an armoured PKCS#7 signature."""
        der = unarmour(self, sig_file_bytes)
        p7 = self.path("sig.p7")
        with open(p7, "wb") as f:
            f.write(der)
        out = openssl("pkcs7", "-inform", "DER", "-in", p7, "-print_certs", "-noout").stdout.decode()
        return re.search(r"subject=.*CN\s*=\s*([^,\n]*)", out).group(1).strip()

    # --- two tokens of one model

    # p11tool is not built with the sanitizers, so it cannot load the sanitized module.
    @unittest.skipIf(os.environ.get("TAVRIN_SANITIZED") == "1", "p11tool cannot load the sanitized module")
    def test_tokens_lists_every_token_with_the_uri_p11tool_gives_it(self):
        answer = self.tavrin_json("-tokens", "-cmd", "3")
        self.assertEqual((0, 2, "3"), (answer["error"], answer["tokensCount"], answer["cmd"]))
        self.assertEqual([("A0001", "Company A", "JaCarta GOST 2.0", URI_A), ("B0002", "Company B", "JaCarta GOST 2.0", URI_B)],
                         [(t["serial"], t["label"], t["model"], t["uri"]) for t in answer["tokens"]])
        if not UNDER_WINE:
            out = run(["p11tool", "--provider", SOFTTOKEN_LIB, "--list-tokens"],
                      env=dict(os.environ, SOFTTOKEN_CONF=self.conf), check=True).stdout.decode()
            self.assertEqual([URI_A, URI_B], re.findall(r"URL: (pkcs11:\S*serial=[AB]\S*)", out))
        # With -token only the tokens it matches.
        answer = self.tavrin_json("-tokens", "-token", "pkcs11:token=Company%20B")
        self.assertEqual(["B0002"], [t["serial"] for t in answer["tokens"]])

    def test_each_token_is_chosen_for_listing_and_signing(self):
        # (URI, PIN, serial, the signer's common name)
        cases = [
            ("pkcs11:serial=A0001", PIN_A, "A0001", "Test GOST 2012 User"),
            ("pkcs11:token=Company%20B", PIN_B, "B0002", "Test GOST 2001 User"),
            (URI_B, PIN_B, "B0002", "Test GOST 2001 User"),
            ("pkcs11:slot-id=0", PIN_A, "A0001", "Test GOST 2012 User"),
        ]
        for uri, pin, serial, cn in cases:
            with self.subTest(uri=uri):
                listing = self.tavrin_json("-ljj", "-token", uri)
                self.assertEqual((0, serial), (listing["error"], listing["tokenSerial"]))
                self.assertEqual(cn, listing["arrCertInfo"][0]["Subject"]["Общее имя"])
                r = self.tavrin("-sign", "R1.xml", "-a", "A1", "-p", pin, "-token", uri, "-no_zip", "-no_enc")
                sig = read(self.path("R1.xml.sig"))
                self.assertEqual(XML, verify_sig_file(self, sig), r.stderr)
                self.assertEqual(cn, self.signer_cn(sig))
                os.remove(self.path("R1.xml.sig"))

    def test_a_uri_that_chooses_none_or_several_is_refused_with_the_candidates(self):
        # (URI, -s, error, serials the log lists)
        cases = [
            ("pkcs11:model=JaCarta%20GOST%202.0", None, -1604, ["A0001", "B0002"]),
            ("pkcs11:", None, -1604, ["A0001", "B0002"]),
            ("pkcs11:serial=C0003", None, -1603, ["A0001", "B0002"]),
            ("pkcs11:serial=A0001", "rsa", -1603, ["A0001", "B0002"]),  # the token does not fit -s
        ]
        for uri, slot, error, serials in cases:
            with self.subTest(uri=uri, s=slot):
                args = ["-strtosign", "hello", "-a", "A1", "-p", PIN_A, "-token", uri] + (["-s", slot] if slot else [])
                answer = self.tavrin_json(*args, env={"SOFTTOKEN_STATS": self.stats})
                self.assertEqual(error, answer["error"])
                self.assertEqual(serials, re.findall(r'serial "(\w+)"', answer["errorStr"]))
                self.assertIn(URI_A, answer["errorStr"])
                self.assertNotIn("C_Login", self.calls())

    def test_uris_that_cannot_choose_a_token_are_command_line_errors(self):
        for uri in ("serial=A0001", "pkcs11:serial=A%G1", "pkcs11:serial=A;serial=B", "pkcs11:foo=bar",
                    "pkcs11:slot-id=one"):
            with self.subTest(uri=uri):
                r = self.tavrin("-ljj", "-token", uri)
                self.assertEqual((1, b""), (r.returncode, r.stdout))
                self.assertIn(b"Token URI of -token", r.stderr)

    def test_without_a_uri_the_find_slot_text_takes_the_first_token(self):
        listing = self.tavrin_json("-ljj")
        self.assertEqual(("A0001", "Company A", URI_A),
                         (listing["tokenSerial"], listing["tokenLabel"], listing["tokenUri"]))

    # --- PIN tries

    def login(self, *args, env=None):
        """-strtosign on the token P0003 with ARGS; its answer and the soft token's call counts."""
        answer = self.tavrin_json("-strtosign", "hello", "-a", "A1", "-token", "pkcs11:serial=P0003", *args,
                                  env=dict(env or {}, SOFTTOKEN_STATS=self.stats))
        return answer, self.calls()

    def token_flags(self):
        out = run(["pkcs11-tool", "--module", SOFTTOKEN_LIB, "-L"], env=dict(os.environ, SOFTTOKEN_CONF=self.conf),
                  check=True).stdout.decode()
        return re.findall(r"token flags\s*:\s*(.*)", out)[-1]

    def test_the_last_try_is_kept_and_a_locked_pin_is_not_tried(self):
        slot = int(self.util("init", "--model", "JaCarta GOST 2.0", "--pin", PIN_A, "--serial", "P0003",
                             "--label", "PIN test", "--pin-tries", "3", "--so-pin", SO_PIN).stdout)
        self.import_pair(slot, "A1", "gost2012", pin=PIN_A)
        wrong = "00000000"

        answer, calls = self.login("-p", wrong)
        self.assertEqual((-1, 1), (answer["error"], calls["C_Login"]))
        self.assertIn("CKR_PIN_INCORRECT", answer["errorStr"])
        self.assertIn("few tries left", answer["errorStr"])
        if not UNDER_WINE:
            self.assertIn("user PIN count low", self.token_flags())

        answer, calls = self.login("-p", wrong)
        self.assertEqual((-1, 1), (answer["error"], calls["C_Login"]))
        self.assertIn("allows 1 more try", answer["errorStr"])
        if not UNDER_WINE:
            self.assertIn("final user PIN try", self.token_flags())

        # The last try: a PIN of -p or TAVRIN_PIN is not tried, even the right one.
        for args, env in ((["-p", PIN_A], None), ([], {"TAVRIN_PIN": PIN_A})):
            with self.subTest(args=args, env=env):
                answer, calls = self.login(*args, env=env)
                self.assertEqual(-1602, answer["error"])
                self.assertNotIn("C_Login", calls)
                self.assertIn("-try_last_pin", answer["errorStr"])

        # Insisting spends the last try; a wrong PIN then locks the token.
        answer, calls = self.login("-p", wrong, "-try_last_pin")
        self.assertEqual((-1601, 1), (answer["error"], calls["C_Login"]))
        self.assertIn("locked now", answer["errorStr"])
        answer, calls = self.login("-p", PIN_A, "-try_last_pin")
        self.assertEqual(-1601, answer["error"])
        self.assertNotIn("C_Login", calls)
        if not UNDER_WINE:
            self.assertIn("user PIN locked", self.token_flags())

        # Only the SO PIN unblocks it; the user PIN is the same after that.
        r = run([SOFTTOKEN_UTIL, "unblock", "--conf", self.conf, "--slot", str(slot), "--so-pin", wrong])
        self.assertEqual(1, r.returncode)
        self.assertIn(b"wrong SO PIN", r.stderr)
        self.assertEqual(b"3\n", self.util("unblock", "--slot", str(slot), "--so-pin", SO_PIN).stdout)
        answer, calls = self.login("-p", PIN_A)
        self.assertEqual((0, 1), (answer["error"], calls["C_Login"]))
        self.assertTrue(answer["signedStr"])

    def test_a_wrong_pin_is_a_warning_for_the_next_run_and_a_right_one_fills_the_counter(self):
        # (PIN, "error", warned of few tries left before the login)
        for pin, error, warned in (("00000000", -1, False), (PIN_A, 0, True), (PIN_A, 0, False)):
            answer = self.tavrin_json("-strtosign", "hello", "-a", "A1", "-p", pin, "-token", "pkcs11:serial=A0001")
            self.assertEqual(error, answer["error"])
            self.assertEqual(warned, "Warning: a wrong user PIN was entered" in answer["errorStr"], answer["errorStr"])
        self.assertIn("PIN tries 10/10", self.util("list", "--slot", str(self.a)).stdout.decode())


class TokenGoneTest(TokenTestCase):
    """-signlist of 10 files on a token that goes away after a few of them."""

    FILES = ["R%d.xml" % i for i in range(10)]

    def setUp(self):
        super().setUp()
        self.import_pair(self.add_token(), "A1", "gost2012")
        shutil.copy(pki("recipient.pem"), os.path.join(self.tmp, "fsrar.cer"))
        for name in self.FILES:
            with open(os.path.join(self.tmp, name), "wb") as f:
                f.write(XML + name.encode())
        with open(os.path.join(self.tmp, "list.txt"), "w") as f:
            f.write("\n".join(self.FILES) + "\n")
        self.stats = os.path.join(self.tmp, "token", "stats")

    def sign_list(self, unplug=None):
        env = {"SOFTTOKEN_STATS": self.stats}
        if unplug:
            env["SOFTTOKEN_UNPLUG"] = unplug
        answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", "12345678", env=env)
        calls = stats_of(self.stats)
        os.remove(self.stats)
        return answer, calls

    def products(self):
        return [n for n in self.work_files() if n.endswith(".enc") or ".tmp" in n or ".sig" in n]

    def unplug_at(self):
        """The call at which the token goes away: the middle file's pkcs7Sign, counted on a clean run."""
        answer, calls = self.sign_list()
        self.assertEqual(0, answer["error"])
        for name in self.products():
            os.remove(os.path.join(self.tmp, name))
        # Every file after the first costs one pkcs7Sign and one freeBuffer, and the run ends
        # with a logout, a close and a finalisation.
        total = sum(calls.values())
        return total - 3 - 2 * 5 + 1

    def test_the_token_comes_back_and_every_file_is_signed(self):
        answer, calls = self.sign_list("%d,400" % self.unplug_at())
        self.assertEqual(0, answer["error"], answer["errorStr"])
        self.assertEqual([0] * 10, [f["error"] for f in answer["files"]])
        self.assertEqual(2, calls["C_Login"])
        self.assertIn("came back", answer["errorStr"])
        self.assertEqual(sorted(n + ".sig.zip.enc" for n in self.FILES), self.products())
        for name in self.FILES:
            archive = decrypt(os.path.join(self.tmp, name + ".sig.zip.enc"))
            self.assertEqual(XML + name.encode(), verify_sig_file(self, unzip_one(self, archive, name + ".sig")))

    def test_a_token_that_does_not_come_back_fails_the_rest(self):
        answer, calls = self.sign_list("%d,600000" % self.unplug_at())
        codes = [f["error"] for f in answer["files"]]
        self.assertEqual([0] * 5 + [-1605] * 5, codes)
        self.assertEqual(-1605, answer["error"])
        self.assertEqual(1, calls["C_Login"])
        self.assertIn("did not come back", answer["errorStr"])
        self.assertEqual(sorted(n + ".sig.zip.enc" for n in self.FILES[:5]), self.products())


class ValidityTest(TokenTestCase):
    """Certificates for the key of gost2012, issued by the test CA with chosen dates."""

    def setUp(self):
        super().setUp()
        self.slot = self.add_token()
        shutil.copy(pki("recipient.pem"), os.path.join(self.tmp, "fsrar.cer"))
        with open(os.path.join(self.tmp, "R1.xml"), "wb") as f:
            f.write(XML)
        self.ca = os.path.join(self.tmp, "ca")
        os.mkdir(self.ca)
        open(os.path.join(self.ca, "index.txt"), "w").close()
        with open(os.path.join(self.ca, "serial"), "w") as f:
            f.write("4D0301\n")
        with open(os.path.join(self.ca, "ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = %s/index.txt\nnew_certs_dir = %s\n"
                    "serial = %s/serial\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n"
                    % (self.ca, self.ca, self.ca))
        openssl("req", "-new", "-engine", "gost", "-key", pki("gost2012.key"), "-subj", "/CN=Dated User",
                "-out", os.path.join(self.ca, "req.csr"))

    def dated(self, alias, start, end):
        """A certificate valid from start to end (YYYYMMDDHHMMSSZ) on the token under alias, with the key."""
        pem = os.path.join(self.ca, alias + ".pem")
        openssl("ca", "-batch", "-engine", "gost", "-config", os.path.join(self.ca, "ca.cnf"), "-keyfile",
                pki("ca.key"), "-cert", pki("ca.pem"), "-md", "md_gost12_256", "-startdate", start, "-enddate",
                end, "-in", os.path.join(self.ca, "req.csr"), "-out", pem, "-notext")
        self.import_cert(self.slot, alias, pem)
        self.import_key(self.slot, alias, pki("gost2012.key"))
        return pem

    def test_a_certificate_outside_its_period_signs_nothing(self):
        # (alias, start, end, the date the log names)
        cases = [
            ("OLD", "20200101000000Z", "20210101000000Z", "expired on 2021-01-01T00:00:00Z"),
            ("NEW", "20990101000000Z", "21000101000000Z", "is not valid before 2099-01-01T00:00:00Z"),
        ]
        for alias, start, end, date in cases:
            with self.subTest(alias=alias):
                self.dated(alias, start, end)
                r = self.tavrin("-sign", "R1.xml", "-a", alias, "-p", "12345678")
                log = r.stderr.decode()
                self.assertIn("Error: the certificate of alias %s %s." % (alias, date), log)
                self.assertIn("Error(-765): tokenSign() - alias " + alias, log)
                self.assertEqual(["R1.xml", "ca", "fsrar.cer"], self.work_files())
                answer = self.tavrin_json("-strtosign", "hello", "-a", alias, "-p", "12345678")
                self.assertEqual(-1212, answer["error"])
                self.assertNotIn("signedStr", answer)
                self.assertIn(date, answer["errorStr"])
                with open(os.path.join(self.tmp, "list.txt"), "w") as f:
                    f.write("R1.xml\n")
                answer = self.tavrin_json("-signlist", "list.txt", "-a", alias, "-p", "12345678")
                self.assertEqual((-765, [{"file": "R1.xml", "error": -765}]), (answer["error"], answer["files"]))
                os.remove(os.path.join(self.tmp, "list.txt"))
                # -no_verif skips the check: the module signs.
                self.tavrin("-sign", "R1.xml", "-a", alias, "-p", "12345678", "-no_verif", "-no_zip", "-no_enc")
                self.assertTrue(os.path.exists(os.path.join(self.tmp, "R1.xml.sig")))
                os.remove(os.path.join(self.tmp, "R1.xml.sig"))

    def test_listing_shows_the_dates_and_the_days_left(self):
        self.dated("OLD", "20200101000000Z", "20210101000000Z")
        self.import_pair(self.slot, "NOW", "gost2012")
        before = time.time()
        listing = self.tavrin_json("-ljj")
        after = time.time()
        self.assertEqual(0, listing["error"])
        certs = dict(zip(listing["arrAlias"], listing["arrCertInfo"]))
        for alias, pem in (("OLD", os.path.join(self.ca, "OLD.pem")), ("NOW", pki("gost2012.pem"))):
            with self.subTest(alias=alias):
                dates = openssl("x509", "-in", pem, "-noout", "-startdate", "-enddate").stdout.decode()
                start = re.search(r"notBefore=(.*)", dates).group(1)
                end = re.search(r"notAfter=(.*)", dates).group(1)
                info = certs[alias]
                self.assertEqual((iso(start), iso(end)), (info["notBefore"], info["notAfter"]))
                not_after = calendar.timegm(time.strptime(end, "%b %d %H:%M:%S %Y GMT"))
                # Whole days, rounded down, at a moment of the run.
                self.assertIn(info["daysLeft"], {(not_after - int(t)) // 86400 for t in (before, after)})
        self.assertLess(certs["OLD"]["daysLeft"], -365)
        self.assertGreater(certs["NOW"]["daysLeft"], 3000)


if __name__ == "__main__":
    unittest.main()
