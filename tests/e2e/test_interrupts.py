"""Runs that end abruptly: stop signals, kills at random moments, stale temporaries, the
key-folder lock's folder, and the soft token's state shared between processes."""
import json
import os
import random
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from signing_checks import decrypt, unzip_one, verify_sig_file
from tavrin_testlib import (DEFAULT_PIN, SOFTTOKEN_LIB, SOFTTOKEN_UTIL, TAVRIN, UNDER_WINE, pki, run)
from test_sign import XML, SignTestCase

TEMPORARY = re.compile(r"^\.tavrin-\d+-\d+\.tmp(\.[A-Za-z0-9]{6})?$")
BIG = 3 << 20  # large enough that signing, packing and encrypting take a while


def single_slot_conf(test, slot, name):
    """A soft-token configuration beside test.conf that holds only the slot SLOT; its path."""
    with open(test.conf) as f:
        lines = f.read().splitlines()
    slots = [l for l in lines if l.startswith("slot")]
    path = os.path.join(test.tmp, "token", name)
    with open(path, "w") as f:
        f.write("\n".join([l for l in lines if not l.startswith("slot")] + [slots[slot]]) + "\n")
    return path


def dead_pid():
    """The number of a process that has ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


@unittest.skipIf(UNDER_WINE, "POSIX signals and process numbers")
class InterruptTest(SignTestCase):

    def start(self, *args, env=None):
        full = dict(os.environ, SOFTTOKEN_CONF=self.conf, **(env or {}))
        return subprocess.Popen([TAVRIN, *args, "-lib", SOFTTOKEN_LIB], cwd=self.tmp, env=full,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def temporaries(self, folder=None):
        return [n for n in os.listdir(folder or self.tmp) if TEMPORARY.match(n)]

    def assert_whole_products(self):
        """Every product in the folder decrypts and unpacks to a signature of its input."""
        for name in self.work_files():
            if name.endswith(".sig.zip.enc"):
                source = name[:-len(".sig.zip.enc")]
                sig = unzip_one(self, decrypt(self.path(name)), source + ".sig")
                with open(self.path(source), "rb") as f:
                    self.assertEqual(f.read(), verify_sig_file(self, sig), name)

    def test_stop_signals_remove_the_temporaries_and_close_the_token(self):
        self.write("big.xml", os.urandom(BIG))
        stats = os.path.join(self.tmp, "token", "calls.txt")
        rng = random.Random(21)
        # (signal, delay before it): during the module's signature or later in the chain
        cases = [(s, d) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) for d in (0.1, rng.uniform(0.1, 1.2))]
        for sig, delay in cases:
            with self.subTest(signal=sig.name, delay=delay):
                if os.path.exists(stats):
                    os.remove(stats)
                p = self.start("-sign", "big.xml", "-a", "A1", "-p", DEFAULT_PIN, "-v",
                               env={"SOFTTOKEN_STATS": stats, "SOFTTOKEN_LATENCY": "sign=500ms"})
                # The delay counts from the login, however slowly the run got there.
                err = b""
                deadline = time.monotonic() + 20
                while b"Login: OK" not in err and time.monotonic() < deadline:
                    if select.select([p.stderr], [], [], 0.5)[0]:
                        err += os.read(p.stderr.fileno(), 4096)
                time.sleep(delay)
                p.send_signal(sig)
                out, rest = p.communicate(timeout=30)
                err += rest
                # A late signal may find the run already ended (a slow machine, the sanitizers):
                # then the product is whole. The 0.1 s cases always come during the signature.
                if p.returncode == 0 and delay > 0.1:
                    self.assertIn("big.xml.sig.zip.enc", self.work_files())
                else:
                    self.assertEqual(-sig, p.returncode, err.decode(errors="replace"))
                self.assertEqual([], self.temporaries())
                self.assertEqual(["R1.xml", "big.xml", "fsrar.cer"], sorted(
                    n for n in self.work_files() if n != "big.xml.sig.zip.enc"), "nothing but inputs and products")
                with open(stats) as f:
                    calls = dict(line.split() for line in f.read().splitlines())
                self.assertEqual(("1", "1"), (calls.get("C_CloseSession"), calls.get("C_Finalize")),
                                 "the session is closed and the module finalised")

    def test_a_signal_before_the_token_is_opened_ends_the_run_at_once(self):
        # -signlist reading its list from a pipe that never ends: no token yet.
        full = dict(os.environ, SOFTTOKEN_CONF=self.conf)
        p = subprocess.Popen([TAVRIN, "-signlist", "-", "-a", "A1", "-p", DEFAULT_PIN, "-lib", SOFTTOKEN_LIB],
                             cwd=self.tmp, env=full, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        time.sleep(0.3)
        p.send_signal(signal.SIGTERM)
        out, _ = p.communicate(timeout=10)
        self.assertEqual((-signal.SIGTERM, b""), (p.returncode, out))

    def test_stale_temporaries_of_ended_runs_go_and_nothing_else(self):
        gone, live = dead_pid(), os.getpid()
        os.mkdir(self.path("sub"))
        names = {
            # name: removed by the next run that writes in the folder
            ".tavrin-%d-0.tmp" % gone: True,
            ".tavrin-%d-12.tmp.Ab3xYz" % gone: True,        # libzip's temporary of an archive
            ".tavrin-%d-1.tmp" % live: False,               # its process still runs
            ".tavrin-%d-1.tmp.Ab3xYz" % live: False,
            ".tavrin-%d-2.tmpx" % gone: False,              # not a name the program makes
            ".tavrin-%d-3.tmp.Ab3" % gone: False,
            ".tavrin-x%d-4.tmp" % gone: False,
            "tavrin-%d-5.tmp" % gone: False,
        }
        for name in names:
            self.write(name, b"left over")
        os.symlink("R1.xml", self.path(".tavrin-%d-6.tmp" % gone))   # only regular files go
        os.mkdir(self.path(".tavrin-%d-7.tmp" % gone))
        self.write("sub/.tavrin-%d-8.tmp" % gone, b"another folder")
        r = self.sign()
        self.assertEqual(0, r.returncode, r.stderr)
        left = set(os.listdir(self.tmp))
        for name, removed in names.items():
            self.assertEqual(removed, name not in left, name)
        self.assertIn(".tavrin-%d-6.tmp" % gone, left)
        self.assertIn(".tavrin-%d-7.tmp" % gone, left)
        self.assertEqual([".tavrin-%d-8.tmp" % gone], os.listdir(self.path("sub")))
        with open(self.path("R1.xml"), "rb") as f:
            self.assertEqual(XML, f.read(), "the link's target is untouched")

    def test_kill_loop_leaves_nothing_after_the_next_run(self):
        self.write("big.xml", os.urandom(BIG))
        for i in range(4):
            self.write("L%d.xml" % i, os.urandom(BIG // 4))
        self.write("list.txt", "".join("L%d.xml\n" % i for i in range(4)).encode())
        shutil.copy(pki("gost2012.key"), self.path("key.pem"))
        rsa_conf = single_slot_conf(self, self.add_token(model="JaCarta Laser"), "rsa.conf")
        commands = [
            ([TAVRIN, "-sign", "big.xml", "-a", "A1", "-p", DEFAULT_PIN, "-lib", SOFTTOKEN_LIB], self.conf),
            ([TAVRIN, "-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN, "-lib", SOFTTOKEN_LIB], self.conf),
            ([TAVRIN, "-reqgen", "-s", "rsa", "-comn", "K", "-p", DEFAULT_PIN, "-lib", SOFTTOKEN_LIB], rsa_conf),
            ([SOFTTOKEN_UTIL, "import", "--conf", self.conf, "--slot", str(self.slot), "--pin", DEFAULT_PIN,
              "--id", "K", "--key", "key.pem"], self.conf),
        ]
        rng = random.Random(2121)
        started = time.monotonic()
        for n in range(36):
            argv, conf = commands[n % len(commands)]
            p = subprocess.Popen(argv, cwd=self.tmp, env=dict(os.environ, SOFTTOKEN_CONF=conf),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.0, 0.25))
            p.kill()
            p.wait()
        self.assertLess(time.monotonic() - started, 40)
        # The next run clears the folder of what the killed ones left.
        r = self.sign()
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([], self.temporaries())
        self.assert_whole_products()
        # Each key has its partner on both tokens; opening a store clears its temporaries.
        for conf in (self.conf, rsa_conf):
            out = run(["pkcs11-tool", "--module", SOFTTOKEN_LIB, "--login", "--pin", DEFAULT_PIN, "--list-objects"],
                      env=dict(os.environ, SOFTTOKEN_CONF=conf), check=True).stdout.decode("utf-8", "replace")
            ids = {"Public": [], "Private": []}
            for kind, id in re.findall(r"^(Public|Private) Key Object.*?^\s*ID:\s*([0-9a-f]*)", out, re.M | re.S):
                ids[kind].append(id)
            self.assertEqual(sorted(ids["Public"]), sorted(ids["Private"]), out)
        for store in os.listdir(os.path.join(self.tmp, "token")):
            objects = os.path.join(self.tmp, "token", store, "objects")
            if os.path.isdir(objects):
                self.assertEqual([], [n for n in os.listdir(objects) if n.startswith(".tmp-")], store)

    def test_a_delete_in_another_process_is_seen_at_the_next_file(self):
        for i in range(10):
            self.write("L%d.xml" % i, XML)
        self.write("list.txt", "".join("L%d.xml\n" % i for i in range(10)).encode())
        p = self.start("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN,
                       env={"SOFTTOKEN_LATENCY": "sign=500ms"})
        deadline = time.monotonic() + 20
        while not os.path.exists(self.path("L0.xml.sig.zip.enc")) and time.monotonic() < deadline:
            time.sleep(0.02)
        doc = self.tavrin_json("-d", "-p", DEFAULT_PIN)
        self.assertEqual(0, doc["error"], doc)
        out, err = p.communicate(timeout=30)
        answer = json.loads(out)
        codes = [f["error"] for f in answer["files"]]
        self.assertEqual(0, codes[0])
        self.assertNotEqual(0, codes[-1], "the last files are not signed with the deleted key")
        signed = [n for n in self.work_files() if n.endswith(".enc")]
        self.assertLess(len(signed), 10, signed)


@unittest.skipIf(UNDER_WINE, "POSIX folders and FIFOs")
class KeyFolderLockTest(SignTestCase):

    def setUp(self):
        super().setUp()
        self.serial = "LK%08d" % random.randrange(10 ** 8)
        self.rsa_conf = single_slot_conf(self, self.add_token(model="JaCarta Laser", serial=self.serial), "rsa.conf")
        self.runtime = tempfile.mkdtemp(prefix="tavrin-runtime-")
        os.chmod(self.runtime, 0o700)
        self.addCleanup(shutil.rmtree, self.runtime, ignore_errors=True)

    def reqgen(self, runtime):
        env = {"SOFTTOKEN_CONF": self.rsa_conf, "XDG_RUNTIME_DIR": runtime}
        started = time.monotonic()
        r = self.tavrin("-reqgen", "-s", "rsa", "-comn", "Lock", "-p", DEFAULT_PIN, env=env)
        return r, time.monotonic() - started

    def test_files_other_accounts_made_in_tmp_do_not_matter(self):
        old = "/tmp/tavrin-token-%s.lock" % self.serial
        target = os.path.join(self.tmp, "target")
        self.write("target", b"keep")
        for make in (lambda: os.mkfifo(old), lambda: os.symlink(target, old)):
            with self.subTest(old=make):
                make()
                try:
                    r, took = self.reqgen(self.runtime)
                finally:
                    os.remove(old)
                self.assertIn(b'"error": 0', r.stdout, r.stderr)
                self.assertLess(took, 20)
                self.assertEqual([], os.listdir(self.runtime), "the lock file goes with its holder")
        with open(target, "rb") as f:
            self.assertEqual(b"keep", f.read())

    def test_what_stands_in_the_lock_folder(self):
        lock = os.path.join(self.runtime, "tavrin-token-%s.lock" % self.serial)
        # (what is put at the lock's name, request made): never waiting on it, never through it
        cases = [(lambda: os.mkfifo(lock), False),
                 (lambda: os.symlink(os.path.join(self.tmp, "R1.xml"), lock), False),
                 (lambda: os.mkdir(lock), False)]
        for make, made in cases:
            with self.subTest(make=make):
                make()
                r, took = self.reqgen(self.runtime)
                (os.rmdir if os.path.isdir(lock) and not os.path.islink(lock) else os.remove)(lock)
                self.assertLess(took, 20)
                self.assertEqual(made, b'"error": 0' in r.stdout, r.stdout)
        with open(self.path("R1.xml"), "rb") as f:
            self.assertEqual(XML, f.read())

    def test_a_runtime_folder_others_can_write_is_not_used(self):
        shared = tempfile.mkdtemp(prefix="tavrin-shared-")
        self.addCleanup(os.rmdir, shared)
        os.chmod(shared, 0o777)
        r, _ = self.reqgen(shared)
        self.assertIn(b'"error": 0', r.stdout, r.stderr)
        self.assertEqual([], os.listdir(shared))


if __name__ == "__main__":
    unittest.main()
