// Key-pair generation and signing, checked with OpenSSL.
#include "softtoken_test.h"

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>

using namespace sttest;

namespace {

// Parameter values given to key generation and compared byte for byte with the attributes the
// token reports.
const Bytes CRYPTO_PRO_A = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
const Bytes GOST3411_2012 = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
const Bytes GOST3411_94 = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};

// The gost engine is loaded once, through the static initializer, and made the default for all
// methods so GOST certificate keys parse and verify. The result is null if the file cannot be
// opened or read as PEM. The caller frees the returned key.
EVP_PKEY* certificateKey(const std::string& pem) {
  static ENGINE* gost = [] {
    ENGINE* e = ENGINE_by_id("gost");
    if (e) ENGINE_set_default(e, ENGINE_METHOD_ALL);
    return e;
  }();
  EXPECT_NE(gost, nullptr);
  FILE* fp = std::fopen(pem.c_str(), "r");
  X509* x = fp ? PEM_read_X509(fp, nullptr, nullptr, nullptr) : nullptr;
  if (fp) std::fclose(fp);
  EVP_PKEY* k = x ? X509_get_pubkey(x) : nullptr;
  X509_free(x);
  return k;
}

// The verification is raw, with no hashing: tbs must already be a full DigestInfo for RSA, where
// PKCS#1 v1.5 padding is set, or a 32-byte digest for GOST. The && chain stops at the first
// failing step, and the context is freed on every path.
bool verifies(EVP_PKEY* key, const Bytes& tbs, const Bytes& sig, bool rsa) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = ctx && EVP_PKEY_verify_init(ctx) > 0 &&
            (!rsa || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0) &&
            EVP_PKEY_verify(ctx, sig.data(), sig.size(), tbs.data(), tbs.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

} // namespace

class KeysTest : public TokenTest {
 protected:
  // C_Sign with the null-buffer length query, then a buffer too small, then the real call.
  Bytes sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data, CK_ULONG expected) {
    CK_MECHANISM mech = {type, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(session, &mech, key), CKR_OK);
    EXPECT_EQ(f->C_SignInit(session, &mech, key), CKR_OPERATION_ACTIVE);
    CK_ULONG len = 0;
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, expected);
    Bytes sig(len);
    CK_ULONG small = len - 1;
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), sig.data(), &small), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, expected);
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), sig.data(), &len), CKR_OK);
    sig.resize(len);
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), sig.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
    return sig;
  }

  // The public template has 7 attributes and the private one 8. Both counts are hard-coded to the
  // arrays, and both keys share id, label and the parameter set.
  void generateGost(const std::string& id, const Bytes& digestParams, CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv) {
    CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::string label = "10-2015-770641582949-123456789";
    CK_ATTRIBUTE pubT[] = {{CKA_CLASS, &pubClass, sizeof pubClass},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_LABEL, (void*)label.data(), label.size()},
                           {CKA_ID, (void*)id.data(), id.size()},
                           {CKA_GOSTR3410_PARAMS, (void*)CRYPTO_PRO_A.data(), CRYPTO_PRO_A.size()},
                           {CKA_PRIVATE, &no, 1},
                           {CKA_GOSTR3411_PARAMS, (void*)digestParams.data(), digestParams.size()}};
    CK_ATTRIBUTE privT[] = {{CKA_CLASS, &privClass, sizeof privClass},
                            {CKA_TOKEN, &yes, 1},
                            {CKA_LABEL, (void*)label.data(), label.size()},
                            {CKA_ID, (void*)id.data(), id.size()},
                            {CKA_GOSTR3410_PARAMS, (void*)CRYPTO_PRO_A.data(), CRYPTO_PRO_A.size()},
                            {CKA_SIGN, &yes, 1},
                            {CKA_PRIVATE, &yes, 1},
                            {CKA_DERIVE, &no, 1}};
    CK_MECHANISM mech = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    ASSERT_EQ(f->C_GenerateKeyPair(session, &mech, pubT, 7, privT, 8, &pub, &priv), CKR_OK);
  }
};

