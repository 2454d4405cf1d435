"""The certificate upload (-uploadcert) on soft tokens holding key pairs of the test PKI.

The objects the upload writes are read back with a small PKCS#11 reader over ctypes, so
that every attribute is seen as the module stores it.
"""
import ctypes
import os
import unittest

from tavrin_testlib import DEFAULT_PIN, SOFTTOKEN_LIB, TokenTestCase, openssl, pki, upload_text

ALIAS = "1_201510121319"
NOT_FOUND = "  Error: corresponding public key not fount on the token."  # its CR LF as the buffer shows them

CKO_CERTIFICATE, CKO_PUBLIC_KEY = 1, 2
CKK_RSA = 0
CKA = {"CLASS": 0x0, "TOKEN": 0x1, "PRIVATE": 0x2, "LABEL": 0x3, "VALUE": 0x11,
       "CERTIFICATE_TYPE": 0x80, "ISSUER": 0x81, "SUBJECT": 0x101, "ID": 0x102,
       "KEY_TYPE": 0x100, "MODULUS": 0x120, "PUBLIC_EXPONENT": 0x122}
CKF_RW_SESSION, CKF_SERIAL_SESSION = 2, 4
CK_UNAVAILABLE = ctypes.c_ulong(-1).value

# Positions in the PKCS#11 2.x function list, after its version.
FN = {"C_Initialize": 0, "C_Finalize": 1, "C_GetSlotList": 4, "C_OpenSession": 12,
      "C_CloseSession": 13, "C_CreateObject": 20, "C_GetAttributeValue": 24,
      "C_FindObjectsInit": 26, "C_FindObjects": 27, "C_FindObjectsFinal": 28}


class CK_ATTRIBUTE(ctypes.Structure):
    _fields_ = [("type", ctypes.c_ulong), ("pValue", ctypes.c_void_p), ("ulValueLen", ctypes.c_ulong)]


def template(attrs):
    """A CK_ATTRIBUTE array for {name: bytes | int} (ints as one CK_ULONG), and the buffers it points to."""
    arr = (CK_ATTRIBUTE * len(attrs))()
    keep = []
    for i, (name, value) in enumerate(attrs.items()):
        data = bytes(ctypes.c_ulong(value)) if isinstance(value, int) else value
        buf = ctypes.create_string_buffer(data, len(data) + 1)
        keep.append(buf)
        arr[i] = CK_ATTRIBUTE(CKA[name], ctypes.addressof(buf), len(data))
    return arr, keep


