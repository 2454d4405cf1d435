"""The command line of the real binary: errors and exit statuses, usage, verbosity,
command choice, the over-long values it refuses, and the JSON error object."""
import json
import os
import shutil
import unittest

from tavrin_testlib import SOFTTOKEN_LIB, TAVRIN, UNDER_WINE, TokenTestCase, run

MISSING_LIB = "/nonexistent/mod.so"

USAGE = ("\r\n\r\n"
         "[Version: 0.0.22]\r\n"
         "Usage: \r\n"
         "   or: Tavrin.exe\t[-hv]\r\n"
         "   or: Tavrin.exe\t-sign FILE -a ALIAS -p PASSWORD\r\n"
         "\r\n"
         "Parameters:\r\n"
         "\t-sign FILE - File name for sign, encrypt and zip\r\n"
         "\t-p PIN     - Input user pin\r\n"
         "\t-a ALIAS1 ALIAS2 ...\r\n"
         "\t           - Aliases in token\r\n"
         "\t-l[jj]      - Certificate list (j - json output)\r\n"
         "\t-lib X     - X library of token\r\n"
         "\t-no_zip    - Without zipping\r\n"
         "\t-no_enc    - Without encoding\r\n"
         "\t-v[vv]\t   - Verbose\r\n"
         "\t-h\t   - Help\r\n"
         "\r\n"
         "For example:\r\n"
         "\tFile R1.xml that will be signed, encrypted and zipping:\r\n"
         "\t\tTavrin.exe -sign R1.xml -a 1_201510121319 -p 58697041 \r\n"
         "\r\n"
         "\r\n").encode()


def tavrin(*args):
    return run([TAVRIN, *args])


class CommandLineErrors(unittest.TestCase):
    def test_table(self):
        too_long = "Input file name is too long"
        cases = [
            # (arguments, exit status, exact standard error or None, text standard error holds)
            ([], 0, b"Program required parameter: Tavrin.exe -h for usage", None),
            (["-x"], 1, b"Unknown option `-x'.", None),
            (["-lj", "-x", "-lib", MISSING_LIB], 1, b"Unknown option `-x'.", None),
            (["-nfoo"], 1, b"Unknown option character `\\x0'.", None),
            (["-cfoo", "-lj"], 1, b"Unknown option character `\\x0'.", None),
            (["-x", "-nfoo"], 1, b"Unknown option `-x'.", None),  # optopt keeps the last reported letter
            (["-lj", "-c"], 1, b"Option -c requires an argument.", None),
            (["-\u00e9"], 1, b"Unknown option character `\\xa9'.", None),  # the second byte of its UTF-8
            (["-lj", "-p"], 1, b"Option -p requires an argument.", None),
            # Values that do not fit their buffers: refused before anything runs.
            (["-lj", "-p", "1" * 32, "-lib", MISSING_LIB], 1, None, "PIN of -p is longer than 31 bytes."),
            (["-lj", "-co=" + "c" * 20, "-lib", MISSING_LIB], 1, None, "-co= is longer than 19"),
            (["-lj", "-s", "s" * 140, "-lib", MISSING_LIB], 1, None, "-s is longer than 139"),
            # A code page the system cannot convert to would leave every report empty.
            (["-l", "-co=no-such-set", "-lib", MISSING_LIB], 1, None,
             "Code page no-such-set of -co= is not known."),
            # The free argument is the input file: 1015 characters take ".zip", ".enc" and
            # the terminator in 1024 bytes, 1016 do not.
            # "-lib X" leaves X a free argument too, so the file comes first here.
            (["x" * 1016, "-lib", MISSING_LIB, "-sign"], 1, None, too_long),
            (["-sign", "y" * 1016, "-lib", MISSING_LIB], 1, None, too_long),
            (["-sign", "short", "-cer", "y" * 1016, "-lib", MISSING_LIB], 1, None, too_long),
        ]
        for args, status, stderr, holds in cases:
            with self.subTest(args=[a[:20] for a in args]):
                r = tavrin(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, b"")
                if stderr is not None:
                    self.assertEqual(r.stderr, stderr)
                if holds is not None:
                    self.assertIn(holds.encode(), r.stderr)
                    self.assertNotIn(b"Library", r.stderr)  # nothing ran

    def test_values_at_their_limits_are_taken(self):
        # "-lj" after "-co=" chooses utf-8 again: only the length of the name is at stake.
        for args in (["-p", "1" * 31], ["-co=" + "c" * 19, "-lj"], ["-s", "s" * 139]):
            with self.subTest(args=args[-1][:4]):
                r = tavrin("-lj", *args, "-lib", MISSING_LIB)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout)["error"], -1)
        r = tavrin("x" * 1015, "-lib", MISSING_LIB, "-sign")
        self.assertNotIn(b"too long", r.stderr)
        self.assertEqual(r.returncode, 0)


