"""Independent checks of the signing products: armour, Base64 lines, PKCS#7, zip, GOST envelope.

Everything is read back with standard tools (openssl with the GOST engine, unzip), never
with the program's own code.
"""
import base64
import os
import subprocess
import tempfile

from tavrin_testlib import openssl, pki, run

BEGIN = b"----- BEGIN PKCS7 SIGNED -----\r\n"
END = b"----- END PKCS7 SIGNED -----\r\n"


def unarmour(test, sig):
    """The DER inside a signature file, after checking its armour and its 72-character CRLF lines."""
    test.assertTrue(sig.startswith(BEGIN), "no armour line at the start: %r" % sig[:40])
    test.assertTrue(sig.endswith(END), "no armour line at the end: %r" % sig[-40:])
    body = sig[len(BEGIN):-len(END)]
    test.assertTrue(body.endswith(b"\r\n"), "the Base64 body does not end with CRLF")
    lines = body[:-2].split(b"\r\n")
    for n, line in enumerate(lines):
        test.assertNotIn(b"\n", line, "a bare line feed in line %d" % n)
        if n < len(lines) - 1:
            test.assertEqual(72, len(line), "line %d is not 72 characters" % n)
        else:
            test.assertTrue(0 < len(line) <= 72, "last line of %d characters" % len(line))
    return base64.b64decode(b"".join(lines), validate=True)


def verify_pkcs7(der, ca="ca.pem"):
    """The content of a DER PKCS#7 signature that openssl accepts under the CA; fails otherwise."""
    with tempfile.TemporaryDirectory() as d:
        p7 = os.path.join(d, "sig.p7s")
        out = os.path.join(d, "content")
        with open(p7, "wb") as f:
            f.write(der)
        openssl("smime", "-verify", "-engine", "gost", "-inform", "DER", "-binary", "-in", p7,
                "-CAfile", pki(ca), "-out", out)
        with open(out, "rb") as f:
            return f.read()


def verify_sig_file(test, sig, ca="ca.pem"):
    """The signed bytes of an armoured signature file, checked through and through."""
    return verify_pkcs7(unarmour(test, sig), ca)


def decrypt(path, recipient="recipient"):
    """The bytes of a GOST EnvelopedData file, opened with the key of the PKI's RECIPIENT.pem."""
    with open(path, "rb") as f:
        head = f.read(1)
    assert head == b"\x30", "not DER: %r" % head
    return openssl("smime", "-decrypt", "-engine", "gost", "-inform", "DER", "-binary", "-in", path,
                   "-inkey", pki(recipient + ".key"), "-recip", pki(recipient + ".pem")).stdout


def unzip_one(test, archive_bytes, entry):
    """The data of the one entry of an archive, after checking that it is the only one and its name."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "a.zip")
        with open(path, "wb") as f:
            f.write(archive_bytes)
        names = run(["unzip", "-Z1", path], check=True).stdout.decode().splitlines()
        test.assertEqual([entry], names)
        return run(["unzip", "-p", path, entry], check=True).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()