TEST_F(KeysTest, GostPairsOfBothGenerationsSignDigests) {
  open();
  // Two pairs that differ only in digest parameters, with IDs "1_201510121319" and
  // "2_201510121319".
  for (const Bytes* digest : {&GOST3411_2012, &GOST3411_94}) {
    std::string id = digest == &GOST3411_2012 ? "1_201510121319" : "2_201510121319";
    CK_OBJECT_HANDLE pub, priv;
    generateGost(id, *digest, pub, priv);
    EXPECT_EQ(attribute(pub, CKA_VALUE).size(), 64u);
    EXPECT_EQ(attribute(pub, CKA_GOSTR3410_PARAMS), CRYPTO_PRO_A);
    EXPECT_EQ(attribute(pub, CKA_GOSTR3411_PARAMS), *digest);
    EXPECT_EQ(attribute(priv, CKA_ID), Bytes(id.begin(), id.end()));
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE t = {CKA_KEY_TYPE, &type, sizeof type};
    EXPECT_EQ(f->C_GetAttributeValue(session, pub, &t, 1), CKR_OK);
    EXPECT_EQ(type, CKK_GOSTR3410);
    // A 32-byte value under CKM_GOSTR3410 yields a 64-byte signature, the same size as the public
    // CKA_VALUE.
    Bytes sig = sign(CKM_GOSTR3410, priv, Bytes(32, 0x5A), 64);
    EXPECT_EQ(sig.size(), 64u);
  }
  // The pairs are token objects: a later process finds and uses them.
  finalize();
  open();
  // After finalize and a new open, the key is found again only by class and ID, which shows it was
  // stored as a token object.
  CK_OBJECT_HANDLE priv = findOne(CKO_PRIVATE_KEY, "2_201510121319");
  sign(CKM_GOSTR3410, priv, Bytes(32, 1), 64);
}

TEST_F(KeysTest, ImportedKeysSignWhatTheirCertificatesVerify) {
  importPair("rsa1024", "r");
  importPair("gost2012", "g");
  open();
  // CKM_RSA_PKCS over a SHA-1 DigestInfo, as the program's software request path sends it.
  Bytes info = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  // The 15-byte prefix plus 20 bytes of 0xAB gives 35 bytes, the full input that verifies() checks
  // raw under PKCS#1 padding. A 1024-bit key gives 128-byte signatures.
  info.resize(info.size() + 20, 0xAB);
  Bytes sig = sign(CKM_RSA_PKCS, findOne(CKO_PRIVATE_KEY, "r"), info, 128);
  EVP_PKEY* rsa = certificateKey(pki("rsa1024.pem"));
  EXPECT_TRUE(verifies(rsa, info, sig, true));
  EVP_PKEY_free(rsa);

  Bytes digest(32);
  // The digest bytes are i*7 modulo 256, so for example index 37 gives 259, which wraps to 3.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<unsigned char>(i * 7);
  sig = sign(CKM_GOSTR3410, findOne(CKO_PRIVATE_KEY, "g"), digest, 64);
  EVP_PKEY* gost = certificateKey(pki("gost2012.pem"));
  // rsa is false, so no padding is set and the 32 bytes are verified directly against the
  // certificate's GOST key.
  EXPECT_TRUE(verifies(gost, digest, sig, false));
  EVP_PKEY_free(gost);
}

TEST_F(KeysTest, RsaPairFromModulusBits) {
  open();
  CK_BBOOL yes = CK_TRUE;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_ULONG bits = 1024;
  CK_ATTRIBUTE pubT[] = {{CKA_TOKEN, &yes, 1}, {CKA_KEY_TYPE, &rsa, sizeof rsa}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
  CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &yes, 1}, {CKA_KEY_TYPE, &rsa, sizeof rsa}, {CKA_SIGN, &yes, 1}};
  CK_MECHANISM mech = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub, priv;
  ASSERT_EQ(f->C_GenerateKeyPair(session, &mech, pubT, 3, privT, 3, &pub, &priv), CKR_OK);
  // 1024 bits gives a 128-byte modulus. The exponent {1,0,1} is 65537.
  EXPECT_EQ(attribute(pub, CKA_MODULUS).size(), 128u);
  EXPECT_EQ(attribute(pub, CKA_PUBLIC_EXPONENT), Bytes({1, 0, 1}));
  EXPECT_EQ(sign(CKM_RSA_PKCS, priv, Bytes(35, 1), 128).size(), 128u);

  // With the count 2, CKA_MODULUS_BITS falls outside the template, leaving the key size
  // unspecified.
  EXPECT_EQ(f->C_GenerateKeyPair(session, &mech, pubT, 2, privT, 3, &pub, &priv), CKR_TEMPLATE_INCOMPLETE);
  CK_MECHANISM ec = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  EXPECT_EQ(f->C_GenerateKeyPair(session, &ec, pubT, 3, privT, 3, &pub, &priv), CKR_MECHANISM_INVALID);
}

