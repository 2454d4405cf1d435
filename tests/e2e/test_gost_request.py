"""GOST requests from a request value file on every GOST model, and the whole certificate
lifecycle: request, certificate from the test CA, upload, listing, signing.

Requests are read back with openssl (req -verify, asn1parse) and GnuTLS (certtool); the
extensions are decoded from their DER, not from a display form.
"""
import base64
import os
import re
import unittest

from signing_checks import decrypt, read, unarmour, unzip_one, verify_pkcs7
from tavrin_testlib import (DEFAULT_PIN, TokenTestCase, der_children, der_tlv, openssl, pki, run,
                            upload_text)

# (model, find-slot text, "token" of the answer, signing-tool text, key of the find-slot text)
MODELS = [
    ("JaCarta GOST 2.0", "gost2.0", 1, "СКЗИ «Криптотокен 2 ЭП» в составе изделия «JaCarta ГОСТ»", 2012),
    ("JaCarta GOST", None, 1, "СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»", 2001),
    ("Rutoken ECP", None, 2, "СКЗИ «РУТОКЕН ЭЦП 2.0»", 2001),
    ("ESMART Token", None, 3, "СКЗИ «MS_KEY K» - «АНГАРА»", 2001),
]

# Names by name or cfgKey, in any letter case; title is overridden with -reqattr.
SUBJECT_FILE = """\ufeff# The subject of the request
SNILS = 11223344595
ogrn = 1027700132195
orgINN = 500100732259
emailAddress = ivanov@example.ru
countryName = RU

stateOrProvinceName = 77 г. Москва
localityName = Москва
organizationName = АО «Тест»
organizationalUnitName = Бухгалтерия
commonName = Иванов Иван Иванович
streetAddress = ул. Садовая, д. 12
KPP = 770601001
title = Бухгалтер
firstName = Иван Иванович
LASTNAME = Иванов
INNLE = 7707083893
"""
TITLE = "Главный бухгалтер"

# The subject as openssl asn1parse names its entries, in table order, with the values.
SUBJECT = [
    ("SNILS", "11223344595"), ("OGRN", "1027700132195"), ("INN", "500100732259"),
    ("emailAddress", "ivanov@example.ru"), ("countryName", "RU"), ("stateOrProvinceName", "77 г. Москва"),
    ("localityName", "Москва"), ("organizationName", "АО «Тест»"), ("organizationalUnitName", "Бухгалтерия"),
    ("commonName", "Иванов Иван Иванович"), ("streetAddress", "ул. Садовая, д. 12"),
    ("unstructuredName", "КПП=770601001"), ("title", TITLE), ("givenName", "Иван Иванович"),
    ("surname", "Иванов"), ("1.2.643.100.4", "7707083893"),
]
# The ASN.1 string types of the entries, but for the numeric identifiers (NumericString, or
# UTF8String on ESMART tokens): countryName PrintableString, emailAddress IA5String.
STRING_TYPES = {"countryName": "PRINTABLESTRING", "emailAddress": "IA5STRING"}
NUMERIC_ROWS = {"SNILS", "OGRN", "INN", "OGRNIP", "1.2.643.100.4"}
EXTENDED_KEY_USAGE = ["1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4", "1.2.643.2.2.34.6", "1.2.643.5.1.28.2",
                      "1.2.643.5.1.28.3", "1.2.643.5.1.28.4", "1.2.643.3.6.78.4.5", "1.2.643.3.6.78.4.1",
                      "1.2.643.3.6.0.12"]


def oid_text(content):
    """Dotted text of an OBJECT IDENTIFIER's content bytes."""
    arcs, value = [], 0
    for b in content:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(value)
            value = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def request_extensions(der):
    """{OID text: DER value} of the request's extensionRequest attribute."""
    (_, info, _), _, _ = der_children(der)
    attributes = der_children(info)[3]
    exts = {}
    for _, attribute, _ in der_children(attributes[1]):
        (_, _, oid), (_, values, _) = der_children(attribute)
        if oid_text(oid) != "1.2.840.113549.1.9.14":
            continue
        for _, ext, _ in der_children(der_children(values)[0][1]):
            parts = der_children(ext)
            exts[oid_text(parts[0][2])] = parts[-1][2]
    return exts


