"""Every command against a hostile module (tests/hostile: the soft token behind a wrapper that
breaks one thing at a time): no crash, no hang, bounded memory, one JSON line in JSON modes, and
where the break is met a negative error with nothing produced and the token left as it was."""
import os
import shutil
import tempfile
import unittest

from tavrin_testlib import (DEFAULT_PIN, SOFTTOKEN_LIB, TAVRIN, UNDER_WINE, TokenTestCase, json_answer, pki, run,
                            upload_text)
from test_gost_request import SUBJECT_FILE
from test_sign import XML

HOSTILE_LIB = os.environ.get("HOSTILE_LIB", os.path.join(os.path.dirname(SOFTTOKEN_LIB), "..", "tests",
                                                         "hostile", "libhostile.so"))
# Far above what any command needs, far below what an absurd length or count would take.
MEMORY_LIMIT = 1 << 30

ALL = ("l", "lj", "ljj", "sign", "signlist", "strtosign", "reqgen", "uploadcert", "d")
# Commands that search objects, and those that read attributes they cannot do without.
SEARCHING = ALL
READING = ("l", "lj", "ljj", "sign", "signlist", "strtosign", "uploadcert")
SIGNING = ("sign", "signlist", "strtosign")

# mode -> the commands that meet the break and must fail with a negative error.
MODES = {
    "": (),  # the wrapper passing everything on: every command succeeds
    "null:C_Login": ALL,
    "null:C_FindObjects": ALL,
    "null:C_GetAttributeValue": ALL,
    "null:C_Finalize": ALL,
    "slots-huge": ALL,
    "objects-claim": SEARCHING,
    "objects-endless": SEARCHING,
    "attr-huge": READING,
    "attr-unavailable": READING,
    "sign-null": SIGNING,
    "sign-empty": SIGNING,
    "sign-huge": SIGNING,
    "sign-garbage": SIGNING,
    "csr-null": ("reqgen",),
    "csr-empty": ("reqgen",),
    "csr-huge": ("reqgen",),
    "csr-garbage": ("reqgen",),
}
def commands():
    """name -> (arguments, JSON mode)."""
    pin = ["-p", DEFAULT_PIN]
    return {
        "l": (["-l"], False),
        "lj": (["-lj"], True),
        "ljj": (["-ljj"], True),
        "sign": (["-sign", "R1.xml", "-a", "A1", *pin], False),
        "signlist": (["-signlist", "list.txt", "-a", "A1", *pin], True),
        "strtosign": (["-strtosign", "hello", "-a", "A1", *pin], True),
        "reqgen": (["-reqgen", "-reqfile", "subject.txt", *pin], True),
        "uploadcert": ([*pin, "-uploadcert", upload_text(pki("gost2001.pem"))], True),
        "d": (["-d", *pin], True),
    }


def limit_memory():
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def token_files(root):
    out = {}
    for top, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                out[os.path.relpath(os.path.join(top, name), root)] = f.read()
    return out


@unittest.skipIf(UNDER_WINE, "the hostile module wraps the Linux soft token")
class HostileModuleTest(TokenTestCase):

    def setUp(self):
        super().setUp()
        if not os.path.exists(HOSTILE_LIB):
            self.skipTest("no hostile module built")
        slot = self.add_token()
        self.import_pair(slot, "A1", "gost2012")
        # The key K1 has no certificate yet: the upload gives it one.
        self.import_key(slot, "K1", pki("gost2001.key"))
        shutil.copy(pki("recipient.pem"), os.path.join(self.tmp, "fsrar.cer"))
        with open(os.path.join(self.tmp, "R1.xml"), "wb") as f:
            f.write(XML)
        with open(os.path.join(self.tmp, "list.txt"), "wb") as f:
            f.write(b"R1.xml\n")
        with open(os.path.join(self.tmp, "subject.txt"), "wb") as f:
            f.write(SUBJECT_FILE.encode("utf-8"))

    def run_cell(self, mode, args):
        """Runs one command on a copy of the token and the work files; (result, files before, after, token changed)."""
        cell = tempfile.mkdtemp(prefix="cell-", dir=self.tmp)
        shutil.copytree(self.tmp, cell, dirs_exist_ok=True, ignore=lambda d, names: [n for n in names
                                                                                  if n.startswith("cell-")])
        before = sorted(n for n in os.listdir(cell) if n != "token")
        token_before = token_files(os.path.join(cell, "token"))
        env = dict(os.environ, SOFTTOKEN_CONF=os.path.join(cell, "token", "softtoken.conf"),
                   HOSTILE_TARGET=SOFTTOKEN_LIB, HOSTILE_MODE=mode)
        env.pop("SOFTTOKEN_FAULTS", None)
        sanitized = os.environ.get("TAVRIN_SANITIZED") == "1"
        r = run([TAVRIN, *args, "-lib", HOSTILE_LIB], env=env, cwd=cell,
                preexec=None if sanitized else limit_memory)
        after = sorted(n for n in os.listdir(cell) if n != "token")
        changed = token_files(os.path.join(cell, "token")) != token_before
        shutil.rmtree(cell, ignore_errors=True)
        return r, before, after, changed

    def test_every_command_in_every_mode(self):
        for mode, must_fail in MODES.items():
            for name, (args, json_mode) in commands().items():
                with self.subTest(mode=mode, command=name):
                    r, before, after, changed = self.run_cell(mode, args)
                    output = "%s\n--- stdout:\n%s\n--- stderr:\n%s" % (
                        r.returncode, r.stdout.decode("utf-8", "replace")[-2000:],
                        r.stderr.decode("utf-8", "replace")[-2000:])
                    self.assertEqual(0, r.returncode, output)  # a signal or an abort is a crash
                    error = None
                    if json_mode:
                        doc, problem = json_answer(r.stdout)
                        self.assertIsNone(problem, output)
                        error = doc.get("error")
                        self.assertIsInstance(error, int, output)
                    if json_mode:
                        failed = error != 0
                    elif name == "l":
                        failed = b"A1" not in r.stdout  # the text listing shows the certificate's alias
                    else:
                        failed = after == before
                    if not mode:
                        self.assertFalse(failed, "the command fails through the wrapper alone:\n" + output)
                    if name not in must_fail:
                        continue
                    self.assertTrue(failed, "the break was not noticed:\n" + output)
                    if json_mode:
                        self.assertLess(error, 0, output)
                    self.assertEqual(before, after, "a failed run left files:\n" + output)
                    if name in ("l", "lj", "ljj", "sign", "signlist", "strtosign", "uploadcert"):
                        self.assertFalse(changed, "the token changed:\n" + output)


if __name__ == "__main__":
    unittest.main()