// Each refusal picks a different check: a mechanism not offered for signing, an RSA mechanism on a
// GOST key, a public key for signing, and a handle that names no object.
TEST_F(KeysTest, RefusalsFollowTheStandard) {
  importPair("gost2001", "g");
  open();
  CK_OBJECT_HANDLE priv = findOne(CKO_PRIVATE_KEY, "g");
  CK_OBJECT_HANDLE pub = findOne(CKO_PUBLIC_KEY, "g");
  CK_MECHANISM sha = {CKM_SHA256_RSA_PKCS, nullptr, 0}, rsa = {CKM_RSA_PKCS, nullptr, 0},
               gost = {CKM_GOSTR3410, nullptr, 0};
  EXPECT_EQ(f->C_SignInit(session, &sha, priv), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f->C_SignInit(session, &rsa, priv), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(f->C_SignInit(session, &gost, pub), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(f->C_SignInit(session, &gost, 9999), CKR_KEY_HANDLE_INVALID);
  ASSERT_EQ(f->C_SignInit(session, &gost, priv), CKR_OK);
  Bytes shortDigest(31), sig(64);
  CK_ULONG len = sig.size();
  // 31 bytes, one short of the 32 accepted elsewhere, is refused at C_Sign.
  EXPECT_EQ(f->C_Sign(session, shortDigest.data(), shortDigest.size(), sig.data(), &len), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(f->C_EncryptInit(session, &gost, pub), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(f->C_DigestInit(session, &gost), CKR_FUNCTION_NOT_SUPPORTED);

  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  CK_OBJECT_HANDLE a, b;
  CK_MECHANISM gen = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  CK_ATTRIBUTE params = {CKA_GOSTR3410_PARAMS, (void*)CRYPTO_PRO_A.data(), CRYPTO_PRO_A.size()};
  // Once logged out, generation is refused even with a minimal public template and no private
  // attributes.
  EXPECT_EQ(f->C_GenerateKeyPair(session, &gen, &params, 1, nullptr, 0, &a, &b), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(KeysTest, MultiPartSigningMatchesSinglePartAndErrorsEndTheOperation) {
  importPair("rsa1024", "r");
  importPair("gost2012", "g");
  open();
  CK_OBJECT_HANDLE rsaKey = findOne(CKO_PRIVATE_KEY, "r"), gostKey = findOne(CKO_PRIVATE_KEY, "g");
  CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0}, gost = {CKM_GOSTR3410, nullptr, 0};
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 3);

  // Parts, a length query and a buffer too small: the operation goes on to the real call, and
  // PKCS#1 v1.5 gives the very signature C_Sign gives for the whole data.
  ASSERT_EQ(f->C_SignInit(session, &rsa, rsaKey), CKR_OK);
  // 40 + 0 + 60 covers all 100 bytes. The empty update with a null pointer is accepted because its
  // length is 0.
  EXPECT_EQ(f->C_SignUpdate(session, data.data(), 40), CKR_OK);
  EXPECT_EQ(f->C_SignUpdate(session, nullptr, 0), CKR_OK);
  EXPECT_EQ(f->C_SignUpdate(session, data.data() + 40, 60), CKR_OK);
  CK_ULONG len = 0;
  EXPECT_EQ(f->C_SignFinal(session, nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 128u);
  Bytes parts(128);
  CK_ULONG small = 127;
  EXPECT_EQ(f->C_SignFinal(session, parts.data(), &small), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(f->C_SignFinal(session, parts.data(), &len), CKR_OK);
  EXPECT_EQ(f->C_SignFinal(session, parts.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(sign(CKM_RSA_PKCS, rsaKey, data, 128), parts);

  // Each error ends the operation, so the next C_SignInit starts a new one.
  Bytes sig(128);
  const struct {
    const char* what;
    CK_MECHANISM* mech;
    CK_OBJECT_HANDLE key;
    std::function<CK_RV()> fail;
    CK_RV expected;
  } errors[] = {
      {"RSA parts longer than the key takes", &rsa, rsaKey,
       [&] { return f->C_SignUpdate(session, sig.data(), 118); }, CKR_DATA_LEN_RANGE},
      {"update without data", &rsa, rsaKey, [&] { return f->C_SignUpdate(session, nullptr, 5); }, CKR_ARGUMENTS_BAD},
      {"final without length", &rsa, rsaKey, [&] { return f->C_SignFinal(session, sig.data(), nullptr); },
       CKR_ARGUMENTS_BAD},
      {"GOST parts short of a digest", &gost, gostKey,
       [&] {
         // The update's own status is ignored. The 31 bytes are found to be short of a digest only
         // at C_SignFinal.
         f->C_SignUpdate(session, sig.data(), 31);
         CK_ULONG n = sig.size();
         return f->C_SignFinal(session, sig.data(), &n);
       },
       CKR_DATA_LEN_RANGE},
      {"GOST single part short of a digest", &gost, gostKey,
       [&] {
         CK_ULONG n = sig.size();
         return f->C_Sign(session, sig.data(), 31, sig.data(), &n);
       },
       CKR_DATA_LEN_RANGE},
  };
  // Init must succeed on each pass, which proves the previous error ended its operation. The
  // update after each error proves this one did.
  for (const auto& e : errors) {
    ASSERT_EQ(f->C_SignInit(session, e.mech, e.key), CKR_OK) << e.what;
    EXPECT_EQ(e.fail(), e.expected) << e.what;
    EXPECT_EQ(f->C_SignUpdate(session, data.data(), 1), CKR_OPERATION_NOT_INITIALIZED) << e.what;
  }
  // The last error was in single-part C_Sign, and a new operation still starts after it.
  EXPECT_EQ(f->C_SignInit(session, &gost, gostKey), CKR_OK);
}
