"""A host that calls the soft token while the process exits: OpenSSL's pkcs11 engine (libp11)
closes its sessions from an exit handler, after the module's static objects are gone."""
import os
import re
import unittest

from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, UNDER_WINE, TokenTestCase, run


def engines_dir():
    out = run(["openssl", "version", "-e"]).stdout.decode()
    m = re.search(r'ENGINESDIR: "([^"]*)"', out)
    return m.group(1) if m else ""


PKCS11_ENGINE = os.path.join(engines_dir(), "pkcs11.so")


@unittest.skipIf(UNDER_WINE or not os.path.exists(PKCS11_ENGINE), "needs libengine-pkcs11-openssl")
# openssl is not built with the sanitizers, so it cannot load the sanitized module.
@unittest.skipIf(os.environ.get("TAVRIN_SANITIZED") == "1", "openssl cannot load the sanitized module")
class OpenSslEngineTest(TokenTestCase):

    def test_openssl_exits_cleanly_on_a_token_with_gost_keys(self):
        slot = self.add_token()
        self.import_pair(slot, "A1", "gost2012")
        cnf = os.path.join(self.tmp, "openssl.cnf")
        with open(cnf, "w") as f:
            f.write("openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n"
                    "[pkcs11]\nengine_id = pkcs11\ndynamic_path = %s\nMODULE_PATH = %s\ninit = 0\n"
                    % (PKCS11_ENGINE, SOFTTOKEN_LIB))
        env = dict(os.environ, SOFTTOKEN_CONF=self.conf, OPENSSL_CONF=cnf)
        # libp11 knows no GOST key: the key is not found, and openssl reports it and exits
        # (the module's sessions are closed from libp11's exit handler).
        r = run(["openssl", "pkey", "-engine", "pkcs11", "-inform", "engine",
                 "-in", "pkcs11:id=%41%31;type=private;pin-value=" + DEFAULT_PIN, "-pubout"], env=env)
        self.assertEqual(1, r.returncode, r.stderr)
        self.assertIn(b"failed loading private key", r.stderr)

if __name__ == "__main__":
    unittest.main()