class Pkcs11:
    """Slot 0 of the soft token through its function list: find, read and create objects."""

    def __init__(self, conf):
        if os.environ.get("TAVRIN_SANITIZED"):
            # The sanitizer build's module needs the sanitizer runtimes loaded before it, which this
            # Python process, not built with them, cannot have; the upload run itself was checked.
            raise unittest.SkipTest("the sanitized module cannot be loaded into this Python process")
        lib = ctypes.CDLL(SOFTTOKEN_LIB)
        flist = ctypes.c_void_p()
        self._check(lib.C_GetFunctionList(ctypes.byref(flist)), "C_GetFunctionList")
        # CK_VERSION (2 bytes) is padded to the pointers' alignment.
        self._ptrs = ctypes.cast(flist.value + ctypes.sizeof(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p))
        # The module reads its configuration when it is initialised.
        old = os.environ.get("SOFTTOKEN_CONF")
        os.environ["SOFTTOKEN_CONF"] = conf
        try:
            self.call("C_Initialize", None)
        finally:
            if old is None:
                del os.environ["SOFTTOKEN_CONF"]
            else:
                os.environ["SOFTTOKEN_CONF"] = old
        slots = (ctypes.c_ulong * 8)()
        count = ctypes.c_ulong(8)
        self.call("C_GetSlotList", ctypes.c_ubyte(1), ctypes.addressof(slots), ctypes.addressof(count))
        self.session = ctypes.c_ulong()
        self.call("C_OpenSession", ctypes.c_ulong(slots[0]), ctypes.c_ulong(CKF_SERIAL_SESSION | CKF_RW_SESSION),
                  None, None, ctypes.addressof(self.session))

    @staticmethod
    def _check(rv, name):
        if rv != 0:
            raise AssertionError("%s failed: 0x%x" % (name, rv))

    def call(self, name, *args, check=True):
        """Calls a function of the list; ctypes values keep their type, all else is a pointer."""
        types = [type(a) if isinstance(a, (ctypes.c_ulong, ctypes.c_ubyte)) else ctypes.c_void_p for a in args]
        rv = ctypes.CFUNCTYPE(ctypes.c_ulong, *types)(self._ptrs[FN[name]])(*args)
        if check:
            self._check(rv, name)
        return rv

    def close(self):
        self.call("C_CloseSession", self.session)
        self.call("C_Finalize", None)

    def find(self, cls):
        arr, keep = template({"CLASS": cls})
        self.call("C_FindObjectsInit", self.session, ctypes.addressof(arr), ctypes.c_ulong(1))
        handles = (ctypes.c_ulong * 64)()
        count = ctypes.c_ulong()
        self.call("C_FindObjects", self.session, ctypes.addressof(handles), ctypes.c_ulong(64),
                  ctypes.addressof(count))
        self.call("C_FindObjectsFinal", self.session)
        return list(handles[:count.value])

    def attr(self, handle, name):
        """The attribute's bytes, or None when the module does not give it."""
        a = CK_ATTRIBUTE(CKA[name], None, 0)
        rv = self.call("C_GetAttributeValue", self.session, ctypes.c_ulong(handle), ctypes.addressof(a),
                       ctypes.c_ulong(1), check=False)
        if rv != 0 or a.ulValueLen == CK_UNAVAILABLE:
            return None
        buf = ctypes.create_string_buffer(a.ulValueLen + 1)
        a.pValue = ctypes.addressof(buf)
        self.call("C_GetAttributeValue", self.session, ctypes.c_ulong(handle), ctypes.addressof(a), ctypes.c_ulong(1))
        return buf.raw[:a.ulValueLen]

    def create(self, attrs):
        arr, keep = template(attrs)
        handle = ctypes.c_ulong()
        self.call("C_CreateObject", self.session, ctypes.addressof(arr), ctypes.c_ulong(len(attrs)),
                  ctypes.addressof(handle))


def der_of(pem_path):
    return openssl("x509", "-in", pem_path, "-outform", "DER").stdout


class UploadCase(TokenTestCase):
    def setUp(self):
        super().setUp()
        self.slot = self.add_token()

    def upload(self, text):
        return self.tavrin_json("-p", DEFAULT_PIN, "-uploadcert", text)

    def certificates(self):
        """{attribute: bytes} of every certificate object, in search order."""
        p11 = Pkcs11(self.conf)
        try:
            return [{name: p11.attr(h, name) for name in
                     ("ID", "LABEL", "VALUE", "TOKEN", "PRIVATE", "CERTIFICATE_TYPE", "SUBJECT", "ISSUER")}
                    for h in p11.find(CKO_CERTIFICATE)]
        finally:
            p11.close()

    def assert_refused(self, doc, code, message):
        self.assertEqual(doc["error"], code, doc)
        self.assertIn(message, doc["errorStr"])

    def second_certificate(self, key="gost2012.key", subject="/CN=Second for the same key"):
        """Another certificate for a PKI key, issued by the test CA, with its own validity."""
        csr = os.path.join(self.tmp, "second.csr")
        pem = os.path.join(self.tmp, "second.pem")
        openssl("req", "-engine", "gost", "-new", "-key", pki(key), "-subj", subject,
                "-out", csr)
        openssl("x509", "-engine", "gost", "-req", "-in", csr, "-CA", pki("ca.pem"), "-CAkey", pki("ca.key"),
                "-set_serial", "0x4D0F01", "-days", "30", "-out", pem)
        return pem