def utf8_string(text):
    data = text.encode("utf-8")
    return bytes([0x0C, len(data)]) + data


def subject_entries(test, der):
    """[(name, (ASN.1 type, value))] of a DER request's subject as openssl asn1parse shows it."""
    (_, info_der, _), _, _ = der_children(der)
    path = os.path.join(test.tmp, "subject.der")
    with open(path, "wb") as f:
        f.write(der_children(info_der)[1][1])
    lines = openssl("asn1parse", "-inform", "DER", "-in", path).stdout.decode("utf-8").splitlines()
    prims = [re.search(r"prim: (\S+) +:(.*)$", line).groups() for line in lines if "prim:" in line]
    return [(prims[i][1], prims[i + 1]) for i in range(0, len(prims), 2)]


class GostRequestCase(TokenTestCase):
    """A token of one model; -reqgen runs on it with the subject file in self.tmp."""

    def start(self, model, find_slot):
        self.add_token(model=model)
        self.slot_args = ["-s", find_slot] if find_slot else []
        self.write("subject.txt", SUBJECT_FILE)

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        return path

    def reqgen(self, *args):
        return self.tavrin_json("-reqgen", "-p", DEFAULT_PIN, *self.slot_args, *args)

    def request(self, doc):
        """The answer's DER request, written to req.der, after openssl has verified it."""
        der = base64.b64decode(doc["reqGen"], validate=True)
        path = self.write("req.der", der)
        r = openssl("req", "-engine", "gost", "-verify", "-inform", "DER", "-in", path, "-noout")
        self.assertIn(b"verify OK", r.stderr)
        return path, der


class GostRequestTest(GostRequestCase):

    def test_request_on_every_gost_model(self):
        for model, find_slot, token, tool, gost in MODELS:
            with self.subTest(model=model):
                self.setUp()
                self.start(model, find_slot)
                doc = self.reqgen("-reqfile", "subject.txt", "-reqattr", "title=" + TITLE, "-cmd", "7")
                self.assertEqual({"token", "cmd", "alias", "reqGen", "error", "errorStr"}, set(doc))
                self.assertEqual((token, "7", 0), (doc["token"], doc["cmd"], doc["error"]))
                path, der = self.request(doc)

                # GnuTLS, an independent GOST implementation, decodes the request and checks its
                # signature. It counts GOST R 34.11-94, the digest of 2001 keys, as too weak
                # to verify (even in requests it made itself), so there openssl alone verifies.
                info = run(["certtool", "--crq-info", "--inder", "--infile", path], check=True)
                text = info.stdout.decode("utf-8")
                if gost == 2012:
                    self.assertIn("Self signature: verified", text)
                self.assertIn("Subject Signing Tool(not critical):\n\t\t\t\t" + tool, text)
                self.assertIn("givenName=Иван Иванович", text)

                # The subject: sixteen entries in table order; the identifiers are
                # NumericStrings except on ESMART tokens.
                numeric = "UTF8STRING" if model.startswith("ESMART") else "NUMERICSTRING"
                expected = [(name, (numeric if name in NUMERIC_ROWS else STRING_TYPES.get(name, "UTF8STRING"), value))
                            for name, value in SUBJECT]
                self.assertEqual(expected, subject_entries(self, der))

                exts = request_extensions(der)
                self.assertEqual(["2.5.29.15", "2.5.29.37", "1.2.643.100.111", "1.3.6.1.4.1.311.21.7"], list(exts))
                self.assertEqual(bytes.fromhex("030204f0"), exts["2.5.29.15"])
                self.assertEqual(EXTENDED_KEY_USAGE, [oid_text(c) for _, _, c in der_children(exts["2.5.29.37"])])
                self.assertEqual(utf8_string(tool), exts["1.2.643.100.111"])
                self.assertEqual(bytes.fromhex("300F06072A85030306030C020101020100"), exts["1.3.6.1.4.1.311.21.7"])

                # The pair is on the token under the alias, labelled with the date, INN and KPP.
                label = re.compile(r"\d\d-\d{4}-500100732259-770601001$")
                objects = self.token_objects()
                self.assertEqual(["Private Key", "Public Key"], [kind for kind, _, _ in objects])
                for _, id, key_label in objects:
                    self.assertEqual(doc["alias"], id)
                    self.assertRegex(key_label, label)

    def test_common_name_of_comn_wins_over_reqattr_over_the_file(self):
        self.start("JaCarta GOST 2.0", "gost2.0")
        cases = [
            ([], "Иванов Иван Иванович"),
            (["-reqattr", "commonName=ООО Ромашка"], "ООО Ромашка"),
            (["-comn", "Петров Пётр", "-reqattr", "commonName=ООО Ромашка"], "Петров Пётр"),
        ]
        for args, name in cases:
            with self.subTest(args=args):
                doc = self.reqgen("-reqfile", "subject.txt", *args)
                path, _ = self.request(doc)
                subject = openssl("req", "-inform", "DER", "-in", path, "-noout", "-subject", "-nameopt",
                                  "utf8,sep_comma_plus_space").stdout.decode("utf-8")
                self.assertIn(", CN=" + name + ",", subject)

    def test_values_from_reqattr_alone(self):
        self.start("Rutoken ECP", None)
        args = []
        for name, value in [("SNILS", "11223344595"), ("OGRNIP", "304500116000157"), ("INN", "500100732259"),
                            ("emailAddress", "a@b"), ("countryName", "RU"), ("stateOrProvinceName", "50"),
                            ("localityName", "Коломна"), ("organizationName", "ИП Иванов"),
                            ("organizationalUnitName", "-"), ("commonName", "ИП Иванов"),
                            ("streetAddress", "ул. Ленина, 1"), ("KPP", "500101001"), ("title", "ИП"),
                            ("givenName", "Иван"), ("surname", "Иванов")]:
            args += ["-reqattr", "%s = %s" % (name, value)]
        doc = self.reqgen(*args)
        self.assertEqual(0, doc["error"])
        self.request(doc)


