"""The bash completion file, sourced in bash the way bash-completion loads it: the candidates
for a command line are what _tavrin leaves in COMPREPLY."""
import os
import shlex
import unittest

from tavrin_testlib import SOFTTOKEN_LIB, SOURCE_DIR, TAVRIN, TokenTestCase, pki, run

COMPLETION = os.path.join(SOURCE_DIR, "packaging", "tavrin.bash-completion")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

SCRIPT = r"""
%(load)s
source %(file)s
read -r -a COMP_WORDS <<< "$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$LINE
COMP_POINT=${#LINE}
_tavrin tavrin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%%s\n' "${COMPREPLY[@]}"
"""


class Completion(TokenTestCase):
    def complete(self, line, with_bash_completion=True, env=None):
        """The sorted candidates for the command line `line` (the word to complete is its last)."""
        load = "source " + BASH_COMPLETION if with_bash_completion else ":"
        script = SCRIPT % {"load": load, "file": shlex.quote(COMPLETION)}
        # "tavrin" on the line is found on the PATH, as after installing.
        bindir = os.path.join(self.tmp, "token", "bin")
        if not os.path.exists(bindir):
            os.mkdir(bindir)
            os.symlink(TAVRIN, os.path.join(bindir, "tavrin"))
        full_env = dict(os.environ, LINE=line, SOFTTOKEN_CONF=self.conf, **(env or {}))
        full_env["PATH"] = bindir + os.pathsep + full_env.get("PATH", "")
        r = run(["bash", "--norc", "--noprofile", "-c", script], env=full_env, cwd=self.tmp, check=True)
        return sorted(w for w in r.stdout.decode().split("\n") if w)

    def test_candidates(self):
        slot = self.add_token()
        self.import_cert(slot, "A1", pki("gost2012.pem"))
        self.import_cert(slot, "B 2", pki("rsa1024.pem"))
        with open(os.path.join(self.tmp, "R1.xml"), "w") as f:
            f.write("x")
        lib = SOFTTOKEN_LIB
        find_slot = ["2.0", "gost2", "gost2.0", "java", "lazer", "pki", "pro", "projava", "rsa"]
        cases = [
            ("tavrin -s ", find_slot),
            ("tavrin -s g", ["gost2", "gost2.0"]),
            ("tavrin -si", ["-sign", "-signf", "-signlist"]),
            ("tavrin -no", ["-no_enc", "-no_verif", "-no_zip"]),
            ("tavrin -sign R", ["R1.xml"]),
            ("tavrin -p ", []),
            ("tavrin -req", ["-reqattr", "-reqfile", "-reqgen"]),
            ("tavrin -reqgen -reqfile R", ["R1.xml"]),
            ("tavrin -reqgen -reqattr ", []),
            # Aliases from the listing of the module named on the line, quoted for the shell.
            ("tavrin -lib %s -a " % lib, ["A1", "B\\ 2"]),
            ("tavrin -lib %s -a A1 B" % lib, ["B\\ 2"]),
            ("tavrin -lib /nonexistent.so -a ", []),
        ]
        for with_bash_completion in (True, False):
            for line, expected in cases:
                with self.subTest(line=line, with_bash_completion=with_bash_completion):
                    self.assertEqual(expected, self.complete(line, with_bash_completion))

    def test_token_uris_come_from_the_token_listing(self):
        self.add_token(serial="A0001", label="Company A")
        self.add_token(serial="B0002", label="Company B")
        uri = "pkcs11:model=JaCarta%%20GOST%%202.0;manufacturer=Tavrin;serial=%s;token=Company%%20%s"
        quoted = [(uri % (s, l)).replace(";", "\\;") for s, l in (("A0001", "A"), ("B0002", "B"))]
        self.assertEqual(["-token", "-tokens", "-try_last_pin"], self.complete("tavrin -t"))
        self.assertEqual(quoted, self.complete("tavrin -lib %s -token " % SOFTTOKEN_LIB))
        self.assertEqual(quoted, self.complete("tavrin -lib %s -token pkcs11:m" % SOFTTOKEN_LIB))
        self.assertEqual([], self.complete("tavrin -lib %s -token x" % SOFTTOKEN_LIB))
        # The aliases are those of the token the line chooses.
        self.import_cert(1, "B1", pki("gost2012.pem"))
        self.assertEqual(["B1"], self.complete("tavrin -lib %s -token %s -a " % (SOFTTOKEN_LIB, quoted[1])))

    def test_alias_listing_never_logs_in(self):
        slot = self.add_token()
        self.import_cert(slot, "A1", pki("gost2012.pem"))
        lib = SOFTTOKEN_LIB
        # A login would fail with this PIN; the listing needs none and does not pass it on.
        env = {"TAVRIN_PIN": "wrong", "SOFTTOKEN_FAULTS": "C_Login=0xA0"}
        self.assertEqual(["A1"], self.complete("tavrin -lib %s -a " % lib, env=env))


if __name__ == "__main__":
    unittest.main()
