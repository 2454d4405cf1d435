// createCSR: requests that openssl verifies, with the subject and extensions asked for.
#include "softtoken_test.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace sttest;

class CsrTest : public TokenTest {
 protected:
  // Subject and extension lists are flat name/value pairs: each string becomes a CK_CHAR_PTR into
  // the caller's vector, and the count passed is the number of strings, so an odd subject count
  // reaches createCSR unchanged. Whenever the module hands back a buffer, the request is written
  // to req.der and released with the module's own freeBuffer. The status is returned, not
  // asserted, so tests can expect refusals too.
  CK_RV request(CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv, std::vector<std::string> subject,
                std::vector<std::string> exts, bool withExtensions = true) {
    // These pointers borrow c_str() from the strings in subject and exts, which live until this
    // method returns, so they stay valid for the whole createCSR call.
    std::vector<CK_CHAR_PTR> s, e;
    for (auto& t : subject) s.push_back((CK_CHAR_PTR)t.c_str());
    for (auto& t : exts) e.push_back((CK_CHAR_PTR)t.c_str());
    CK_BYTE_PTR out = nullptr;
    CK_ULONG len = 0;
    // With withExtensions false, the extension list is a null pointer with count 0 rather than an
    // empty array. This is the form in which a caller asks for no extensions.
    CK_RV rv = api->createCSR(session, pub, s.data(), s.size(), &out, &len, priv, nullptr, 0,
                              withExtensions ? e.data() : nullptr, withExtensions ? e.size() : 0);
    // req.der is overwritten on every call that yields a buffer, so verify() and extensionValue
    // always read the latest request.
    if (out) {
      writeBytes(dir + "/req.der", Bytes(out, out + len));
      EXPECT_EQ(api->freeBuffer(out), CKR_OK);
    }
    return rv;
  }