class BadValuesTest(GostRequestCase):
    """Refused values: the JSON error names the row, and the token keeps exactly its objects."""

    def setUp(self):
        super().setUp()
        self.start("JaCarta GOST 2.0", "gost2.0")
        self.import_pair(0, "1_201510121319", "gost2012")
        self.before = self.token_objects()

    def refused(self, args, error, *texts):
        doc = self.reqgen(*args)
        self.assertEqual({"error", "errorStr"}, set(doc))
        self.assertEqual(error, doc["error"])
        for text in texts:
            self.assertIn(text, doc["errorStr"])
        self.assertEqual(self.before, self.token_objects())

    def test_each_kind_of_bad_value(self):
        over_long = "Ж" * 65
        cases = [
            ("SNILS=11223344594", "SNILS", "control number"),
            ("OGRN=1027700132194", "OGRN", "check digit"),
            ("OGRN=304500116000158", "OGRN", "OGRNIP"),
            ("INN=7707083894", "INN", "give it as INNLE"),
            ("INN=7707083893", "INN", "is a legal entity's INN (10 digits): give it as INNLE"),
            ("INNLE=500100732259", "INNLE", "is a person's INN (12 digits): give it as INN"),
            ("INNLE=7707083894", "INNLE", "check digit"),
            ("OGRN=304500116000157", "OGRN", "is an OGRNIP (15 digits): give it as OGRNIP"),
            ("OGRNIP=1027700132195", "OGRNIP", "is an OGRN (13 digits): give it as OGRN"),
            ("OGRNIP=304500116000158", "OGRNIP", "check digit"),
            ("emailAddress=иванов@пример.рф", "emailAddress", "ASCII"),
            # Characters that make a value display as another one.
            ("commonName=\u202eabc", "commonName", "holds a character that changes how it displays (U+202E)"),
            ("organizationName=АО\u2028Тест", "organizationName", "(U+2028)"),
            ("surname=\ufeffИванов", "surname", "(U+FEFF)"),
            ("givenName=Ив\u200bан", "givenName", "(U+200B)"),
            ("title=a\u2067b", "title", "(U+2067)"),
            ("INN=500100732258", "INN", "check digits"),
            ("KPP=7706ab001", "KPP", "capital Latin letters"),
            ("emailAddress=ivanov at example.ru", "emailAddress", "one \"@\""),
            ("countryName=Ru", "countryName", "two capital Latin letters"),
            ("organizationName=" + over_long, "organizationName", "longer than 64 characters (65)"),
            ("localityName=\x01Москва", "localityName", "control character"),
        ]
        for attr, row, what in cases:
            with self.subTest(attr=attr):
                self.refused(["-reqfile", "subject.txt", "-reqattr", attr], -1303,
                             "Error(-1303): the value \"", "\" of " + row + " ", what)

        # Bytes that are not UTF-8 come from a file (the command line takes them too).
        self.write("bad.txt", SUBJECT_FILE.encode("utf-8").replace("Иванов\n".encode("utf-8"), b"\xd0\x98\xd0\n"))
        self.refused(["-reqfile", "bad.txt"], -1303,
                     "the value \"И\\xD0\" of surname is not valid UTF-8")
        # A display-changing character is shown by its bytes, so the message cannot be turned.
        self.refused(["-reqfile", "subject.txt", "-comn", "\u202eabc"], -1303,
                     "the value \"\\xE2\\x80\\xAEabc\" of commonName holds")

    def test_names_and_files_that_are_refused(self):
        self.write("twice.txt", SUBJECT_FILE + "INN = 7707083893\n")
        os.mkfifo(os.path.join(self.tmp, "fifo"))
        cases = [
            (["-reqattr", "nickname=Ваня"], -1302, "-reqattr: no request row is named \"nickname\""),
            (["-reqattr", "middleName=Иванович"], -1302, "-reqattr: middleName cannot be given in a request"),
            (["-reqattr", "INN"], -1302, "-reqattr: \"INN\" is not NAME = VALUE"),
            (["-reqfile", "twice.txt"], -1302, "twice.txt\", line 19: INN is given twice (first on line 4)"),
            (["-reqfile", "no-such.txt"], -1301, "\"no-such.txt\" cannot be read: No such file or directory"),
            # Only a regular file is read: a directory or a pipe is refused at once.
            (["-reqfile", "."], -1301, "\".\" cannot be read: "),
            (["-reqfile", "fifo"], -1301, "\"fifo\" cannot be read: "),
        ]
        for args, error, text in cases:
            with self.subTest(args=args):
                self.refused(args, error, text)

    def test_missing_rows_keep_their_codes_and_are_named(self):
        without = {}
        for row, names in (("INN", {"inn", "orginn"}), ("SNILS", {"snils"})):
            without[row] = self.write(row + ".txt", "".join(
                line + "\n" for line in SUBJECT_FILE.splitlines() if line.split("=")[0].strip().lower() not in names))
        # No INN: the key label cannot be made, nothing is generated.
        self.refused(["-reqfile", without["INN"]], -701, "Error(-3): Create Label for public and private keys.",
                     "the request has no value for INN (give them in -reqfile FILE or with -reqattr NAME=VALUE)")
        # No SNILS: the new pair is destroyed again.
        self.refused(["-reqfile", without["SNILS"]], -601, "the request has no value for SNILS (")
        # Nothing but the common name: every missing row is named, the first one first.
        self.refused(["-comn", "x"], -701, "no value for SNILS, OGRN or OGRNIP, INN, emailAddress, countryName, "
                     "stateOrProvinceName, localityName, organizationName, organizationalUnitName, "
                     "streetAddress, KPP, title, givenName, surname (")

    def test_empty_values_are_missing_values(self):
        self.write("empty-title.txt", SUBJECT_FILE.replace("title = Бухгалтер", "title ="))
        cases = [
            (["-reqfile", "empty-title.txt"], -601, "no value for title ("),
            (["-reqfile", "subject.txt", "-reqattr", "title="], -601, "no value for title ("),
            (["-reqfile", "subject.txt", "-reqattr", "SNILS = "], -601, "no value for SNILS ("),
            # An empty common name is not made "Unknown": it is missing.
            (["-reqfile", "subject.txt", "-reqattr", "commonName="], -601, "no value for commonName ("),
            (["-reqfile", "subject.txt", "-comn", ""], -601, "no value for commonName ("),
            (["-reqfile", "subject.txt", "-comn", " \t"], -601, "no value for commonName ("),
            # The key label needs INN and KPP: nothing is generated.
            (["-reqfile", "subject.txt", "-reqattr", "INN=\t"], -701, "no value for INN ("),
        ]
        for args, error, text in cases:
            with self.subTest(args=args):
                self.refused(args, error, text)

    def test_ogrn_or_ogrnip(self):
        self.refused(["-reqfile", "subject.txt", "-reqattr", "OGRNIP=304500116000157"], -1303,
                     "Error(-1303): OGRN and OGRNIP are both given")
        self.refused(["-reqfile", "subject.txt", "-reqattr", "OGRN="], -601, "no value for OGRN or OGRNIP (")
        # An empty OGRN makes way for an OGRNIP.
        doc = self.reqgen("-reqfile", "subject.txt", "-reqattr", "OGRN=", "-reqattr", "OGRNIP=304500116000157")
        _, der = self.request(doc)
        entries = subject_entries(self, der)
        self.assertNotIn("OGRN", [name for name, _ in entries])
        self.assertEqual([("surname", ("UTF8STRING", "Иванов")), ("OGRNIP", ("NUMERICSTRING", "304500116000157")),
                          ("1.2.643.100.4", ("NUMERICSTRING", "7707083893"))], entries[-3:])

    def test_option_without_its_value_is_a_command_line_error(self):
        for option in ("-reqattr", "-reqfile"):
            with self.subTest(option=option):
                r = self.tavrin("-reqgen", "-p", DEFAULT_PIN, option, "-comn", "x")
                self.assertEqual(1, r.returncode)
                self.assertEqual(b"", r.stdout)
                self.assertIn(("Option %s requires an argument." % option).encode(), r.stderr)
                self.assertEqual(self.before, self.token_objects())


