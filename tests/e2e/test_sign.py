"""The sign command end to end on a soft token: every product read back with standard tools."""
import os
import re
import shutil
import sys
import unittest

from signing_checks import decrypt, read, unzip_one, verify_pkcs7, verify_sig_file
from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TAVRIN, TokenTestCase, openssl, pki, run

VERSION_LINE = "Program Tavrin.exe [Version: 0.0.22]"

XML = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Invoice number=\"R1\">\r\n"
       "  <Supplier>ООО «Северная винодельня»</Supplier>\r\n  <Total>74400.00</Total>\r\n"
       "</Invoice>\r\n").encode("utf-8")


class SignTestCase(TokenTestCase):
    """A token with the signer A1 (Dravolek CA), the recipient file and the input R1.xml."""

    def setUp(self):
        super().setUp()
        self.slot = self.add_token()
        self.import_pair(self.slot, "A1", "gost2012")
        shutil.copy(pki("recipient.pem"), os.path.join(self.tmp, "fsrar.cer"))
        self.write("R1.xml", XML)

    def write(self, name, data):
        with open(os.path.join(self.tmp, name), "wb") as f:
            f.write(data)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def sign(self, *args, aliases=("A1",), name="R1.xml", env=None):
        alias_args = ["-a", *aliases] if aliases else []
        return self.tavrin("-sign", name, *alias_args, "-p", DEFAULT_PIN, *args, env=env)

    def raw(self, *argv):
        """Runs a command line as given (no "-lib" added) in the test directory on the test token."""
        return run(argv, env=dict(os.environ, SOFTTOKEN_CONF=self.conf), cwd=self.tmp)

    def products(self):
        """What the run left beside the input, apart from the recipient file."""
        return [n for n in self.work_files() if n != "fsrar.cer"]

    def assertLogLines(self, result, *patterns):
        """The error lines of standard error, in this order (each a regular expression)."""
        log = result.stderr.decode("utf-8", "replace")
        pos = 0
        for p in patterns:
            m = re.compile(p).search(log, pos)
            self.assertIsNotNone(m, "%r not found in order in the log:\n%s" % (p, log))
            pos = m.end()
        self.assertEqual(0, result.returncode)