class UploadTest(UploadCase):
    def test_writes_certificate_beside_its_key_pair(self):
        self.import_key(self.slot, ALIAS, pki("gost2012.key"))
        self.assertEqual(self.upload(upload_text(pki("gost2012.pem")))["error"], 0)
        [cert] = self.certificates()
        self.assertEqual(cert, {
            "ID": ALIAS.encode(), "LABEL": b"Certificate", "VALUE": der_of(pki("gost2012.pem")),
            "TOKEN": b"\x01", "PRIVATE": b"\x00", "CERTIFICATE_TYPE": bytes(ctypes.c_ulong(0)),
            "SUBJECT": b"Subject\0", "ISSUER": b"Issuer\0"})
        doc = self.tavrin_json("-ljj")
        self.assertEqual(doc["arrAlias"], [ALIAS])

    def test_refusals_leave_the_token_unchanged(self):
        self.import_key(self.slot, ALIAS, pki("gost2012.key"))
        self.assertEqual(self.upload(upload_text(pki("gost2012.pem")))["error"], 0)
        before = self.certificates()
        half = ",".join(upload_text(pki("gost2012.pem")).split(",")[:5])
        cases = [
            ("same certificate", upload_text(pki("gost2012.pem")), -3, "certificate already exist on the token"),
            ("another certificate for the key", upload_text(self.second_certificate()), -7,
             "Similar certificate already exist on the token"),
            ("key on no public key", upload_text(pki("gost2001.pem")), -5, NOT_FOUND),
            ("not Base64", "this is not a certificate", -9, "Error(-9): the certificate text is not Base64."),
            ("Base64 of no certificate", "QUJD", -2, "getCertInfo -1"),
            ("cut certificate", half, -2, "Error getCertificateInfo"),
        ]
        for name, text, code, message in cases:
            with self.subTest(name):
                self.assert_refused(self.upload(text), code, message)
                self.assertEqual(self.certificates(), before)

    def test_every_layout_of_the_base64_text(self):
        # One line (as "reqGen" gives a request), PEM lines joined by commas or line breaks,
        # lines of 76 characters: the same DER reaches the token. The certificate is an RSA-2048
        # one, found by its whole modulus, with a name long enough for a line beyond 1024 characters.
        pem = self.second_certificate("rsa2048.key", "/CN=Long name" + "".join("/OU=%02d%s" % (i, "x" * 60)
                                                                              for i in range(12)))
        body = "".join(upload_text(pem).split(","))
        layouts = [("one line of %d characters" % len(body), body),
                   ("64-character lines joined by commas", upload_text(pem)),
                   ("76-character lines joined by CR LF",
                    "\r\n".join(body[i:i + 76] for i in range(0, len(body), 76)))]
        self.assertGreater(len(body), 1024)
        for name, text in layouts:
            with self.subTest(name):
                self.import_key(self.slot, ALIAS, pki("rsa2048.key"))
                try:
                    self.assertEqual(self.upload(text)["error"], 0)
                    self.assertEqual([c["VALUE"] for c in self.certificates()], [der_of(pem)])
                finally:  # also when the read-back is skipped: the next layout starts on an empty token
                    self.tavrin_json("-p", DEFAULT_PIN, "-d")

    def test_verbose_report_reaches_error_str_as_utf8(self):
        # The report the upload logs under -v is made in UTF-8 for the JSON answer, whatever
        # -co asks (on the console it would be CP866).
        self.import_key(self.slot, ALIAS, pki("cyrillic_utf8.key"))
        for args in (["-v"], ["-v", "-co=cp866"]):
            with self.subTest(args=args):
                doc = self.tavrin_json("-p", DEFAULT_PIN, *args, "-uploadcert", upload_text(pki("cyrillic_utf8.pem")))
                self.assertIn("Общее имя=Иванов Иван Иванович", doc["errorStr"])
                self.tavrin_json("-p", DEFAULT_PIN, "-d")
                self.import_key(self.slot, ALIAS, pki("cyrillic_utf8.key"))

    def test_key_families(self):
        # RSA keys are matched through their whole modulus, whatever its size.
        for name, code in (("gost2001", 0), ("rsa1024", 0), ("rsa2048", 0)):
            with self.subTest(name):
                self.import_key(self.slot, "id_" + name, pki(name + ".key"))
                self.assertEqual(self.upload(upload_text(pki(name + ".pem")))["error"], code)
                ids = [c["ID"] for c in self.certificates() if c["VALUE"] == der_of(pki(name + ".pem"))]
                self.assertEqual(ids, [("id_" + name).encode()] if code == 0 else [])

    def test_first_of_equal_public_keys_gives_the_id(self):
        self.import_key(self.slot, "A_first", pki("gost2012.key"))
        self.import_key(self.slot, "B_second", pki("gost2012.key"))
        self.assertEqual(self.upload(upload_text(pki("gost2012.pem")))["error"], 0)
        self.assertEqual([c["ID"] for c in self.certificates()], [b"A_first"])

    def test_public_key_with_empty_value_never_matches(self):
        # An empty modulus ahead of the real key must not take the certificate.
        p11 = Pkcs11(self.conf)
        try:
            p11.create({"CLASS": CKO_PUBLIC_KEY, "KEY_TYPE": CKK_RSA, "TOKEN": b"\x01", "ID": b"0_empty",
                        "MODULUS": b"", "PUBLIC_EXPONENT": b"\x01\x00\x01"})
        finally:
            p11.close()
        self.assert_refused(self.upload(upload_text(pki("gost2012.pem"))), -5, NOT_FOUND)
        self.import_key(self.slot, ALIAS, pki("gost2012.key"))
        self.assertEqual(self.upload(upload_text(pki("gost2012.pem")))["error"], 0)
        self.assertEqual([c["ID"] for c in self.certificates()], [ALIAS.encode()])

    def test_lone_public_key_takes_no_certificate(self):
        # What a killed request can leave: the public key without its private key. A
        # certificate beside it would make an alias that cannot sign.
        modulus = openssl("x509", "-in", pki("rsa1024.pem"), "-noout", "-modulus").stdout.decode().strip()
        p11 = Pkcs11(self.conf)
        try:
            p11.create({"CLASS": CKO_PUBLIC_KEY, "KEY_TYPE": CKK_RSA, "TOKEN": b"\x01", "ID": b"1_lone",
                        "MODULUS": bytes.fromhex(modulus.split("=", 1)[1]), "PUBLIC_EXPONENT": b"\x01\x00\x01"})
        finally:
            p11.close()
        self.assert_refused(self.upload(upload_text(pki("rsa1024.pem"))), -4,
                            "Error: the key pair 1_lone has no private key on the token.")
        self.assertEqual(self.certificates(), [])
        # With its private key beside it, the pair takes the certificate.
        self.import_key(self.slot, "1_lone", pki("rsa1024.key"))
        self.assertEqual(self.upload(upload_text(pki("rsa1024.pem")))["error"], 0)

    def test_certificate_that_does_not_decode_ends_only_the_duplicate_check(self):
        p11 = Pkcs11(self.conf)
        try:
            p11.create({"CLASS": CKO_CERTIFICATE, "TOKEN": b"\x01", "ID": b"broken", "VALUE": b"not DER"})
        finally:
            p11.close()
        self.import_key(self.slot, ALIAS, pki("gost2012.key"))
        doc = self.upload(upload_text(pki("gost2012.pem")))
        self.assertEqual(doc["error"], 0, doc)
        self.assertIn("getCertInfo -1", doc["errorStr"])
        self.assertEqual(sorted(c["ID"] for c in self.certificates()), [ALIAS.encode(), b"broken"])

    def test_key_pair_ids_are_carried_as_bytes(self):
        # The certificate gets the key pair's CKA_ID whole: long, or with zero bytes inside.
        for name, id in (("127 bytes", b"7" * 127), ("128 bytes", b"8" * 128), ("300 bytes", b"3" * 300),
                         ("zero byte inside", b"AB\0CD"), ("20-byte key hash", bytes(range(20)))):
            with self.subTest(name):
                self.util("import", "--slot", str(self.slot), "--pin", DEFAULT_PIN, "--id", "hex:" + id.hex(),
                          "--key", pki("gost2012.key"))
                try:
                    doc = self.upload(upload_text(pki("gost2012.pem")))
                    self.assertEqual(doc["error"], 0, doc)
                    self.assertEqual([c["ID"] for c in self.certificates()], [id])
                finally:
                    # The next case starts from an empty token, also after a failed or skipped one.
                    self.assertEqual(self.tavrin_json("-p", DEFAULT_PIN, "-d")["error"], 0)
                self.assertEqual(self.certificates(), [])


if __name__ == "__main__":
    unittest.main()
