"""File names as people have them, signed with -sign and -signlist: names in CP1251 (as files
copied from Windows often have on Linux), in UTF-8, with blanks; list lines with a NUL byte
and lists that start with a byte order mark.

The archive entry is read with Python's zipfile (its raw name bytes and the UTF-8 flag) and
unzip; the product is decrypted and verified with openssl.
"""
import io
import os
import re
import unittest
import zipfile

from signing_checks import decrypt, read, verify_sig_file
from tavrin_testlib import DEFAULT_PIN, UNDER_WINE, run
from test_sign import XML, SignTestCase

ZIP_UTF8_FLAG = 0x800

# (what the name is, its bytes, whether the archive flags its entry name as UTF-8)
NAMES = [
    ("CP1251", "Счёт-фактура №7.xml".encode("cp1251"), False),
    ("UTF-8", "Счёт-фактура №7.xml".encode("utf-8"), True),
    ("Latin-1 accents", "café.xml".encode("latin-1"), False),
    ("ASCII with blanks", b"R 7 (copy).xml", False),  # ASCII reads the same in every code page
]


def is_utf8(name):
    try:
        name.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


# Windows names are UTF-16: only the names that are UTF-8 here stand for Windows names.
SYSTEM_NAMES = [n for n in NAMES if is_utf8(n[1])] if UNDER_WINE else NAMES


def arg(name):
    """A name of bytes as the command line and os functions take it."""
    return os.fsdecode(name)


def shown(name):
    """A name as the JSON answer shows it: valid UTF-8 as it is, any other byte as \\xNN."""
    text = name.decode("utf-8", "backslashreplace")
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: "\\x" + m.group(1).upper(), text)


def zip_entry(test, archive):
    """(raw name bytes, UTF-8 flag, data) of the one entry of an archive, by Python's zipfile."""
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        infos = z.infolist()
        test.assertEqual(1, len(infos))
        info = infos[0]
        utf8 = bool(info.flag_bits & ZIP_UTF8_FLAG)
        # zipfile decodes an unflagged name as CP437, which maps every byte: encoding it again
        # gives the stored bytes back.
        raw = info.orig_filename.encode("utf-8" if utf8 else "cp437")
        return raw, utf8, z.read(info)


class FileNameTest(SignTestCase):

    def assertProduct(self, name, flagged, data):
        """Only NAME.sig.zip.enc is left beside NAME; its archive holds NAME.sig, flagged as
        UTF-8 exactly when the name is, which unzip lists and openssl verifies."""
        product = name + b".sig.zip.enc"
        files = os.listdir(os.fsencode(self.tmp))
        self.assertIn(product, files)
        self.assertNotIn(name + b".sig", files)
        self.assertNotIn(name + b".sig.zip", files)
        archive = decrypt(self.path(arg(product)))
        raw, utf8, sig = zip_entry(self, archive)
        self.assertEqual(name + b".sig", raw)
        self.assertEqual(flagged, utf8, "UTF-8 flag of %r" % name)
        self.assertEqual(data, verify_sig_file(self, sig))
        # unzip, an independent reader, lists the same bytes.
        path = self.path("check.zip")
        self.write("check.zip", archive)
        listed = run(["unzip", "-Z1", path], check=True).stdout
        os.remove(path)
        self.assertEqual(name + b".sig\n", listed)

    def test_sign_names_of_any_bytes(self):
        for what, name, flagged in SYSTEM_NAMES:
            with self.subTest(name=what):
                data = XML + what.encode()
                self.write(arg(name), data)
                r = self.sign(name=arg(name))
                self.assertEqual(0, r.returncode)
                self.assertNotIn(b"Error", r.stderr)
                self.assertProduct(name, flagged, data)
                self.assertEqual(data, read(self.path(arg(name))), "the input is never changed")

    @unittest.skipIf(UNDER_WINE, "a list line that is not UTF-8 is read in the ANSI code page on Windows")
    def test_signlist_names_of_any_bytes(self):
        for what, name, _ in NAMES:
            self.write(arg(name), XML + what.encode())
        self.write("list.txt", b"".join(name + b"\r\n" for _, name, _ in NAMES))
        answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN)
        self.assertEqual(0, answer["error"], answer["errorStr"])
        self.assertEqual([{"file": shown(name), "error": 0} for _, name, _ in NAMES], answer["files"])
        self.assertEqual("\\xD1\\xF7\\xB8\\xF2-\\xF4\\xE0\\xEA\\xF2\\xF3\\xF0\\xE0 \\xB97.xml",
                         answer["files"][0]["file"])
        for what, name, flagged in NAMES:
            with self.subTest(name=what):
                self.assertProduct(name, flagged, XML + what.encode())


class ListLineTest(SignTestCase):

    def test_line_with_a_nul_byte_is_that_files_error(self):
        # The system would take the name only up to the NUL byte: R1.xml, a file that exists.
        self.write("list.txt", b"R1.xml\x00garbage\nR1.xml\x00\n\x00\nR1.xml\n")
        answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN)
        self.assertEqual([{"file": "R1.xml\x00garbage", "error": -866}, {"file": "R1.xml\x00", "error": -866},
                          {"file": "\x00", "error": -866}, {"file": "R1.xml", "error": 0}], answer["files"])
        self.assertEqual(-866, answer["error"])
        self.assertIn('Error: the list line "R1.xml\\x00garbage" holds a NUL byte', answer["errorStr"])
        self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "list.txt"], self.products())
        # R1.xml was signed once, for its own line.
        raw, _, sig = zip_entry(self, decrypt(self.path("R1.xml.sig.zip.enc")))
        self.assertEqual((b"R1.xml.sig", XML), (raw, verify_sig_file(self, sig)))

    def test_byte_order_mark_at_the_start_is_skipped(self):
        self.write("R2.xml", XML + b"2")
        # (list bytes, the files of the answer): only the mark at the very start is one.
        cases = [
            (b"\xef\xbb\xbfR1.xml\r\nR2.xml\r\n", [("R1.xml", 0), ("R2.xml", 0)]),
            (b"\xef\xbb\xbfR1.xml", [("R1.xml", 0)]),
            (b"\xef\xbb\xbf\n\nR2.xml\n", [("R2.xml", 0)]),
            (b"R1.xml\n\xef\xbb\xbfR2.xml\n", [("R1.xml", 0), ("\ufeffR2.xml", -860)]),
        ]
        for text, files in cases:
            with self.subTest(text=text):
                for n in self.products():
                    if n.endswith(".enc"):
                        os.remove(self.path(n))
                self.write("list.txt", text)
                answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN)
                self.assertEqual([{"file": f, "error": e} for f, e in files], answer["files"])
                for f, e in files:
                    if e == 0:
                        self.assertIn(f + ".sig.zip.enc", self.products())

        self.write("list.txt", b"\xef\xbb\xbf\r\n")
        answer = self.tavrin_json("-signlist", "list.txt", "-a", "A1", "-p", DEFAULT_PIN)
        self.assertEqual((-864, []), (answer["error"], answer["files"]), "a mark alone names no file")


if __name__ == "__main__":
    unittest.main()
