"""softtoken-util: configuration, stores and imports, checked through its listing and the files."""
import os
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from tavrin_testlib import TokenTestCase, pki  # noqa: E402


class UtilTest(TokenTestCase):
    def listing(self):
        return self.util("list").stdout.decode()

    def test_slots_are_numbered_in_order_and_stores_sit_beside_the_configuration(self):
        self.assertEqual([self.add_token(model=m) for m in ("A", "B", "C")], [0, 1, 2])
        stores = sorted(os.listdir(self.conf + ".d"))
        self.assertEqual(stores, ["slot0", "slot1", "slot2"])
        for store in stores:
            with open(os.path.join(self.conf + ".d", store, "token.conf")) as f:
                self.assertNotIn("12345678", f.read())
        self.assertRegex(self.listing(), r'slot 1: model "B"')

    def test_imports_with_text_and_hex_ids(self):
        slot = self.add_token()
        self.import_pair(slot, b"\x01\xab", "rsa1024", label="r")
        self.import_cert(slot, "plain id", pki("gost2001.der"))
        self.import_data(slot, "d", pki("ca.pem"), label="data")
        out = self.listing()
        self.assertIn('certificate id "hex:01AB" label "r"', out)
        self.assertIn('public-key id "hex:01AB" label "r"', out)
        self.assertIn('private-key id "hex:01AB" label "r"', out)
        self.assertIn('certificate id "plain id"', out)
        self.assertIn('data id "d" label "data"', out)

    def test_refusals_leave_the_token_unchanged(self):
        slot = self.add_token()
        before = self.listing()
        cases = [
            ("init", "--model", "seventeen chars!!", "--pin", "1"),
            ("import", "--slot", str(slot), "--pin", "wrong", "--id", "x", "--data", pki("ca.pem")),
            ("import", "--slot", str(slot), "--pin", "12345678", "--id", "x", "--cert", pki("ca.key")),
            ("import", "--slot", str(slot), "--pin", "12345678", "--id", "x", "--key", pki("ca.pem")),
            ("import", "--slot", str(slot), "--pin", "12345678", "--id", "hex:4G", "--data", pki("ca.pem")),
            ("import", "--slot", "7", "--pin", "12345678", "--id", "x", "--data", pki("ca.pem")),
        ]
        for args in cases:
            r = self.util(*args, check=False)
            self.assertEqual(r.returncode, 1, args)
            self.assertTrue(r.stderr.startswith(b"softtoken-util: "), (args, r.stderr))
        self.assertEqual(self.listing(), before)
        self.assertEqual(os.listdir(os.path.join(self.conf + ".d", "slot0", "objects")), [])

    def test_a_configuration_that_is_no_regular_file_is_left_alone(self):
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "w") as f:
            f.write("precious")

        def device(path):
            try:
                os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # a null device of our own
            except PermissionError:
                self.skipTest("device nodes need root")

        cases = [
            ("directory", os.mkdir, stat.S_ISDIR),
            ("pipe", os.mkfifo, stat.S_ISFIFO),
            ("link", lambda p: os.symlink(victim, p), stat.S_ISLNK),
            ("device", device, stat.S_ISCHR),
        ]
        for kind, make, is_kind in cases:
            with self.subTest(kind):
                path = os.path.join(self.tmp, kind + ".conf")
                make(path)
                r = self.util("init", "--conf", path, "--model", "M", "--pin", "1", check=False)
                self.assertEqual(1, r.returncode)
                self.assertIn(b"is not a regular file; it is left as it is", r.stderr)
                self.assertTrue(is_kind(os.lstat(path).st_mode))
                self.assertFalse(os.path.exists(path + ".d"), "nothing is made beside it")
        self.assertEqual("precious", open(victim).read())

        # A configuration read through a link is not written back through it, nor over it.
        self.add_token()
        os.rename(self.conf, self.conf + ".real")
        os.symlink(self.conf + ".real", self.conf)
        before = open(self.conf + ".real").read()
        r = self.util("set", "--description", "changed", check=False)
        self.assertEqual(1, r.returncode)
        self.assertIn(b"is not a regular file", r.stderr)
        self.assertTrue(os.path.islink(self.conf))
        self.assertEqual(before, open(self.conf + ".real").read())
        self.assertEqual([], [n for n in os.listdir(os.path.dirname(self.conf)) if n.startswith(".tmp")])


if __name__ == "__main__":
    import unittest
    unittest.main()
