// Objects: attribute reading rules, creation checks, persistence, destruction, large searches.
#include "softtoken_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace sttest;

TEST_F(TokenTest, GetAttributeValueAnswersEveryAttributeOfTheTemplate) {
  importPair("gost2012", "alias");
  open();
  CK_OBJECT_HANDLE cert = findOne(CKO_CERTIFICATE, "alias");
  Bytes der = readBytes(pki("gost2012.der"));
  unsigned char small[4];
  CK_OBJECT_CLASS cls = 0;
  CK_ATTRIBUTE t[] = {{CKA_VALUE, nullptr, 0},          // length query
                      {CKA_VALUE, small, sizeof small}, // too small
                      {CKA_MODULUS, nullptr, 0},        // not an attribute of a certificate
                      {CKA_CLASS, &cls, sizeof cls}};   // read normally
  // Two different errors apply within this one template, so either status is accepted. Each entry
  // still gets its own answer.
  CK_RV rv = f->C_GetAttributeValue(session, cert, t, 4);
  EXPECT_TRUE(rv == CKR_BUFFER_TOO_SMALL || rv == CKR_ATTRIBUTE_TYPE_INVALID) << rv;
  EXPECT_EQ(t[0].ulValueLen, der.size());
  // Both the too-small buffer and the attribute a certificate lacks report
  // CK_UNAVAILABLE_INFORMATION, while CKA_CLASS is still read in the same call.
  EXPECT_EQ(t[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(t[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(t[3].ulValueLen, sizeof(CK_ULONG));
  EXPECT_EQ(cls, CKO_CERTIFICATE);
  EXPECT_EQ(attribute(cert, CKA_VALUE), der);

  // A GOST public key holds the 64 bytes of the certificate's public key, in the same order.
  CK_OBJECT_HANDLE pub = findOne(CKO_PUBLIC_KEY, "alias");
  Bytes value = attribute(pub, CKA_VALUE);
  ASSERT_EQ(value.size(), 64u);
  // The 64 bytes must appear as one contiguous run inside the certificate's DER.
  EXPECT_NE(std::search(der.begin(), der.end(), value.begin(), value.end()), der.end());
}

TEST_F(TokenTest, CreateObjectChecksTheTemplate) {
  open(false);
  CK_OBJECT_CLASS data = CKO_DATA, cert = CKO_CERTIFICATE, secret = CKO_SECRET_KEY;
  // A class given in an unsigned int instead of a CK_ULONG is refused for its length.
  unsigned int shortClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_OBJECT_HANDLE h;
  struct Case {
    const char* what;
    std::vector<CK_ATTRIBUTE> tmpl;
    CK_RV rv;
  } cases[] = {
      {"no class", {{CKA_TOKEN, &yes, 1}}, CKR_TEMPLATE_INCOMPLETE},
      {"class of 4 bytes", {{CKA_CLASS, &shortClass, sizeof shortClass}}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"certificate without value", {{CKA_CLASS, &cert, sizeof cert}}, CKR_TEMPLATE_INCOMPLETE},
      {"secret key", {{CKA_CLASS, &secret, sizeof secret}}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"private object before login", {{CKA_CLASS, &data, sizeof data}, {CKA_PRIVATE, &yes, 1}},
       CKR_USER_NOT_LOGGED_IN},
  };
  for (auto& c : cases) EXPECT_EQ(f->C_CreateObject(session, c.tmpl.data(), c.tmpl.size(), &h), c.rv) << c.what;

  CK_SESSION_HANDLE ro;
  // Without CKF_RW_SESSION the new session is read-only.
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
  CK_ATTRIBUTE tokenData[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}};
  EXPECT_EQ(f->C_CreateObject(ro, tokenData, 2, &h), CKR_SESSION_READ_ONLY);
  // A session object needs no write access and disappears with its session.
  ASSERT_EQ(f->C_CreateObject(ro, tokenData, 1, &h), CKR_OK);
  EXPECT_EQ(find({}).size(), 1u);
  ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
  EXPECT_TRUE(find({}).empty());
}

TEST_F(TokenTest, ObjectsCreatedInOneProcessAreFoundInTheNext) {
  // The child creates the objects in its own process. _exit skips the test framework's teardown
  // there and passes success or failure to the parent through the exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    open();
    createData("public data", "one");
    createData("private data", "two", true);
    // The certificate as the program writes it, with fixed subject and issuer texts.
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Bytes der = readBytes(pki("rsa1024.der"));
    CK_ATTRIBUTE cert[] = {{CKA_CLASS, &cls, sizeof cls},    {CKA_TOKEN, &yes, 1},
                           {CKA_LABEL, (void*)"Certificate", 11}, {CKA_ID, (void*)"2_x", 3},
                           {CKA_VALUE, der.data(), der.size()},    {CKA_PRIVATE, &no, 1},
                           {CKA_CERTIFICATE_TYPE, &type, sizeof type}, {CKA_SUBJECT, (void*)"Subject", 8},
                           {CKA_ISSUER, (void*)"Issuer", 7}};
    CK_OBJECT_HANDLE h;
    bool ok = f->C_CreateObject(session, cert, 9, &h) == CKR_OK;
    _exit(ok && !HasFailure() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Without login only the public data object is visible.
  open(false);
  CK_OBJECT_CLASS cls = CKO_DATA;
  auto visible = find({{CKA_CLASS, &cls, sizeof cls}});
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(attribute(visible[0], CKA_VALUE), Bytes({'o', 'n', 'e'}));
  CK_OBJECT_HANDLE cert = findOne(CKO_CERTIFICATE, "2_x");
  // The subject was stored with length 8, so the trailing NUL of "Subject" is kept.
  EXPECT_EQ(attribute(cert, CKA_SUBJECT), Bytes({'S', 'u', 'b', 'j', 'e', 'c', 't', 0}));
  EXPECT_EQ(attribute(cert, CKA_VALUE), readBytes(pki("rsa1024.der")));
  ASSERT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_OK);
  EXPECT_EQ(find({{CKA_CLASS, &cls, sizeof cls}}).size(), 2u);
  EXPECT_NE(util("list --slot 0").find("certificate id \"2_x\" label \"Certificate\""), std::string::npos);
}

TEST_F(TokenTest, PrivateKeysAreStoredEncrypted) {
  importPair("rsa1024", "k");
  // No stretch of the private part of the key's PKCS#8 encoding (after the modulus and the
  // public exponent, which the token shows) is in the store.
  std::string der;
  // Both dumps are hex, two characters per byte. The loop starts at character 340, which is byte
  // 170, past the public part, and compares 32-byte stretches.
  ASSERT_EQ(run("openssl pkey -in " + quote(pki("rsa1024.key")) + " -outform DER | od -An -tx1 -v | tr -d ' \\n'", &der), 0);
  std::string store;
  ASSERT_EQ(run("cat " + quote(dir) + "/token.conf.d/slot0/objects/*.obj | od -An -tx1 -v | tr -d ' \\n'", &store), 0);
  ASSERT_GT(der.size(), 400u);
  for (size_t at = 2 * 170; at + 64 < der.size(); at += 64)
    EXPECT_EQ(store.find(der.substr(at, 64)), std::string::npos) << "key bytes at " << at / 2;
  std::string text;
  run("cat " + quote(dir) + "/token.conf.d/slot0/token.conf", &text);
  // The PIN text must not appear in the slot's configuration file.
  EXPECT_EQ(text.find(PIN), std::string::npos);
}

TEST_F(TokenTest, DestroyedObjectIsGoneForGood) {
  open();
  CK_OBJECT_HANDLE keep = createData("keep", "1");
  CK_OBJECT_HANDLE gone = createData("gone", "2");
  ASSERT_EQ(f->C_DestroyObject(session, gone), CKR_OK);
  CK_OBJECT_CLASS cls;
  CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
  EXPECT_EQ(f->C_GetAttributeValue(session, gone, &a, 1), CKR_OBJECT_HANDLE_INVALID);
  // A second destroy of the same handle is refused too.
  EXPECT_EQ(f->C_DestroyObject(session, gone), CKR_OBJECT_HANDLE_INVALID);
  finalize();
  open(false);
  // After a new process start, only the kept object remains, and it has the same handle value.
  EXPECT_EQ(find({}), std::vector<CK_OBJECT_HANDLE>{keep});
}

TEST_F(TokenTest, SearchOverThreeHundredObjectsResumesAcrossCalls) {
  open();
  std::set<CK_OBJECT_HANDLE> created;
  for (int i = 0; i < 300; ++i) created.insert(createData("obj" + std::to_string(i), std::to_string(i)));
  ASSERT_EQ(created.size(), 300u);
  finalize();
  open(false);
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof cls};
  ASSERT_EQ(f->C_FindObjectsInit(session, &t, 1), CKR_OK);
  EXPECT_EQ(f->C_FindObjectsInit(session, &t, 1), CKR_OPERATION_ACTIVE);
  std::set<CK_OBJECT_HANDLE> seen;
  std::vector<CK_ULONG> counts;
  CK_OBJECT_HANDLE batch[128];
  for (;;) {
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_FindObjects(session, batch, 128, &n), CKR_OK);
    counts.push_back(n);
    seen.insert(batch, batch + n);
    if (n == 0) break;
  }
  ASSERT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
  // 300 objects in batches of 128 give 128, 128 and the remaining 44, then a call that returns 0
  // and ends the loop.
  EXPECT_EQ(counts, (std::vector<CK_ULONG>{128, 128, 44, 0}));
  EXPECT_EQ(seen, created);
  CK_ULONG n;
  // After C_FindObjectsFinal, the search is over and further C_FindObjects calls are refused.
  EXPECT_EQ(f->C_FindObjects(session, batch, 128, &n), CKR_OPERATION_NOT_INITIALIZED);
}
