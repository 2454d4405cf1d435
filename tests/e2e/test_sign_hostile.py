"""The sign command among hostile files and beside other runs: a run leaves its input and a whole
product, or only its input; it never writes through a link or over something not its own."""
import os
import re
import shutil
import stat
import subprocess
import unittest
import zipfile

from signing_checks import decrypt, read, unzip_one, verify_sig_file
from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TAVRIN, TIMEOUT, pki
from test_sign import VERSION_LINE, XML, SignTestCase

NOT_REGULAR = r"Error: .* is not a regular file; it is left as it is\."


def planted_archive(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("R1.xml.sig", b"planted signature")
        z.writestr("evil.txt", b"sent to the recipient unseen")


class HostileFilesTest(SignTestCase):

    def victim(self):
        """A file outside the products that a link points to; it must never change."""
        self.write("victim.txt", b"precious")
        return self.path("victim.txt")

    def device(self, name):
        try:
            os.mknod(self.path(name), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except PermissionError:
            self.skipTest("device nodes need root")

    def whole_product(self, name):
        """The signed bytes inside a product of the full chain, checked through and through."""
        return verify_sig_file(self, unzip_one(self, decrypt(self.path(name)), "R1.xml.sig"))

    def test_hostile_situations(self):
        # (what stands in the way, setup, options, files left besides the input, log pattern or None, check)
        cases = [
            ("NAME.sig links to a victim", lambda: os.symlink(self.victim(), self.path("R1.xml.sig")), [],
             ["R1.xml.sig", "R1.xml.sig.zip.enc", "victim.txt"], None,
             lambda: self.assertEqual(XML, self.whole_product("R1.xml.sig.zip.enc"))),
            ("NAME.sig links to a victim, NAME.sig the product",
             lambda: os.symlink(self.victim(), self.path("R1.xml.sig")), ["-no_zip", "-no_enc"],
             ["R1.xml.sig", "victim.txt"], NOT_REGULAR, None),
            ("the encrypted file's name links to a victim",
             lambda: os.symlink(self.victim(), self.path("R1.xml.sig.zip.enc")), [],
             ["R1.xml.sig.zip.enc", "victim.txt"], r"Error\(-142\): gostEncryptFileByCert\(\)", None),
            ("a planted archive", lambda: planted_archive(self.path("R1.xml.sig.zip")), [],
             ["R1.xml.sig.zip", "R1.xml.sig.zip.enc"], None,
             lambda: self.assertEqual(XML, self.whole_product("R1.xml.sig.zip.enc"))),
            ("a planted archive, the archive the product",
             lambda: planted_archive(self.path("R1.xml.sig.zip")), ["-no_enc"], ["R1.xml.sig.zip"], None,
             lambda: self.assertEqual(XML, verify_sig_file(
                 self, unzip_one(self, read(self.path("R1.xml.sig.zip")), "R1.xml.sig")))),
            ("an archive name that is no archive", lambda: self.write("R1.xml.sig.zip", b"not an archive"),
             ["-no_enc"], ["R1.xml.sig.zip"], None,
             lambda: unzip_one(self, read(self.path("R1.xml.sig.zip")), "R1.xml.sig")),
            ("a directory in the way", lambda: os.makedirs(self.path("R1.xml.sig.zip.enc/inner")), [],
             ["R1.xml.sig.zip.enc"], r"Error\(-142\): gostEncryptFileByCert\(\)",
             lambda: self.assertTrue(os.path.isdir(self.path("R1.xml.sig.zip.enc/inner")))),
            ("a directory in the archive's way", lambda: os.mkdir(self.path("R1.xml.sig.zip")), ["-no_enc"],
             ["R1.xml.sig.zip"], r"Error\(-2\): zip1File\(\)", None),
            ("a pipe in the way", lambda: os.mkfifo(self.path("R1.xml.sig.zip.enc")), [],
             ["R1.xml.sig.zip.enc"], NOT_REGULAR,
             lambda: self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("R1.xml.sig.zip.enc")).st_mode))),
            ("a device in the way", lambda: self.device("R1.xml.sig"), ["-no_zip", "-no_enc"],
             ["R1.xml.sig"], NOT_REGULAR,
             lambda: self.assertTrue(stat.S_ISCHR(os.lstat(self.path("R1.xml.sig")).st_mode))),
            ("the recipient file is a pipe",
             lambda: (os.remove(self.path("fsrar.cer")), os.mkfifo(self.path("fsrar.cer"))), [],
             [], r"Error\(-48\): gostEncryptFileByCert\(\)", None),
        ]
        for what, setup, options, left, log, check in cases:
            with self.subTest(what):
                for n in self.work_files():
                    if n not in ("R1.xml", "fsrar.cer"):
                        p = self.path(n)
                        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.remove(p)
                if not os.path.isfile(self.path("fsrar.cer")) or os.path.islink(self.path("fsrar.cer")):
                    os.remove(self.path("fsrar.cer"))
                    shutil.copy(pki("recipient.pem"), self.path("fsrar.cer"))
                setup()
                r = self.sign(*options)
                if log:
                    self.assertLogLines(r, log, re.escape(VERSION_LINE))
                else:
                    self.assertNotIn(VERSION_LINE, r.stderr.decode(), r.stderr)
                self.assertEqual(sorted(["R1.xml"] + left), self.products(), r.stderr)
                self.assertEqual(XML, read(self.path("R1.xml")))
                if os.path.exists(self.path("victim.txt")):
                    self.assertEqual(b"precious", read(self.path("victim.txt")), "a link's target changed")
                if what.startswith("a planted archive") and "-no_enc" not in options:
                    with zipfile.ZipFile(self.path("R1.xml.sig.zip")) as z:
                        self.assertEqual(["R1.xml.sig", "evil.txt"], z.namelist(), "not ours: left as it is")
                if check:
                    check()

    def test_full_small_filesystem(self):
        """On a filesystem too small for the products, every run fails cleanly or leaves a whole product."""
        small = self.path("small")
        os.mkdir(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tavrin-test", small],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no small filesystem can be mounted here: %r" % mounted.stderr)
        self.addCleanup(subprocess.run, ["umount", small], capture_output=True)
        failures = 0
        # Random bytes do not compress: each step needs about as much room as the last.
        for size in (2000, 9000, 16000, 24000, 40000):
            with self.subTest(size=size):
                for n in os.listdir(small):
                    os.remove(os.path.join(small, n))
                data = os.urandom(size)
                with open(os.path.join(small, "R1.xml"), "wb") as f:
                    f.write(data)
                r = self.sign(name="small/R1.xml")
                left = sorted(os.listdir(small))
                if VERSION_LINE in r.stderr.decode():
                    failures += 1
                    self.assertEqual(["R1.xml"], left, r.stderr)
                else:
                    self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc"], left, r.stderr)
                    sig = unzip_one(self, decrypt(os.path.join(small, "R1.xml.sig.zip.enc")), "R1.xml.sig")
                    self.assertEqual(data, verify_sig_file(self, sig))
        self.assertGreater(failures, 0, "the filesystem never filled up")


