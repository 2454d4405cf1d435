"""The Debian packages as a user gets them: made with CPack from the build, unpacked into a
throwaway root with dpkg -x (never installed on this machine), and used from there.

Run by ctest as the one entry "package"; it needs the build directory (TAVRIN_BUILD_DIR) and
cpack (CPACK_COMMAND) besides the usual test environment.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from signing_checks import decrypt, unzip_one, verify_sig_file  # noqa: E402
from tavrin_testlib import CommandFailed, _describe, pki  # noqa: E402

BUILD_DIR = os.environ.get("TAVRIN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
SLOW = 600  # seconds: cpack and lintian take their time on a busy machine


def private_libdir(root):
    """Where the soft token's modules lie under root: lib/ARCH/tavrin on a multiarch system, else lib/tavrin."""
    found = glob.glob(os.path.join(root, "lib", "*", "tavrin")) or [os.path.join(root, "lib", "tavrin")]
    return found[0]


def run(argv, env=None, cwd=None, check=True, input=None):
    argv = [str(a) for a in argv]
    r = subprocess.run(argv, capture_output=True, env=env, cwd=cwd, timeout=SLOW, input=input,
                       stdin=None if input is not None else subprocess.DEVNULL)
    if check and r.returncode != 0:
        raise CommandFailed(_describe(argv, r.returncode, r.stdout, r.stderr))
    return r