class SignChainTest(SignTestCase):

    def test_full_chain_leaves_only_the_encrypted_archive(self):
        r = self.sign()
        self.assertEqual(0, r.returncode)
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc"], self.products(), r.stderr)
        archive = decrypt(self.path("R1.xml.sig.zip.enc"))
        sig = unzip_one(self, archive, "R1.xml.sig")
        self.assertEqual(XML, verify_sig_file(self, sig))
        self.assertEqual(XML, read(self.path("R1.xml")), "the input is never changed")
        self.assertNotIn(VERSION_LINE, r.stderr.decode())

    def test_input_file_may_stand_before_the_options(self):
        # GNU argument order: the first free argument is the input file wherever it stands;
        # "-sign" ends the line, so that it takes no next word as its file ("-lib X" leaves
        # X free as well, so it comes after the file).
        r = self.tavrin("R1.xml", "-lib", SOFTTOKEN_LIB, "-a", "A1", "-p", DEFAULT_PIN, "-sign", lib=None)
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc"], self.products(), r.stderr)
        sig = unzip_one(self, decrypt(self.path("R1.xml.sig.zip.enc")), "R1.xml.sig")
        self.assertEqual(XML, verify_sig_file(self, sig))

    def test_large_file_through_the_whole_chain(self):
        # Several MiB: the signature file is deflated in several chunks on several threads and
        # the check's digest is made beside the module; every tool must still read it whole.
        data = XML + b"".join(b"<Item line=\"%d\"><Sum>%d.%02d</Sum></Item>\r\n" % (i, i * 7919 % 100000, i % 100)
                              for i in range(250000))
        self.write("big.xml", data)
        r = self.sign(name="big.xml")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(["R1.xml", "big.xml", "big.xml.sig.zip.enc"], self.products())
        sig = unzip_one(self, decrypt(self.path("big.xml.sig.zip.enc")), "big.xml.sig")
        self.assertEqual(data, verify_sig_file(self, sig))

    def test_skip_options(self):
        # (options, product, how the product unwraps to the signature file)
        cases = [
            (["-no_zip"], "R1.xml.sig.enc", lambda p: decrypt(p)),
            (["-no_enc"], "R1.xml.sig.zip", lambda p: unzip_one(self, read(p), "R1.xml.sig")),
            (["-no_zip", "-no_enc"], "R1.xml.sig", read),
        ]
        for options, product, unwrap in cases:
            with self.subTest(options=options):
                for n in self.products():
                    if n != "R1.xml":
                        os.remove(self.path(n))
                r = self.sign(*options)
                self.assertEqual(["R1.xml", product], self.products(), r.stderr)
                self.assertEqual(XML, verify_sig_file(self, unwrap(self.path(product))))

    def test_signf_signs_without_the_issuer_check(self):
        self.import_pair(self.slot, "F1", "foreign_gost2012")
        r = self.tavrin("-signf", "R1.xml", "-a", "F1", "-p", DEFAULT_PIN)
        self.assertEqual(["R1.xml", "R1.xml.sig"], self.products(), r.stderr)
        self.assertEqual(XML, verify_sig_file(self, read(self.path("R1.xml.sig")), ca="foreign_ca.pem"))

    def test_two_aliases_sign_the_signature_file(self):
        self.import_pair(self.slot, "A2", "cyrillic_utf8")
        r = self.sign(aliases=("A1", "A2"))
        self.assertEqual(["R1.xml", "R1.xml.sig.sig.zip.enc"], self.products(), r.stderr)
        outer = unzip_one(self, decrypt(self.path("R1.xml.sig.sig.zip.enc")), "R1.xml.sig.sig")
        inner = verify_sig_file(self, outer)
        self.assertEqual(XML, verify_sig_file(self, inner))

    def test_empty_input_is_signed(self):
        self.write("R1.xml", b"")
        r = self.sign("-no_zip", "-no_enc")
        self.assertEqual(["R1.xml", "R1.xml.sig"], self.products(), r.stderr)
        self.assertEqual(b"", verify_sig_file(self, read(self.path("R1.xml.sig"))))

    def test_foreign_certificate_refused_and_accepted_under_no_verif(self):
        self.import_pair(self.slot, "F1", "foreign_gost2012")
        r = self.sign(aliases=("F1",))
        self.assertLogLines(r, r"Error\(-2\): Certificate isn't correct\.",
                            r"Error\(-760\): tokenSign\(\) - alias F1", r"Error\(-860\): tokenSign\(\)",
                            re.escape(VERSION_LINE))
        self.assertEqual(["R1.xml"], self.products())

        r = self.sign("-no_verif", aliases=("F1",))
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc"], self.products(), r.stderr)
        sig = unzip_one(self, decrypt(self.path("R1.xml.sig.zip.enc")), "R1.xml.sig")
        self.assertEqual(XML, verify_sig_file(self, sig, ca="foreign_ca.pem"))

    def test_issuer_without_a_common_name_is_refused_whatever_the_subject(self):
        # Issuer O=Evil, subject CN=Dravolek Mskf: the subject's name must not pass for the issuer's.
        d = self.path("evil")
        os.mkdir(d)
        k, ca, csr, crt = (os.path.join(d, n) for n in ("k.pem", "ca.pem", "csr.pem", "crt.pem"))
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", k,
                "-subj", "/O=Evil", "-days", "30", "-out", ca)
        openssl("req", "-new", "-key", k, "-subj", "/CN=Dravolek Mskf", "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", k, "-set_serial", "7", "-days", "30", "-out", crt)
        self.import_cert(self.slot, "E1", crt)
        shutil.rmtree(d)
        r = self.sign(aliases=("E1",))
        self.assertLogLines(r, r"Error\(-1\): Certificate isn't correct\.",
                            r"Error\(-760\): tokenSign\(\) - alias E1", re.escape(VERSION_LINE))
        self.assertEqual(["R1.xml"], self.products())


