"""The delete command on a real soft token: every key, certificate and data object goes.

What is left on the token is read back with OpenSC's pkcs11-tool, not with our own code.
"""
import os
import unittest

from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TokenTestCase, pki, run
from test_upload import CKO_CERTIFICATE, Pkcs11

CKO_DATA = 0


class DeleteCommand(TokenTestCase):
    def objects_left(self):
        r = run(["pkcs11-tool", "--module", SOFTTOKEN_LIB, "--slot-index", "0", "--login",
                 "--pin", DEFAULT_PIN, "--list-objects"],
                env=dict(os.environ, SOFTTOKEN_CONF=self.conf), check=True)
        return [line for line in r.stdout.decode("utf-8", "replace").splitlines()
                if line.startswith(("Public Key Object", "Private Key Object", "Certificate Object",
                                     "Data object"))]

    def test_every_object_goes_even_with_an_empty_or_shared_id(self):
        self.add_token()
        self.import_pair(0, "1_201510121319", "gost2012")
        self.import_pair(0, "2_201601010000", "rsa1024")
        data = os.path.join(self.tmp, "data.bin")
        with open(data, "wb") as f:
            f.write(b"payload")
        # Two data objects with no ID and two sharing one, which a table keyed only by
        # class and ID would have lost.
        self.import_data(0, "", data)
        self.import_data(0, "", data)
        self.import_data(0, "1_201510121319", data)
        self.import_data(0, "1_201510121319", data)
        self.assertEqual(len(self.objects_left()), 10)

        doc = self.tavrin_json("-d", "-v", "-p", DEFAULT_PIN, "-cmd", "del")
        self.assertEqual((doc["error"], doc["cmd"]), (0, "del"))
        self.assertEqual(doc["errorStr"].count("Destroy Object - ok"), 10, doc["errorStr"])
        self.assertIn("Remove all alias [y/n]: y", doc["errorStr"])
        self.assertEqual(self.objects_left(), [])

    def test_201_objects_of_one_class_all_go(self):
        self.add_token()
        der = open(pki("gost2012.der"), "rb").read()
        p11 = Pkcs11(self.conf)
        try:
            for i in range(201):
                p11.create({"CLASS": CKO_CERTIFICATE, "TOKEN": b"\x01", "ID": b"c%03d" % i, "VALUE": der})
                p11.create({"CLASS": CKO_DATA, "TOKEN": b"\x01", "ID": b"c%03d" % i, "VALUE": b"x"})
        finally:
            p11.close()
        self.assertEqual(len(self.objects_left()), 402)
        doc = self.tavrin_json("-d", "-v", "-p", DEFAULT_PIN)
        self.assertEqual(doc["error"], 0)
        self.assertEqual(self.objects_left(), [])

    def test_failed_search_is_no_success(self):
        self.add_token()
        self.import_pair(0, "1_201510121319", "gost2012")
        # The search of private keys fails (the third call: each search asks until it finds no
        # more): nothing is deleted, and the answer says so.
        doc = self.tavrin_json("-d", "-p", DEFAULT_PIN, env={"SOFTTOKEN_FAULTS": "C_FindObjects@3=0x30"})
        self.assertEqual(doc["error"], -2)
        self.assertIn("Error in function C_FindObjects, code= 0x30 (CKR_DEVICE_ERROR)", doc["errorStr"])
        self.assertEqual(len(self.objects_left()), 3)

    def test_empty_token(self):
        self.add_token()
        doc = self.tavrin_json("-d", "-p", DEFAULT_PIN)
        self.assertEqual(doc["error"], 0)

    def test_failed_destruction_stops_with_minus_two(self):
        self.add_token()
        self.import_pair(0, "1_201510121319", "gost2012")
        doc = self.tavrin_json("-d", "-p", DEFAULT_PIN, env={"SOFTTOKEN_FAULTS": "C_DestroyObject@2=0x82"})
        self.assertEqual(doc["error"], -2)
        self.assertIn("Error in function C_DestroyObject, code= 0x82 (CKR_OBJECT_HANDLE_INVALID)",
                      doc["errorStr"])
        self.assertEqual(len(self.objects_left()), 2)  # the first object went, the rest stay


if __name__ == "__main__":
    unittest.main()
