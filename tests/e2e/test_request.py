"""-reqgen end to end: the new key pair on the soft token, the request checked with openssl."""
import base64
import os
import time
import unittest

from tavrin_testlib import (DEFAULT_PIN, SOFTTOKEN_LIB, UNDER_WINE, TokenTestCase, der_children, openssl, pki,
                            run)

# The signature algorithm of the request built by the program: 1.3.14.3.2.29, no parameters.
SHA1_WITH_RSA = bytes.fromhex("300706052b0e03021d")
OLD_ID = "1_201510121319"


def folder_alias(folder, t):
    return "%d_%04d%02d%02d%02d%02d" % (folder, t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min)


class RequestTest(TokenTestCase):

    def reqgen(self, *args, env=None):
        """Runs -reqgen; returns the answer and the local times before and after the run."""
        before = time.localtime()
        doc = self.tavrin_json("-reqgen", "-p", DEFAULT_PIN, *args, env=env)
        return doc, before, time.localtime()

    def token_public_key(self, alias):
        """The public key with the alias as PEM, read by pkcs11-tool."""
        der = os.path.join(self.tmp, "pub.der")
        run(["pkcs11-tool", "--module", SOFTTOKEN_LIB, "--read-object", "--type", "pubkey",
             "--id", alias.encode().hex(), "-o", der], env=dict(os.environ, SOFTTOKEN_CONF=self.conf), check=True)
        return openssl("pkey", "-pubin", "-inform", "DER", "-in", der).stdout

    def request_file(self, doc):
        """Checks the answer's request text and writes the DER request; returns its path and bytes."""
        self.assertNotIn("\n", doc["reqGen"])
        der = base64.b64decode(doc["reqGen"], validate=True)
        path = os.path.join(self.tmp, "req.der")
        with open(path, "wb") as f:
            f.write(der)
        return path, der

    def verified_request(self, path):
        """openssl checks the request's own signature; returns its subject line and public key."""
        r = openssl("req", "-verify", "-inform", "DER", "-in", path, "-noout", "-subject", "-nameopt", "utf8")
        self.assertIn(b"verify OK", r.stderr)
        key = openssl("req", "-inform", "DER", "-in", path, "-noout", "-pubkey").stdout
        return r.stdout.decode("utf-8").strip(), key

    def assert_new_pair(self, doc, folder, before, after):
        """The answer names a new pair of the folder, dated by the run; the token holds it."""
        self.assertIn(doc["alias"], {folder_alias(folder, before), folder_alias(folder, after)})
        if UNDER_WINE:
            return  # pkcs11-tool cannot open the Windows module
        t = before if doc["alias"] == folder_alias(folder, before) else after
        label = "%02d-%04d" % (t.tm_mon, t.tm_year)
        objects = self.token_objects()
        self.assertIn(("Public Key", doc["alias"], label), objects)
        self.assertIn(("Private Key", doc["alias"], label), objects)

    def test_rsa_token_without_folders_then_with_folder_1(self):
        self.add_token(model="JaCarta Laser")
        # A row an RSA request does not carry may be given empty.
        doc, before, after = self.reqgen("-s", "rsa", "-comn", "Test User", "-reqattr", "title=")
        self.assertEqual({"token", "alias", "reqGen", "error", "errorStr"}, set(doc))
        self.assertEqual((1, 0), (doc["token"], doc["error"]))
        self.assert_new_pair(doc, 1, before, after)
        subject, key = self.verified_request(self.request_file(doc)[0])
        self.assertEqual("subject=CN=Test User", subject)
        if not UNDER_WINE:
            self.assertEqual(self.token_public_key(doc["alias"]), key)

        second, before, after = self.reqgen("-s", "rsa", "-cmd", "42")
        self.assertEqual(("42", 0), (second["cmd"], second["error"]))
        self.assert_new_pair(second, 2, before, after)
        subject, key = self.verified_request(self.request_file(second)[0])
        self.assertEqual("subject=CN=Unknown", subject)
        if not UNDER_WINE:
            self.assertEqual(self.token_public_key(second["alias"]), key)
            self.assertEqual(4, len(self.token_objects()), "the first pair stays")

    def test_rutoken_rsa_request_is_signed_over_sha1_with_the_token_key(self):
        self.add_token(model="Rutoken ECP")
        for name in ["Unknown", "Иванов Иван"]:
            with self.subTest(name=name):
                args = ["-s", "rsa"] + (["-comn", name] if name != "Unknown" else [])
                doc, before, after = self.reqgen(*args)
                self.assertEqual((2, 0), (doc["token"], doc["error"]))
                path, der = self.request_file(doc)
                subject, _ = self.verified_request(path)
                self.assertEqual("subject=CN=" + name, subject)

                # Checked apart from the request's own key: the token's public key verifies
                # the signature over the request information.
                (_, info, _), (_, algorithm, _), (tag, _, bits) = der_children(der)
                self.assertEqual(SHA1_WITH_RSA, algorithm)
                self.assertEqual((0x03, 0), (tag, bits[0]), "a BIT STRING without unused bits")
                self.assertEqual(128, len(bits) - 1, "exactly the 1024-bit signature")
                files = {}
                for part, data in [("info", info), ("sig", bits[1:]), ("pub", self.token_public_key(doc["alias"]))]:
                    files[part] = os.path.join(self.tmp, part)
                    with open(files[part], "wb") as f:
                        f.write(data)
                r = openssl("dgst", "-sha1", "-verify", files["pub"], "-signature", files["sig"], files["info"])
                self.assertIn(b"Verified OK", r.stdout)

    def test_gost_token_has_no_inn_and_makes_nothing(self):
        self.add_token()
        doc, _, _ = self.reqgen("-comn", "Test User", "-cmd", "5")
        self.assertEqual({"cmd", "error", "errorStr"}, set(doc))
        self.assertEqual(-701, doc["error"])
        self.assertIn("Error(-3): Create Label for public and private keys.", doc["errorStr"])
        self.assertIn("Error(-1): mainCreatePairKey()", doc["errorStr"])
        self.assertEqual([], self.token_objects())

    def test_failures_leave_no_new_keys(self):
        # (model, arguments, injected faults, error, text in errorStr)
        cases = [
            ("JaCarta Laser", [], "C_GenerateKeyPair=0x5", -702, "Error(-11): pairKeyFillAttrib()"),
            ("JaCarta Laser", [], "createCSR=0x5", -603, "Create CSR: 5"),
            # The token information is read after the pair was made.
            ("JaCarta Laser", [], "C_GetTokenInfo@2=0x30", -3, "Error(-1): get JaCarta serial number."),
            ("Rutoken ECP", [], "C_SignInit=0x5", -605, "C_SignInit"),
            ("Rutoken ECP", [], "C_Sign=0x5", -606, "C_Sign"),
            # Values are checked before the token is touched.
            ("Rutoken ECP", ["-comn", "x" * 65], None, -1303, "of commonName is longer than 64 characters (65)"),
            # An empty common name is a missing one (not "Unknown"); the new pair goes again.
            ("Rutoken ECP", ["-comn", ""], None, -601, "the request has no value for commonName ("),
            ("JaCarta Laser", ["-reqattr", "commonName="], None, -601, "no value for commonName ("),
            ("JaCarta Laser", ["-reqattr", "commonName=\u2028"], None, -1303,
             "of commonName holds a character that changes how it displays (U+2028)"),
            # The folder search fails before anything is made.
            ("Rutoken ECP", [], "C_FindObjects=0x5", -6, "Error(-1): tokenGetLastNdxFolder"),
        ]
        for model, args, faults, error, message in cases:
            with self.subTest(model=model, faults=faults, args=args):
                self.setUp()
                self.add_token(model=model)
                self.import_pair(0, OLD_ID, "rsa1024")
                before = self.token_objects()
                env = {"SOFTTOKEN_FAULTS": faults} if faults else None
                doc, _, _ = self.reqgen("-s", "rsa", *args, env=env)
                self.assertEqual(error, doc["error"])
                self.assertIn(message, doc["errorStr"])
                self.assertEqual(before, self.token_objects())

    def test_issued_certificate_carries_the_token_key(self):
        self.add_token(model="JaCarta Laser")
        doc, _, _ = self.reqgen("-s", "rsa", "-comn", "Test User")
        path, _ = self.request_file(doc)
        cert = os.path.join(self.tmp, "user.pem")
        openssl("x509", "-req", "-inform", "DER", "-in", path, "-CA", pki("ca.pem"), "-CAkey", pki("ca.key"),
                "-engine", "gost", "-days", "30", "-out", cert)
        r = openssl("verify", "-engine", "gost", "-CAfile", pki("ca.pem"), cert)
        self.assertIn(b": OK", r.stdout)
        self.assertEqual(b"subject=CN = Test User\n", openssl("x509", "-in", cert, "-noout", "-subject").stdout)
        key = openssl("x509", "-in", cert, "-noout", "-pubkey").stdout
        self.assertEqual(self.token_public_key(doc["alias"]), key)


if __name__ == "__main__":
    unittest.main()