class LifecycleTest(GostRequestCase):
    """Request, certificate from the test CA, upload, listing and signing, on each GOST model."""

    def test_lifecycle_on_every_gost_model(self):
        for model, find_slot, _, _, gost in MODELS:
            with self.subTest(model=model):
                self.setUp()
                self.start(model, find_slot)
                doc = self.reqgen("-reqfile", "subject.txt", "-reqattr", "title=" + TITLE)
                alias = doc["alias"]
                path, _ = self.request(doc)

                cert = os.path.join(self.tmp, "user.pem")
                openssl("x509", "-req", "-engine", "gost", "-inform", "DER", "-in", path, "-CA", pki("ca.pem"),
                        "-CAkey", pki("ca.key"), "-days", "30", "-copy_extensions", "copyall", "-out", cert)
                self.assertEqual(0, self.tavrin_json("-uploadcert", upload_text(cert), "-p", DEFAULT_PIN,
                                                     *self.slot_args)["error"])

                listing = self.tavrin_json("-ljj", *self.slot_args)
                self.assertEqual([alias], listing["arrAlias"])
                subject = listing["arrCertInfo"][0]["Subject"]
                self.assertEqual("500100732259", subject["ИНН"])
                self.assertEqual("7707083893", subject["ИНН ЮЛ"])
                self.assertEqual("11223344595", subject["СНИЛС"])
                self.assertEqual("Иванов Иван Иванович", subject["Общее имя"])
                self.assertEqual(TITLE, subject["Должность"])
                self.assertEqual("Dravolek Mskf Test CA", listing["arrCertInfo"][0]["Issuer"]["Общее имя"])

                document = self.write("R1.xml", "<Invoice number=\"R1\">Вино столовое</Invoice>\n")
                self.write("fsrar.cer", read(pki("recipient.pem")))
                r = self.tavrin("-sign", "R1.xml", "-a", alias, "-p", DEFAULT_PIN, *self.slot_args)
                self.assertEqual(["R1.xml", "R1.xml.sig.zip.enc", "fsrar.cer", "req.der", "subject.txt",
                                  "user.pem"], self.work_files(), r.stderr.decode("utf-8", "replace"))
                sig = unzip_one(self, decrypt(document + ".sig.zip.enc"), "R1.xml.sig")
                p7 = unarmour(self, sig)
                self.assertEqual(read(document), verify_pkcs7(p7))

                # GnuTLS verifies the signature under the CA too; a 2001 key's GOST R 34.11-94
                # digest is one it calls too weak unless told to allow it.
                p7_path = self.write("R1.p7s", p7)
                args = ["certtool", "--p7-verify", "--inder", "--infile", p7_path,
                        "--load-ca-certificate", pki("ca.pem")]
                if gost == 2001:
                    args.append("--verify-allow-broken")
                out = run(args, check=True)
                self.assertIn(b"Signature status: ok", out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main()