class MissingValues(unittest.TestCase):
    def test_an_option_word_or_the_end_is_never_a_value(self):
        # Each option that takes a value, at the end and before another option: a clear
        # message, exit status 1, nothing runs (the module is never looked for).
        for option in ["-strtosign", "-sign", "-signf", "-cer", "-comn", "-lib", "-uploadcert", "-cmd", "-p", "-a",
                       "-f", "-s"]:
            for args in ([option], [option, "-d"], [option, "-a", "A1"]):
                if option in ("-sign", "-signf") and args == [option]:
                    continue  # a free argument could still name the file: see below
                with self.subTest(args=args):
                    r = tavrin("-lj", "-lib", MISSING_LIB, *args)
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertEqual(r.stderr, ("Option %s requires an argument." % option).encode())
        r = tavrin("-sign", "-lib", MISSING_LIB)
        self.assertEqual((r.returncode, r.stderr), (1, b"Option -sign requires an argument."))

    def test_values_that_stand_where_they_belong(self):
        # "-strtosign" does not sign its neighbour; a value given in the letter's own word
        # may begin with "-"; a file after all options still names the file of "-sign".
        for args in (["-strtosign", "", "-p", "1"], ["-strtosign", "x", "-p-1"], ["-strtosign", "x", "-p", "1"]):
            with self.subTest(args=args):
                r = tavrin(*args, "-lib", MISSING_LIB)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout)["error"], -1)
        r = tavrin("-lib", MISSING_LIB, "-a", "A1", "-sign", "-p", "1", "R1.xml")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Library /nonexistent/mod.so not found.", r.stderr + r.stdout)


