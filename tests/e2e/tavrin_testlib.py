"""Helpers for the end-to-end tests: throwaway soft tokens, the test PKI, runs of tavrin.

ctest passes the paths in the environment; run by hand from tests/e2e after a build in
./build, the defaults below point there.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "TAVRIN_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
_BUILD = os.path.join(SOURCE_DIR, "build")

TAVRIN = os.environ.get("TAVRIN_BIN", os.path.join(_BUILD, "tavrin"))
SOFTTOKEN_LIB = os.environ.get("SOFTTOKEN_LIB", os.path.join(_BUILD, "softtoken", "libsofttoken.so"))
SOFTTOKEN_LIB_EX = os.environ.get(
    "SOFTTOKEN_LIB_EX", os.path.join(_BUILD, "softtoken", "libsofttoken_ex.so"))
SOFTTOKEN_LIB_NOCSR = os.environ.get(
    "SOFTTOKEN_LIB_NOCSR", os.path.join(_BUILD, "softtoken", "libsofttoken_nocsr.so"))
SOFTTOKEN_UTIL = os.environ.get("SOFTTOKEN_UTIL", os.path.join(_BUILD, "softtoken", "softtoken-util"))
PKI = os.environ.get("TEST_PKI_DIR", os.path.join(_BUILD, "pki"))
# Set by scripts/windows-test.sh: the programs are Windows builds run through Wine, so the
# soft-token DLLs cannot be opened by Linux tools such as pkcs11-tool.
UNDER_WINE = os.environ.get("TAVRIN_UNDER_WINE") == "1"
DEFAULT_PIN = "12345678"

TIMEOUT = 60  # seconds; a hung child fails its test instead of the whole run


def json_answer(stdout):
    """The answer of a JSON mode: exactly one line of strict UTF-8 JSON on standard output.

    Returns (document, None), or (None, what is wrong).
    """
    if not stdout.endswith(b"\n") or stdout.count(b"\n") != 1:
        return None, "standard output is not exactly one line"
    try:
        return json.loads(stdout.decode("utf-8")), None
    except ValueError as e:  # bytes that are not UTF-8 included
        return None, "not JSON: %s" % e


class CommandFailed(AssertionError):
    """A command that had to succeed did not; the message carries its output."""


def _describe(argv, rc, stdout, stderr):
    def show(data):
        if not data:
            return "(empty)"
        return data.decode("utf-8", "replace").rstrip()
    return "%s\nexit status: %s\n--- stdout:\n%s\n--- stderr:\n%s" % (
        " ".join(str(a) for a in argv), rc, show(stdout), show(stderr))


def run(argv, input=None, env=None, cwd=None, check=False, preexec=None):
    """Runs a command with a timeout; returns the CompletedProcess with bytes output.

    With check, a non-zero exit status fails the test with the command's output in the message.
    preexec runs in the child before the command (a resource limit, say).
    Standard input is empty unless input (bytes or str) is given, so nothing waits on a terminal.
    """
    argv = [str(a) for a in argv]
    if isinstance(input, str):
        input = input.encode("utf-8")
    try:
        r = subprocess.run(argv, input=input, stdin=None if input is not None else subprocess.DEVNULL,
                           capture_output=True, env=env, cwd=cwd, timeout=TIMEOUT, preexec_fn=preexec)
    except subprocess.TimeoutExpired as e:
        raise CommandFailed("timed out after %d s: %s" % (
            TIMEOUT, _describe(argv, None, e.stdout, e.stderr))) from None
    if check and r.returncode != 0:
        raise CommandFailed(_describe(argv, r.returncode, r.stdout, r.stderr))
    return r


def openssl(*args, input=None):
    """Runs the openssl command line (add "-engine", "gost" where GOST is needed); must succeed."""
    return run(["openssl", *args], input=input, check=True)


_pki_checked = False


def pki(name):
    """Path of a file of the test PKI, e.g. pki("gost2012.pem"); makes the PKI when it is missing."""
    global _pki_checked
    if not _pki_checked:
        if not os.path.exists(os.path.join(PKI, ".stamp")):
            run(["sh", os.path.join(SOURCE_DIR, "tests", "pki", "make-pki.sh"), PKI], check=True)
        _pki_checked = True
    path = os.path.join(PKI, name)
    if not os.path.exists(path):
        raise FileNotFoundError("no such file in the test PKI: " + path)
    return path


def _id_arg(id):
    """An object ID for softtoken-util: text as it is, bytes in the "hex:" form."""
    return "hex:" + id.hex() if isinstance(id, (bytes, bytearray)) else id


def upload_text(pem_path):
    """The PEM body lines of a certificate joined by commas, as -uploadcert takes them."""
    with open(pem_path) as f:
        return ",".join(line.strip() for line in f if line.strip() and not line.startswith("-----"))


def der_tlv(buf, i):
    """The DER element at i: (tag, whole element, content, index after it)."""
    tag, n, start = buf[i], buf[i + 1], i + 2
    if n & 0x80:
        start = i + 2 + (n & 0x7F)
        n = int.from_bytes(buf[i + 2:start], "big")
    return tag, buf[i:start + n], buf[start:start + n], start + n


def der_children(buf):
    """The elements inside the SEQUENCE buf: [(tag, whole, content)]."""
    _, _, body, _ = der_tlv(buf, 0)
    out, i = [], 0
    while i < len(body):
        tag, whole, content, i = der_tlv(body, i)
        out.append((tag, whole, content))
    return out


class TokenTestCase(unittest.TestCase):
    """A test with its own directory and its own soft-token configuration.

    self.tmp: a fresh directory, removed after the test; tavrin runs in it.
    self.conf: the soft-token configuration, in self.tmp/token/ with the token stores, so
    that the files a command leaves in self.tmp are easy to list (work_files()).
    """
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="tavrin-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        os.mkdir(os.path.join(self.tmp, "token"))
        self.conf = os.path.join(self.tmp, "token", "softtoken.conf")

    def util(self, *args, check=True):
        """Runs softtoken-util SUBCOMMAND --conf self.conf ARGS...; must succeed unless check=False."""
        argv = [SOFTTOKEN_UTIL, args[0], "--conf", self.conf, *args[1:]] if args else [SOFTTOKEN_UTIL]
        return run(argv, check=check)

    def add_token(self, model="JaCarta GOST 2.0", pin=DEFAULT_PIN, label=None, serial=None):
        """Adds a slot with a new empty token; returns its slot number."""
        args = ["init", "--model", model, "--pin", pin]
        if label is not None:
            args += ["--label", label]
        if serial is not None:
            args += ["--serial", serial]
        out = self.util(*args).stdout.decode().strip()
        self.assertRegex(out, r"^\d+$", "softtoken-util init printed no slot number")
        return int(out)

    def _import(self, kind, slot, id, path, label, pin):
        args = ["import", "--slot", slot, "--pin", pin, "--id", _id_arg(id), "--" + kind, path]
        if label is not None:
            args += ["--label", label]
        return self.util(*args)

    def import_cert(self, slot, id, path, label=None, pin=DEFAULT_PIN):
        """Puts a certificate file (PEM or DER) on the token under the ID (text, or bytes)."""
        return self._import("cert", slot, id, path, label, pin)

    def import_key(self, slot, id, path, label=None, pin=DEFAULT_PIN):
        """Puts a PEM private key and its public key on the token under the ID."""
        return self._import("key", slot, id, path, label, pin)

    def import_data(self, slot, id, path, label=None, pin=DEFAULT_PIN):
        """Puts a data object with the file's bytes on the token under the ID."""
        return self._import("data", slot, id, path, label, pin)

    def import_pair(self, slot, id, name, label=None, pin=DEFAULT_PIN):
        """Puts the PKI's certificate NAME.pem and key NAME.key on the token under one ID."""
        self.import_cert(slot, id, pki(name + ".pem"), label, pin)
        self.import_key(slot, id, pki(name + ".key"), label, pin)

    def tavrin(self, *args, lib=SOFTTOKEN_LIB, env=None, stdin=None):
        """Runs tavrin ARGS... [-lib LIB] in self.tmp with SOFTTOKEN_CONF set.

        env adds to (or, with None values, removes from) the environment. Returns the
        CompletedProcess with bytes stdout and stderr; the exit status is not checked.
        """
        full_env = dict(os.environ, SOFTTOKEN_CONF=self.conf)
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        argv = [TAVRIN, *args] + (["-lib", lib] if lib is not None else [])
        return run(argv, input=stdin, env=full_env, cwd=self.tmp)

    def tavrin_json(self, *args, **kw):
        """Runs tavrin and returns the one JSON object that must be all of its standard output."""
        r = self.tavrin(*args, **kw)
        how = _describe([TAVRIN, *args], r.returncode, r.stdout, r.stderr)
        self.assertTrue(r.stdout.endswith(b"\n") and r.stdout.count(b"\n") == 1,
                        "standard output is not exactly one line:\n" + how)
        try:
            doc = json.loads(r.stdout.decode("utf-8"))
        except ValueError as e:
            self.fail("standard output is not JSON (%s):\n%s" % (e, how))
        self.assertIsInstance(doc, dict, "the JSON document is not an object:\n" + how)
        return doc

    def token_objects(self):
        """(kind, ID, label) of every object that pkcs11-tool, logged in, sees on the first token."""
        out = run(["pkcs11-tool", "--module", SOFTTOKEN_LIB, "--login", "--pin", DEFAULT_PIN, "--list-objects"],
                  env=dict(os.environ, SOFTTOKEN_CONF=self.conf), check=True).stdout.decode("utf-8", "replace")
        objects = []
        for block in re.split(r"\n(?=\S)", out):
            kind = re.match(r"(Public Key|Private Key|Certificate) Object", block)
            if kind:
                id = re.search(r"^\s*ID:[ \t]*([0-9a-f]*)", block, re.M)
                label = re.search(r"label:[ \t]*(.*)", block)
                objects.append((kind.group(1), bytes.fromhex(id.group(1)).decode("latin-1"),
                                label.group(1).strip()))
        return sorted(objects)

    def work_files(self):
        """Sorted names in self.tmp, without the soft token's own directory."""
        return sorted(n for n in os.listdir(self.tmp) if n != "token")