class Packages(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrin-package-")
        out = os.path.join(cls.tmp, "out")
        run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out])
        debs = {}
        for name in os.listdir(out):
            if name.endswith(".deb"):
                debs[name.split("_")[0]] = os.path.join(out, name)
        cls.debs = debs
        cls.root = os.path.join(cls.tmp, "root")
        for deb in debs.values():
            run(["dpkg", "-x", deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def test_two_packages_with_their_dependencies(self):
        self.assertEqual(["tavrin", "tavrin-softtoken"], sorted(self.debs))
        for package, needed in [("tavrin", ["libengine-gost-openssl", "libssl3", "libzip4", "libjansson4", "libc6"]),
                                ("tavrin-softtoken", ["libengine-gost-openssl", "libssl3", "libc6"])]:
            with self.subTest(package=package):
                info = run(["dpkg-deb", "-I", self.debs[package]]).stdout.decode()
                depends = re.search(r"^ Depends: (.*)$", info, re.M)
                self.assertIsNotNone(depends, info)
                names = [d.strip().split(" ")[0] for d in depends.group(1).split(",")]
                for n in needed:
                    self.assertIn(n, names)
                version = re.search(r"^ Version: (.*)$", info, re.M).group(1)
                self.assertEqual(version, os.path.basename(self.debs[package]).split("_")[1])

    def test_contents(self):
        files = {
            "tavrin": ["usr/bin/tavrin", "usr/share/man/man1/tavrin.1.gz",
                       "usr/share/bash-completion/completions/tavrin", "usr/share/doc/tavrin/copyright"],
            "tavrin-softtoken": ["usr/bin/softtoken-util", "usr/share/man/man1/softtoken-util.1.gz",
                                 *[os.path.relpath(os.path.join(private_libdir(self.path("usr")), f), self.root)
                                   for f in ("libsofttoken.so", "libsofttoken_ex.so", "libsofttoken_nocsr.so")],
                                 "usr/share/p11-kit/modules/tavrin-softtoken.module",
                                 "usr/share/doc/tavrin-softtoken/copyright"],
        }
        for package, expected in files.items():
            with self.subTest(package=package):
                listing = run(["dpkg-deb", "-c", self.debs[package]]).stdout.decode()
                shipped = {line.split()[-1].lstrip("./") for line in listing.splitlines()}
                for f in expected:
                    self.assertIn(f, shipped)

    def test_program_runs_and_signs_from_the_unpacked_root(self):
        tavrin = self.path("usr", "bin", "tavrin")
        r = run([tavrin, "-h"])
        self.assertIn(b"Usage: ", r.stderr)

        work = tempfile.mkdtemp(dir=self.tmp)
        conf = os.path.join(work, "token", "softtoken.conf")
        util = self.path("usr", "bin", "softtoken-util")
        run([util, "init", "--conf", conf, "--model", "JaCarta GOST 2.0", "--pin", "12345678"])
        for kind, ext in (("cert", ".pem"), ("key", ".key")):
            run([util, "import", "--conf", conf, "--slot", "0", "--pin", "12345678", "--id", "A1",
                 "--" + kind, pki("gost2012" + ext)])
        shutil.copy(pki("recipient.pem"), os.path.join(work, "fsrar.cer"))
        with open(os.path.join(work, "R1.xml"), "wb") as f:
            f.write(b"<doc>from the package</doc>\r\n")
        env = dict(os.environ, SOFTTOKEN_CONF=conf, TAVRIN_PIN="12345678")
        r = run([tavrin, "-sign", "R1.xml", "-a", "A1", "-lib", os.path.join(private_libdir(self.path("usr")), "libsofttoken.so")],
                env=env, cwd=work)
        product = os.path.join(work, "R1.xml.sig.zip.enc")
        self.assertTrue(os.path.exists(product), r.stderr)
        sig = unzip_one(self, decrypt(product), "R1.xml.sig")
        self.assertEqual(b"<doc>from the package</doc>\r\n", verify_sig_file(self, sig))

    def test_p11_kit_finds_the_soft_token_by_its_module_file(self):
        module_file = self.path("usr", "share", "p11-kit", "modules", "tavrin-softtoken.module")
        with open(module_file) as f:
            text = f.read()
        libdir = private_libdir(self.path("usr"))
        shipped = "/" + os.path.relpath(libdir, self.root) + "/"
        self.assertIn("module: %slibsofttoken.so\n" % shipped, text)
        # p11-kit reads the system's module files, and a user's: the file goes to a user's
        # configuration, naming the module of the unpacked root. As root p11-kit reads no
        # user configuration, so the listing runs as nobody.
        home = tempfile.mkdtemp(dir=self.tmp)
        modules = os.path.join(home, ".config", "pkcs11", "modules")
        os.makedirs(modules)
        with open(os.path.join(modules, "tavrin-softtoken.module"), "w") as f:
            f.write(text.replace(shipped, libdir + "/"))
        conf = os.path.join(home, "token", "softtoken.conf")
        run([self.path("usr", "bin", "softtoken-util"), "init", "--conf", conf, "--model", "Rutoken ECP",
             "--pin", "12345678", "--serial", "P11KIT01", "--label", "found"])
        argv = ["p11tool", "--list-tokens"]
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("no setpriv to run p11tool as another user than root")
            for top in (self.tmp, self.root, home):
                for d, _, files in os.walk(top):
                    os.chmod(d, 0o755)
                    for n in files:
                        os.chmod(os.path.join(d, n), os.stat(os.path.join(d, n)).st_mode | 0o444)
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        out = run(argv, env=dict(os.environ, HOME=home, SOFTTOKEN_CONF=conf)).stdout.decode()
        self.assertIn("URL: pkcs11:model=Rutoken%20ECP;manufacturer=Tavrin;serial=P11KIT01;token=found", out)

    def test_lintian_finds_no_errors(self):
        r = run(["lintian", *sorted(self.debs.values())], check=False)
        out = r.stdout.decode()
        errors = [line for line in out.splitlines() if line.startswith("E:")]
        self.assertEqual([], errors, out + r.stderr.decode())
        # The modules' directory is private: no ldconfig run for it in the maintainer scripts.
        self.assertNotIn("maintscript-calls-ldconfig", out)

    def test_manual_pages_render_cleanly(self):
        for page in ("tavrin.1.gz", "softtoken-util.1.gz"):
            with self.subTest(page=page):
                path = self.path("usr", "share", "man", "man1", page)
                source = run(["zcat", path]).stdout
                self.assertNotIn(b"@PROJECT_VERSION@", source)
                r = run(["groff", "-man", "-ww", "-z"], input=source, check=False)
                self.assertEqual((0, b""), (r.returncode, r.stderr))
                r = run(["man", "-l", path], env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual(b"", r.stderr)
                text = re.sub(rb".\x08", b"", r.stdout)  # without the overstrikes of bold and underline
                self.assertIn(b"\nENVIRONMENT\n", text)

    def test_install_honours_prefix_and_destdir(self):
        dest = os.path.join(self.tmp, "dest")
        run([CMAKE, "--install", BUILD_DIR, "--prefix", "/opt/tavrin"], env=dict(os.environ, DESTDIR=dest))
        prefix = os.path.join(dest, "opt", "tavrin")
        for f in ("bin/tavrin", "bin/softtoken-util", os.path.join(private_libdir(prefix), "libsofttoken.so"),
                  "share/man/man1/tavrin.1.gz", "share/bash-completion/completions/tavrin"):
            self.assertTrue(os.path.exists(os.path.join(prefix, f)), f)
        # The soft token alone, as its own component.
        only = os.path.join(self.tmp, "only")
        run([CMAKE, "--install", BUILD_DIR, "--prefix", "/usr", "--component", "softtoken"],
            env=dict(os.environ, DESTDIR=only))
        self.assertTrue(os.path.exists(os.path.join(only, "usr", "bin", "softtoken-util")))
        self.assertFalse(os.path.exists(os.path.join(only, "usr", "bin", "tavrin")))


if __name__ == "__main__":
    unittest.main()
