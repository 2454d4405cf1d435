"""The GOST envelope of the sign command as an independent reader sees it: the content cipher
is GOST 28147-89 with the CryptoPro-A parameter set, whatever the recipient's key generation
and whatever OpenSSL's configuration names, and the recipient still decrypts it."""
import os
import re
import shutil
import unittest

from signing_checks import decrypt, unzip_one, verify_sig_file
from tavrin_testlib import DEFAULT_PIN, TokenTestCase, openssl, pki, run

GOST89 = "GOST 28147-89 (1.2.643.2.2.21)"
CRYPTOPRO_A = "id-Gost28147-89-CryptoPro-A-ParamSet"

# An OpenSSL configuration that loads the GOST engine with another default parameter set.
CONF_PARAMSET_B = """openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
default_algorithms = ALL
CRYPT_PARAMS = 1.2.643.2.2.31.2
"""


def content_encryption(path):
    """(algorithm line, parameter text) of the envelope's contentEncryptionAlgorithm, as
    `openssl cms -cmsout -print` shows them."""
    text = openssl("cms", "-cmsout", "-print", "-engine", "gost", "-inform", "DER", "-in", path).stdout.decode()
    m = re.search(r"contentEncryptionAlgorithm:\s*\n\s*algorithm: ([^\n]*)\n(.*?)encryptedContent:", text, re.S)
    assert m, "no content encryption algorithm in:\n" + text
    return m.group(1).strip(), m.group(2)


class EnvelopeParameters(TokenTestCase):
    def setUp(self):
        super().setUp()
        slot = self.add_token()
        self.import_pair(slot, "A1", "gost2012")
        self.data = b"<doc>envelope</doc>\r\n"

    def sign_for(self, recipient, env=None):
        """Signs R1.xml for the PKI's RECIPIENT.pem; the path of R1.xml.sig.zip.enc."""
        shutil.copy(pki(recipient + ".pem"), os.path.join(self.tmp, "fsrar.cer"))
        with open(os.path.join(self.tmp, "R1.xml"), "wb") as f:
            f.write(self.data)
        out = os.path.join(self.tmp, "R1.xml.sig.zip.enc")
        if os.path.exists(out):
            os.remove(out)
        r = self.tavrin("-sign", "R1.xml", "-a", "A1", "-p", DEFAULT_PIN, env=env)
        self.assertTrue(os.path.exists(out), r.stderr)
        return out

    def test_cryptopro_a_for_2012_and_2001_recipients(self):
        conf = os.path.join(self.tmp, "token", "openssl.cnf")
        with open(conf, "w") as f:
            f.write(CONF_PARAMSET_B)
        cases = [
            # (recipient, environment)
            ("recipient", None),        # GOST R 34.10-2012 key
            ("gost2001", None),         # GOST R 34.10-2001 key
            ("recipient", {"OPENSSL_CONF": conf}),
        ]
        for recipient, env in cases:
            with self.subTest(recipient=recipient, env=env):
                out = self.sign_for(recipient, env)
                algorithm, parameter = content_encryption(out)
                self.assertEqual(GOST89, algorithm)
                self.assertIn(CRYPTOPRO_A, parameter)
                sig = unzip_one(self, decrypt(out, recipient), "R1.xml.sig")
                self.assertEqual(self.data, verify_sig_file(self, sig))

    def test_openssl_itself_follows_the_configuration(self):
        # Shows that the configuration above is in force: without our setting the engine
        # takes parameter set B from it.
        conf = os.path.join(self.tmp, "token", "openssl.cnf")
        with open(conf, "w") as f:
            f.write(CONF_PARAMSET_B)
        src = os.path.join(self.tmp, "in")
        out = os.path.join(self.tmp, "out.der")
        with open(src, "wb") as f:
            f.write(self.data)
        env = dict(os.environ, OPENSSL_CONF=conf)
        run(["openssl", "cms", "-encrypt", "-gost89", "-binary", "-in", src, "-outform", "DER", "-out", out,
             pki("recipient.pem")], env=env, check=True)
        self.assertIn("CryptoPro-B", content_encryption(out)[1])


if __name__ == "__main__":
    unittest.main()
