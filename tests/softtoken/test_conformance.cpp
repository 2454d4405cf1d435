// What independent PKCS#11 clients expect of any module: the random-number generator the token
// advertises, the common certificate attributes, renaming objects, truthful mechanism flags.
#include "softtoken_test.h"

#include <openssl/sha.h>

#include <cstdlib>

using namespace sttest;

// The first draw must not be all zeros and the two draws must differ. A zero length with a null
// buffer is accepted, a non-zero one refused. A handle 100 past the open session is expected to be
// invalid.
TEST_F(TokenTest, RandomBytesComeFromTheGenerator) {
  open(false);
  Bytes a(64), b(64);
  EXPECT_EQ(f->C_SeedRandom(session, (CK_BYTE_PTR) "seed", 4), CKR_OK);
  EXPECT_EQ(f->C_GenerateRandom(session, a.data(), a.size()), CKR_OK);
  EXPECT_EQ(f->C_GenerateRandom(session, b.data(), b.size()), CKR_OK);
  EXPECT_NE(a, Bytes(64));
  EXPECT_NE(a, b);
  EXPECT_EQ(f->C_GenerateRandom(session, nullptr, 0), CKR_OK);
  EXPECT_EQ(f->C_GenerateRandom(session, nullptr, 8), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_GenerateRandom(session + 100, a.data(), 8), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(TokenTest, CertificatesCarryValidityAndCheckValue) {
  importPair("gost2012", "g");
  open(false);
  CK_OBJECT_HANDLE cert = findOne(CKO_CERTIFICATE, "g");
  // The dates and the SHA-1 fingerprint as the openssl command line reads them.
  std::string out;
  // -dateopt iso_8601 prints the dates with dashes, which `date` below reduces to the eight digits
  // of a CK_DATE.
  ASSERT_EQ(run("openssl x509 -noout -dates -fingerprint -sha1 -dateopt iso_8601 -in " + quote(pki("gost2012.pem")),
                &out), 0)
      << out;
  // The text after "key=" up to the end of its line, or "" when the key is absent.
  auto field = [&out](const std::string& key) {
    size_t at = out.find(key + "=");
    return at == std::string::npos ? std::string() : out.substr(at + key.size() + 1, out.find('\n', at) - at - key.size() - 1);
  };
  // Keeps characters 0-3, 5-6 and 8-9, dropping the dashes between year, month and day.
  auto date = [](const std::string& iso) { return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2); };
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(attribute(cert, CKA_START_DATE)), date(field("notBefore")));
  EXPECT_EQ(text(attribute(cert, CKA_END_DATE)), date(field("notAfter")));
  std::string fingerprint = field("sha1 Fingerprint");
  Bytes check = attribute(cert, CKA_CHECK_VALUE);
  // CKA_CHECK_VALUE is compared with the first three bytes of the SHA-1 fingerprint, "XX:XX:XX",
  // eight characters. A value shorter than three bytes is shown as 00:00:00 instead of being read
  // past its end.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X:%02X:%02X", check.size() > 2 ? check[0] : 0, check.size() > 2 ? check[1] : 0,
                check.size() > 2 ? check[2] : 0);
  EXPECT_EQ(fingerprint.substr(0, 8), hex);
  // 20 bytes, the length of a SHA-1 digest.
  EXPECT_EQ(attribute(cert, CKA_HASH_OF_SUBJECT_PUBLIC_KEY).size(), 20u);
  EXPECT_EQ(attribute(cert, CKA_URL), Bytes());
  for (CK_ATTRIBUTE_TYPE type : {CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_TRUSTED, CKA_CERTIFICATE_CATEGORY,
                                 CKA_JAVA_MIDP_SECURITY_DOMAIN, CKA_HASH_OF_ISSUER_PUBLIC_KEY})
    EXPECT_FALSE(attribute(cert, type).empty()) << std::hex << type;
}