class ConcurrentRunsTest(SignTestCase):

    def start(self, *argv):
        env = dict(os.environ, SOFTTOKEN_CONF=self.conf)
        return subprocess.Popen([TAVRIN, *argv, "-lib", SOFTTOKEN_LIB], cwd=self.tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def pair(self, *argv):
        """Runs the command line twice at once; the two (returncode, stdout, stderr)."""
        runs = [self.start(*argv), self.start(*argv)]
        return [(p.returncode, out, err) for p in runs for out, err in [p.communicate(timeout=TIMEOUT)]]

    def test_two_signing_runs_on_one_file(self):
        # A large input keeps the writes long enough for the runs to overlap.
        data = os.urandom(3 << 20)
        self.write("R1.xml", data)
        for round in range(6):
            with self.subTest(round=round):
                results = self.pair("-sign", "R1.xml", "-a", "A1", "-p", DEFAULT_PIN)
                succeeded = [out for rc, out, err in results if b"Encrypt by gost: OK" in out]
                for rc, out, err in results:
                    self.assertEqual(0, rc)
                    self.assertEqual(b"Encrypt by gost: OK" in out, VERSION_LINE not in err.decode(), err)
                self.assertTrue(succeeded, results)
                self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc"], self.products(), "no temporary file is left")
                sig = unzip_one(self, decrypt(self.path("R1.xml.sig.zip.enc")), "R1.xml.sig")
                self.assertEqual(data, verify_sig_file(self, sig))
                os.remove(self.path("R1.xml.sig.zip.enc"))


if __name__ == "__main__":
    unittest.main()
