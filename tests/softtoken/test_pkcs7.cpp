// pkcs7Sign: signatures that openssl verifies against the CA and that carry the signed bytes.
#include "softtoken_test.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

using namespace sttest;

namespace {

// Owns the parsed structure: p7 stays null when the DER does not parse, and the destructor hands
// it to PKCS7_free, which accepts null.
struct P7 {
  PKCS7* p7;
  explicit P7(const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_PKCS7 moves the pointer it is given past what it read, so a copy of the data pointer is
    // passed rather than der.data() itself.
    p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  }
  ~P7() { PKCS7_free(p7); }
};

std::string oidText(const ASN1_OBJECT* o) {
  char buf[80];
  // The final 1 asks for the dotted numeric form, so the result compares directly with the digest
  // strings of the test cases; text longer than 79 characters is cut.
  OBJ_obj2txt(buf, sizeof buf, o, 1);
  return buf;
}

} // namespace

class Pkcs7Test : public TokenTest {
 protected:
  // Signs with the key behind the certificate that has the given id; the module allocates out, and
  // it must go back through freeBuffer.
  Bytes sign(const std::string& id, const Bytes& data, CK_RV expected = CKR_OK) {
    CK_OBJECT_HANDLE cert = findOne(CKO_CERTIFICATE, id);
    CK_BYTE_PTR out = nullptr;
    CK_ULONG len = 0;
    EXPECT_EQ(api->pkcs7Sign(session, const_cast<CK_BYTE_PTR>(data.data()), data.size(), cert, &out, &len, 0,
                             nullptr, 0, 0),
              expected);
    // A refused call leaves out null, so callers that expect an error get an empty result.
    if (!out) return {};
    Bytes sig(out, out + len);
    // The signature is copied into sig before the module's buffer is handed back.
    EXPECT_EQ(api->freeBuffer(out), CKR_OK);
    return sig;
  }

  // openssl smime -verify against the CA; returns the content it yields.
  Bytes verify(const Bytes& sig) {
    writeBytes(dir + "/sig.der", sig);
    std::string out;
    // -binary keeps the CR and LF bytes as they are, so the returned content can be compared byte
    // for byte.
    int rc = run("openssl smime -verify -engine gost -binary -inform DER -in " + quote(dir + "/sig.der") +
                     " -CAfile " + quote(pki("ca.pem")) + " -out " + quote(dir + "/content"),
                 &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
    return readBytes(dir + "/content");
  }
};

TEST_F(Pkcs7Test, SignedDataVerifiesAndCarriesTheContent) {
  const struct {
    const char* pair;
    const char* digest;
  } cases[] = {{"gost2012", "1.2.643.7.1.1.2.2"}, {"gost2001", "1.2.643.2.2.9"}, {"rsa1024", "2.16.840.1.101.3.4.2.1"}};
  // Each pair is imported with its own name as id, which is what sign looks up below.
  for (const auto& c : cases) importPair(c.pair, c.pair);
  open();
  // Binary bytes with zeros and line ends must come back exactly.
  Bytes data = {'<', 'x', '>', '\r', '\n', 0, 1, 2, '\n', 0xFF};
  // 10 mixed bytes followed by 69990 'z' bytes, 70000 in all.
  data.resize(70000, 'z');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pair);
    Bytes sig = sign(c.pair, data);
    EXPECT_EQ(verify(sig), data);
    P7 p7(sig);
    ASSERT_TRUE(p7.p7 && PKCS7_type_is_signed(p7.p7));
    // The content is embedded, which is why verify can return it without a separate content file.
    EXPECT_FALSE(PKCS7_is_detached(p7.p7));
    // Only the signer's certificate is included.
    EXPECT_EQ(sk_X509_num(p7.p7->d.sign->cert), 1);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.p7), 0);
    ASSERT_NE(si, nullptr);
    const ASN1_OBJECT* alg = nullptr;
    X509_ALGOR_get0(&alg, nullptr, nullptr, si->digest_alg);
    EXPECT_EQ(oidText(alg), c.digest);
    for (int nid : {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest})
      EXPECT_NE(PKCS7_get_signed_attribute(si, nid), nullptr) << OBJ_nid2sn(nid);
  }
  // Empty data is signed as well.
  EXPECT_TRUE(verify(sign("gost2012", {})).empty());
}

TEST_F(Pkcs7Test, RefusesWithoutLoginKeyOrCertificate) {
  importPair("gost2012", "pair");
  util("import --slot 0 --pin " + std::string(PIN) + " --id lonely --cert " + quote(pki("gost2001.pem")));
  open(false);
  sign("pair", {'a'}, CKR_USER_NOT_LOGGED_IN);
  // sizeof PIN - 1 leaves out the terminating zero of the PIN array.
  ASSERT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_OK);
  // The id lonely has a certificate but no key behind it.
  sign("lonely", {'a'}, CKR_KEY_HANDLE_INVALID);
  CK_BYTE_PTR out = nullptr;
  CK_ULONG len = 0;
  CK_OBJECT_HANDLE pub = findOne(CKO_PUBLIC_KEY, "pair");
  // A public key handle where a certificate is expected is refused, and out is left untouched.
  EXPECT_EQ(api->pkcs7Sign(session, (CK_BYTE_PTR) "a", 1, pub, &out, &len, 0, nullptr, 0, 0), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(out, nullptr);
  // freeBuffer takes back only what the module handed out.
  unsigned char own[4];
  EXPECT_EQ(api->freeBuffer(own), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(api->freeBuffer(nullptr), CKR_OK);
}