TEST_F(TokenTest, IdAndLabelAreSetAndKeptWhereTheObjectIsModifiable) {
  importPair("gost2012", "old");
  open(true);
  CK_OBJECT_HANDLE cert = findOne(CKO_CERTIFICATE, "old");
  CK_OBJECT_HANDLE key = findOne(CKO_PRIVATE_KEY, "old");
  std::string id = "new", label = "renamed";
  CK_ATTRIBUTE both[] = {{CKA_ID, (void*)id.data(), id.size()}, {CKA_LABEL, (void*)label.data(), label.size()}};
  EXPECT_EQ(f->C_SetAttributeValue(session, cert, both, 2), CKR_OK);
  // Count 1 passes only the ID, so the private key is renamed but keeps its old label.
  EXPECT_EQ(f->C_SetAttributeValue(session, key, both, 1), CKR_OK);
  Bytes value = attribute(cert, CKA_VALUE);
  // Other attributes are fixed: the whole template is refused and nothing changes.
  CK_ATTRIBUTE withValue[] = {{CKA_LABEL, (void*)"x", 1}, {CKA_VALUE, (void*)"x", 1}};
  // The read-only CKA_VALUE makes the whole template fail, so the LABEL in the same template is
  // not applied either.
  EXPECT_EQ(f->C_SetAttributeValue(session, cert, withValue, 2), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(attribute(cert, CKA_LABEL), Bytes(label.begin(), label.end()));
  // 9999 is expected to be no handle in this session.
  EXPECT_EQ(f->C_SetAttributeValue(session, 9999, both, 2), CKR_OBJECT_HANDLE_INVALID);

  // An object made unmodifiable stays as it was.
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE fixed[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, 1}, {CKA_MODIFIABLE, &no, 1}};
  CK_OBJECT_HANDLE data;
  ASSERT_EQ(f->C_CreateObject(session, fixed, 3, &data), CKR_OK);
  EXPECT_EQ(attribute(data, CKA_MODIFIABLE), Bytes{CK_FALSE});
  EXPECT_EQ(attribute(cert, CKA_MODIFIABLE), Bytes{CK_TRUE});
  EXPECT_EQ(f->C_SetAttributeValue(session, data, both, 2), CKR_ATTRIBUTE_READ_ONLY);

  // The store holds the change: a new process finds the pair under its new ID.
  finalize();
  open(true);
  EXPECT_TRUE(findClass(CKO_CERTIFICATE, "old").empty());
  CK_OBJECT_HANDLE again = findOne(CKO_CERTIFICATE, "new");
  EXPECT_EQ(attribute(again, CKA_LABEL), Bytes(label.begin(), label.end()));
  EXPECT_EQ(attribute(again, CKA_VALUE), value);
  EXPECT_EQ(findClass(CKO_PRIVATE_KEY, "new").size(), 1u);
  // The public key was never given the new ID, so it is still found under "old".
  EXPECT_EQ(findClass(CKO_PUBLIC_KEY, "old").size(), 1u);

  // A read-only session may not change token objects.
  CK_SESSION_HANDLE ro;
  // A second session on the same token, without CKF_RW_SESSION.
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
  EXPECT_EQ(f->C_SetAttributeValue(ro, again, both, 1), CKR_SESSION_READ_ONLY);
}

TEST_F(TokenTest, MechanismFlagsClaimNoHardware) {
  open(false);
  CK_ULONG n = 0;
  // Two calls: the first counts the mechanisms, the second fills the list. Each mechanism must
  // claim no CKF_HW and offer signing or key-pair generation.
  ASSERT_EQ(f->C_GetMechanismList(0, nullptr, &n), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> types(n);
  ASSERT_EQ(f->C_GetMechanismList(0, types.data(), &n), CKR_OK);
  for (CK_MECHANISM_TYPE type : types) {
    CK_MECHANISM_INFO info;
    ASSERT_EQ(f->C_GetMechanismInfo(0, type, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_HW, 0u) << std::hex << type;
    EXPECT_NE(info.flags & (CKF_SIGN | CKF_GENERATE_KEY_PAIR), 0u) << std::hex << type;
  }
}