  // openssl req -verify; returns the request's text form.
  std::string verify() {
    std::string out;
    // The gost engine lets openssl check GOST signatures. The utf8 name option prints Cyrillic as
    // UTF-8 and joins fields with ", ", and the find() calls in the tests rely on that text. Both
    // the exit status and the "verify OK" line must hold.
    EXPECT_EQ(run("openssl req -engine gost -inform DER -in " + quote(dir + "/req.der") + " -verify -noout -text "
                  "-nameopt utf8,sep_comma_plus_space",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    return out;
  }
};

TEST_F(CsrTest, RequestCarriesSubjectAndExtensions) {
  importPair("gost2012", "1_201510121319");
  open();
  CK_OBJECT_HANDLE pub = findOne(CKO_PUBLIC_KEY, "1_201510121319");
  // Pairs of OID and value. A "NUMERICSTRING:" prefix asks for that string type, and the other
  // values take the types checked with asn1parse below, such as UTF8String for the locality.
  std::vector<std::string> subject = {
      "1.2.643.100.3", "NUMERICSTRING:27490531692", "1.2.643.3.131.1.1", "NUMERICSTRING:770641582949",
      "1.2.840.113549.1.9.1", "user@example.org", "2.5.4.6", "RU", "2.5.4.7", "Москва",
      "2.5.4.3", "АО Тест", "1.2.840.113549.1.9.2", "КПП=123456789"};
  // Extension name or OID, then its value in openssl's config syntax: "DER:" gives raw bytes and
  // "ASN1:" gives a generated value.
  std::vector<std::string> exts = {
      "keyUsage", "DER:030204f0",
      "extendedKeyUsage", "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4,1.2.643.3.6.0.12",
      "1.2.643.100.111", "ASN1:FORMAT:UTF8,UTF8:СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»",
      "1.3.6.1.4.1.311.21.7", "DER:300F06072A85030306030C020101020100"};
  // Private handle 0: the key is found through the public key's ID.
  ASSERT_EQ(request(pub, 0, subject, exts), CKR_OK);
  std::string text = verify();
  // These are openssl's display forms of the subject attributes and extensions requested above,
  // for example SNILS= for 1.2.643.100.3.
  for (const char* expected : {"SNILS=27490531692", "INN=770641582949", "C=RU", "L=Москва", "CN=АО Тест",
                               "unstructuredName=КПП=123456789", "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment",
                               "TLS Web Client Authentication, E-mail Protection, 1.2.643.3.6.0.12",
                               "СКЗИ «Криптотокен» в составе изделия «JaCarta ГОСТ»", "1.3.6.1.4.1.311.21.7"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  std::string asn1;
  // The text form does not show string types, so the raw DER is dumped to check the tag chosen for
  // each subject value.
  ASSERT_EQ(run("openssl asn1parse -inform DER -in " + quote(dir + "/req.der"), &asn1), 0);
  EXPECT_NE(asn1.find("NUMERICSTRING     :27490531692"), std::string::npos) << asn1;
  // countryName and emailAddress take their standard types (RFC 5280, PKCS #9).
  EXPECT_NE(asn1.find("PRINTABLESTRING   :RU"), std::string::npos) << asn1;
  EXPECT_NE(asn1.find("IA5STRING         :user@example.org"), std::string::npos) << asn1;
  EXPECT_NE(asn1.find("UTF8STRING        :Москва"), std::string::npos) << asn1;
}

namespace {

// The DER value of the request's extension `oid`; empty when it has none.
Bytes extensionValue(const Bytes& der, const char* oid) {
  // d2i_X509_REQ advances p, so a copy of the data pointer is used and der itself is untouched. A
  // buffer that does not parse gives an empty result.
  const unsigned char* p = der.data();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  Bytes value;
  if (!req) return value;
  // A request without extensions gives a null stack, and sk_X509_EXTENSION_num then returns -1, so
  // the loop does not run and the result stays empty.
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  // The 1 makes OBJ_txt2obj accept only dotted numeric OIDs, not names.
  ASN1_OBJECT* wanted = OBJ_txt2obj(oid, 1);
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
    // The loop does not stop at a match, so if the OID occurs twice the last occurrence is
    // returned.
    if (OBJ_cmp(X509_EXTENSION_get_object(ext), wanted) != 0) continue;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    // The extension's OCTET STRING holds the DER encoding of the value, so a UTF8String value
    // starts with its tag 0x0C.
    value.assign(data->data, data->data + data->length);
  }
  ASN1_OBJECT_free(wanted);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_free(req);
  return value;
}

} // namespace

// Each syntax for a UTF8String extension value gives the text's own UTF-8 bytes, read back
// by decoding the extension (a display form could hide a second encoding).
TEST_F(CsrTest, Utf8StringExtensionValuesKeepTheirBytes) {
  importPair("gost2012", "u");
  open();
  CK_OBJECT_HANDLE pub = findOne(CKO_PUBLIC_KEY, "u");
  const std::string tool = "СКЗИ «РУТОКЕН ЭЦП 2.0»";
  // The expected encoding is tag 0x0C, a single length byte, then the raw UTF-8 text. The text is
  // 38 bytes here, so the length fits the one-byte short form.
  Bytes expected = {0x0C, static_cast<unsigned char>(tool.size())};
  expected.insert(expected.end(), tool.begin(), tool.end());
  // Each syntax gets its own request, and the check runs right after it because the next request
  // overwrites req.der.
  for (const char* form : {"ASN1:UTF8String:", "ASN1:UTF8:", "ASN1:FORMAT:UTF8,UTF8:"}) {
    ASSERT_EQ(request(pub, 0, {"2.5.4.3", "x"}, {"1.2.643.100.111", form + tool}), CKR_OK) << form;
    verify();
    EXPECT_EQ(extensionValue(readBytes(dir + "/req.der"), "1.2.643.100.111"), expected) << form;
  }
}

TEST_F(CsrTest, GeneratedPairsGiveVerifiableRequests) {
  open();
  CK_BBOOL yes = CK_TRUE;
  CK_ULONG bits = 1024;
  CK_ATTRIBUTE rsaPub[] = {{CKA_TOKEN, &yes, 1}, {CKA_ID, (void*)"r", 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
  CK_ATTRIBUTE rsaPriv[] = {{CKA_TOKEN, &yes, 1}, {CKA_ID, (void*)"r", 1}};
  CK_MECHANISM rsaGen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub, priv;
  ASSERT_EQ(f->C_GenerateKeyPair(session, &rsaGen, rsaPub, 3, rsaPriv, 2, &pub, &priv), CKR_OK);
  // As for an RSA token: the common name only, no extensions.
  ASSERT_EQ(request(pub, priv, {"2.5.4.3", "Unknown"}, {}, false), CKR_OK);
  std::string text = verify();
  EXPECT_NE(text.find("CN=Unknown"), std::string::npos) << text;
  std::string asn1;
  ASSERT_EQ(run("openssl asn1parse -inform DER -in " + quote(dir + "/req.der"), &asn1), 0);
  EXPECT_EQ(asn1.find("Extension Request"), std::string::npos) << asn1;

  const unsigned char paramSet[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
  const unsigned char digest94[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
  CK_ATTRIBUTE gostPub[] = {{CKA_TOKEN, &yes, 1}, {CKA_ID, (void*)"g", 1},
                            {CKA_GOSTR3410_PARAMS, (void*)paramSet, sizeof paramSet},
                            {CKA_GOSTR3411_PARAMS, (void*)digest94, sizeof digest94}};
  CK_ATTRIBUTE gostPriv[] = {{CKA_TOKEN, &yes, 1}, {CKA_ID, (void*)"g", 1}};
  CK_MECHANISM gostGen = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  // The public template has four attributes and the private one two. The counts passed must match
  // the arrays.
  ASSERT_EQ(f->C_GenerateKeyPair(session, &gostGen, gostPub, 4, gostPriv, 2, &pub, &priv), CKR_OK);
  // Private handle 0 again, so the private key is located through the shared CKA_ID "g".
  ASSERT_EQ(request(pub, 0, {"2.5.4.3", "Иванов"}, {}, false), CKR_OK);
  text = verify();
  // openssl names the key algorithm of this generated pair in the text form.
  EXPECT_NE(text.find("GOST R 34.10-2001"), std::string::npos) << text;
}

TEST_F(CsrTest, RefusesMalformedTexts) {
  importPair("gost2012", "p");
  open();
  CK_OBJECT_HANDLE pub = findOne(CKO_PUBLIC_KEY, "p");
  const struct {
    const char* what;
    std::vector<std::string> subject, exts;
    CK_RV rv;
  } cases[] = {
      {"odd subject count", {"2.5.4.3"}, {}, CKR_ARGUMENTS_BAD},
      {"letters in a NumericString", {"1.2.643.100.3", "NUMERICSTRING:12a"}, {}, CKR_ARGUMENTS_BAD},
      {"not an OID", {"no.such", "x"}, {}, CKR_ARGUMENTS_BAD},
      {"a country a PrintableString cannot hold", {"2.5.4.6", "Р*"}, {}, CKR_ARGUMENTS_BAD},
      {"an e-mail address an IA5String cannot hold", {"1.2.840.113549.1.9.1", "иван@пример.рф"}, {}, CKR_ARGUMENTS_BAD},
      {"unknown extension", {"2.5.4.3", "x"}, {"noSuchExtension", "DER:05"}, CKR_ARGUMENTS_BAD},
  };
  // Each template is well formed apart from the one flaw named in what, so the status shows which
  // check refused it.
  for (const auto& c : cases) EXPECT_EQ(request(pub, 0, c.subject, c.exts), c.rv) << c.what;
  // A certificate handle where a public key is expected is refused as an invalid key handle.
  EXPECT_EQ(request(findOne(CKO_CERTIFICATE, "p"), 0, {"2.5.4.3", "x"}, {}), CKR_KEY_HANDLE_INVALID);
  // Logging out comes last because every earlier request needs the user session.
  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  EXPECT_EQ(request(pub, 0, {"2.5.4.3", "x"}, {}), CKR_USER_NOT_LOGGED_IN);
}