class SignFailureTest(SignTestCase):

    def test_unknown_second_alias_leaves_only_the_input(self):
        r = self.sign(aliases=("A1", "B9"))
        self.assertLogLines(r, r"Error\(-\d+\): tokenFindCertByAlias\.",
                            r"Error\(-753\): tokenSign\(\) - alias B9", r"Error\(-860\): tokenSign\(\)",
                            re.escape(VERSION_LINE))
        self.assertEqual(["R1.xml"], self.products(), "the first alias's signature file goes too")

    def test_no_alias(self):
        r = self.sign(aliases=())
        self.assertLogLines(r, r"Error\(-111\): tokenSign\(\)", re.escape(VERSION_LINE))
        self.assertEqual(["R1.xml"], self.products())

    def test_no_input_file(self):
        # "-sign" as the last word with no free argument names no file: a command-line error.
        r = self.tavrin("-a", "A1", "-p", DEFAULT_PIN, "-sign", lib=None)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b"Option -sign requires an argument."))
        self.assertEqual(["R1.xml"], self.products())

    def test_input_that_cannot_be_read_whole(self):
        os.mkdir(self.path("folder.xml"))
        os.mkfifo(self.path("pipe.xml"))  # no writer: opening it must not wait
        os.symlink("/dev/zero", self.path("zero.xml"))  # endless: must not be read
        for name in ["missing.xml", "folder.xml", "pipe.xml", "zero.xml"]:
            with self.subTest(name=name):
                r = self.sign("-v", name=name)
                self.assertLogLines(r, r"\r\nError: no found file %s\n" % re.escape(name),
                                    r"Error\(-2\): loadFromFile\.", r"Error\(-744\): tokenSign\(\) - alias A1",
                                    r"Error\(-860\): tokenSign\(\)", re.escape(VERSION_LINE))
                self.assertEqual(["R1.xml", "folder.xml", "pipe.xml", "zero.xml"], self.products())
        r = self.sign(name="missing.xml")
        self.assertNotIn(b"no found file", r.stderr, "a level-1 line needs -v")

    def test_input_larger_than_the_module_takes_is_refused_from_its_size(self):
        # A sparse file: its size says 1 GiB and one byte, and none of it is ever read.
        with open(self.path("big.xml"), "wb") as f:
            f.truncate((1 << 30) + 1)
        refusal = r"Error: the file big\.xml is 1073741825 bytes; the token module takes at most 1073741824 bytes\."
        stats = self.path("calls.txt")
        r = self.sign(name="big.xml", env={"SOFTTOKEN_STATS": stats})
        self.assertLogLines(r, refusal, re.escape(VERSION_LINE))
        self.assertFalse(os.path.exists(stats), "the token was opened for a file that is refused")
        self.write("list.txt", b"big.xml\nR1.xml\n")
        answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN)
        self.assertEqual([{"file": "big.xml", "error": -745}, {"file": "R1.xml", "error": 0}], answer["files"])
        self.assertRegex(answer["errorStr"], refusal)
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "big.xml", "list.txt"], self.products())

    def test_injected_signing_failure(self):
        r = self.sign(env={"SOFTTOKEN_FAULTS": "pkcs7Sign=0x5"})
        self.assertLogLines(r, r"pkcs7Sign: 5", r"Error\(-769\): tokenSign\(\) - alias A1",
                            r"Error\(-860\): tokenSign\(\)", re.escape(VERSION_LINE))
        self.assertEqual(["R1.xml"], self.products())

    def test_recipient_file_problems_remove_the_archive(self):
        with open(pki("recipient.pem"), "rb") as f:
            pem = f.read()
        cases = [
            (None, -48),
            (read(pki("recipient.der")), -60),
            (b"\n" + pem, -60),
            (b"-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n", -61),
        ]
        for content, code in cases:
            with self.subTest(code=code, content=content and content[:30]):
                if os.path.exists(self.path("fsrar.cer")):
                    os.remove(self.path("fsrar.cer"))
                if content is not None:
                    self.write("fsrar.cer", content)
                r = self.sign()
                self.assertLogLines(r, r"Error\(%d\): gostEncryptFileByCert\(\)" % code, re.escape(VERSION_LINE))
                self.assertEqual(["R1.xml"], self.products())

    def test_failed_writes_leave_no_product(self):
        # A file-size limit makes a write fail part-way. The encrypted file is larger than the
        # signature file it holds, so a limit between the two fails only the encryption.
        self.write("R1.xml", XML * 2000)
        self.sign("-no_zip", "-no_enc")
        sig_size = os.path.getsize(self.path("R1.xml.sig"))
        os.remove(self.path("R1.xml.sig"))
        launch = ("import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                  "n = int(sys.argv[1]); resource.setrlimit(resource.RLIMIT_FSIZE, (n, n)); "
                  "os.execv(sys.argv[2], sys.argv[2:])")
        cases = [
            (sig_size + 16, [r"Error\(-174\): gostEncryptFileByCert\(\)"]),
            (sig_size // 2, [r"Error\(-2\): encode_base64\(\)", r"Error\(-817\): tokenSign\(\) - alias A1",
                             r"Error\(-860\): tokenSign\(\)"]),
        ]
        for limit, lines in cases:
            with self.subTest(limit=limit):
                r = self.raw(sys.executable, "-c", launch, limit, TAVRIN, "-sign", "R1.xml", "-a", "A1",
                             "-p", DEFAULT_PIN, "-no_zip", "-lib", SOFTTOKEN_LIB)
                self.assertLogLines(r, *lines, re.escape(VERSION_LINE))
                self.assertEqual(["R1.xml"], self.products(), "no partial product, no temporary file")

if __name__ == "__main__":
    unittest.main()