class UsageAndVerbosity(unittest.TestCase):
    def test_help_with_a_command_prints_only_the_usage(self):
        r = tavrin("-lj", "-h", "-lib", MISSING_LIB)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", USAGE))

    def test_v_twice_gives_level_two(self):
        r = tavrin("-v", "-v", "-lib", MISSING_LIB, "-l")
        self.assertTrue(r.stderr.startswith(b"Verbose: 2"), r.stderr)
        r = tavrin("-vv", "-verbose", "-lib", MISSING_LIB, "-l")
        self.assertTrue(r.stderr.startswith(b"Verbose: 3"), r.stderr)

    def test_vvvv_lists_the_command_line_with_the_pin_masked(self):
        args = ["-vvvv", "-p", "s3cret1", "-ps3cret2", "-dps3cret3", "-l", "-lib", MISSING_LIB]
        r = tavrin(*args)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stderr.startswith(
            ("\r\n#Params: %s -vvvv -p **** -p**** -dp**** -l -lib %s Verbose: 4"
             % (TAVRIN, MISSING_LIB)).encode()), r.stderr)
        self.assertNotIn(b"s3cret", r.stderr)

    def test_the_pin_is_masked_in_every_form_and_position(self):
        cases = [
            ["-a", "-p", "s3cret", "-vvvv"],  # an empty alias: "-p" is taken as the alias
            ["-vvvv", "-a", "A1", "A2", "-p", "s3cret"],
            ["-vvvv", "-s", "-p", "s3cret"],  # "-p" as the find-slot text
            ["-vvvv", "-sign", "-p", "s3cret"],  # "-p" as the input file
            ["-vvvv", "-dp", "s3cret"],
            ["-vvvv", "-ddps3cret"],
            ["-vvvv", "-p-as3cret"],
            ["-vvvv", "-p", "-s3cret"],
            ["-vvvv", "--", "-p", "s3cret"],
            ["-vvvv", "-comn", "-p", "s3cret"],
            ["-vvvv", "-p", "other", "-p", "s3cret"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = tavrin(*args, "-l", "-lib", MISSING_LIB)
                params = r.stderr.split(b"\r\n#Params: ", 1)[1].split(b"Verbose:", 1)[0]
                self.assertIn(b"****", params)
                self.assertNotIn(b"s3cret", params)

    def test_a_pin_that_begins_with_p_is_masked_whole(self):
        # "-p -pX": the PIN is "-pX", so not even its first letters show.
        r = tavrin("-vvvv", "-p", "-ps3cret", "-l", "-lib", MISSING_LIB)
        params = r.stderr.split(b"\r\n#Params: ", 1)[1].split(b"Verbose:", 1)[0]
        self.assertIn(b" -p **** ", params)
        self.assertNotIn(b"-p****", params)

    def test_vvv_does_not_list_the_command_line(self):
        r = tavrin("-vvv", "-l", "-lib", MISSING_LIB)
        self.assertNotIn(b"#Params", r.stderr)
        self.assertTrue(r.stderr.startswith(b"Verbose: 3"), r.stderr)


class JsonErrorObject(unittest.TestCase):
    def test_missing_module(self):
        for cmd_args in (["-cmd", "7"], ["-cmd7"]):
            with self.subTest(cmd_args=cmd_args):
                r = tavrin("-lj", "-lib", MISSING_LIB, *cmd_args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.count(b"\n"), 1)
                self.assertTrue(r.stdout.endswith(b"\n"))
                doc = json.loads(r.stdout)
                self.assertEqual(doc["cmd"], "7")
                self.assertEqual(doc["error"], -1)
                self.assertIn("Library /nonexistent/mod.so not found.", doc["errorStr"])
                self.assertEqual(r.stderr, b"")

    @unittest.skipIf(UNDER_WINE, "pipes and devices of the Linux host")
    def test_a_module_that_is_no_regular_file_is_refused_at_once(self):
        # Opening a pipe without a writer would wait for ever; a directory or a device is no module.
        import tempfile
        tmp = tempfile.mkdtemp(prefix="tavrin-test-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        fifo = os.path.join(tmp, "module.so")
        os.mkfifo(fifo)
        for lib in (fifo, "./module.so", tmp, "/dev/zero"):
            with self.subTest(lib=lib):
                r = run([TAVRIN, "-lj", "-lib", lib], cwd=tmp)
                doc = json.loads(r.stdout)
                self.assertEqual(doc["error"], -1)
                self.assertIn("Library %s not found." % lib, doc["errorStr"])

    def test_without_cmd_and_with_verbose_headers(self):
        r = tavrin("-lj", "-v", "-lib", MISSING_LIB)
        doc = json.loads(r.stdout)
        self.assertNotIn("cmd", doc)
        self.assertEqual(doc["errorStr"], "Library /nonexistent/mod.so not found.Error(-1): tokenLibInit()")
        # The headers stay on standard error, the messages go into the object.
        self.assertIn(b"tokenLibInit() (src/token/module.cpp:", r.stderr)
        self.assertNotIn(b"not found", r.stderr)

    def test_every_json_command_answers_when_the_module_is_missing(self):
        for args in (["-strtosign", "x"], ["-reqgen"], ["-uploadcert", "QUJD"], ["-d"], ["-ljj"]):
            with self.subTest(args=args):
                r = tavrin(*args, "-p", "1", "-lib", MISSING_LIB, "-cmd", "c")
                doc = json.loads(r.stdout)
                self.assertEqual((doc["cmd"], doc["error"]), ("c", -1))
                self.assertIn("Library /nonexistent/mod.so not found.", doc["errorStr"])

    def test_refused_alias_list_ends_the_run(self):
        # Duplicate aliases are refused with their numbered list; then no command runs and
        # the exit status is 0. On the console the list is on standard output.
        r = tavrin("-a", "A1", "A2", "A1", "-sign", "R1.xml", "-lib", MISSING_LIB)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"it was found two same aliases")
        self.assertEqual(r.stdout, b"\r\n1) A1 <---\r\n2) A2\r\n3) A1 <---\r\n\r\n")
        # In JSON mode, also when the JSON option comes after the aliases, the answer says why.
        cases = [(["-a", "A1", "A2", "A1", "-lj"], -2, "it was found two same aliases  1) A1 <---  2) A2  3) A1 <---"),
                 (["-a", "hex:4G", "-ljj"], -1, "Error(-3): aliasConvertToBin()"),
                 (["-strtosign", "x", "-a", "A", "hex:41", "-p", "1"], -2, "1) A <---  2) A <---")]
        for args, error, text in cases:
            with self.subTest(args=args):
                r = tavrin(*args, "-lib", MISSING_LIB, "-cmd", "c")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout.count(b"\n"), 1, r.stdout)
                doc = json.loads(r.stdout)
                self.assertEqual((doc["cmd"], doc["error"]), ("c", error))
                self.assertIn(text, doc["errorStr"])
                self.assertNotIn("Library", doc["errorStr"])

    def test_no_command_does_nothing(self):
        r = tavrin("-lib", MISSING_LIB, "-cp=866", "-no_zip", "-s", "pro")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))


class ModuleLoading(TokenTestCase):
    def test_dll_name_falls_back_to_lib_stem_so(self):
        vendor = os.path.join(self.tmp, "libvendor-2.so")
        shutil.copy(SOFTTOKEN_LIB, vendor)
        r = self.tavrin("-lj", lib=os.path.join(self.tmp, "vendor-2.dll"))
        self.assertNotIn(b"not found", r.stdout + r.stderr)

    def test_dll_name_without_a_module_reports_the_name_given(self):
        doc = self.tavrin_json("-lj", lib=os.path.join(self.tmp, "absent.dll"))
        self.assertIn("Library %s not found." % os.path.join(self.tmp, "absent.dll"), doc["errorStr"])


if __name__ == "__main__":
    unittest.main()
