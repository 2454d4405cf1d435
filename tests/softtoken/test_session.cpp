// Module start and stop, slots and token information, sessions and login.
#include "softtoken_test.h"

#include <cstring>

using namespace sttest;

namespace {

// Token and library fields are fixed-width and padded with spaces, not ended by a zero, so the
// text is taken at its full length.
std::string field(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

} // namespace

TEST_F(TokenTest, InitializeTwiceAndFinalizeClosesEverything) {
  open();
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  // Kept to show that a handle from before C_Finalize is no longer valid after the next
  // C_Initialize.
  CK_SESSION_HANDLE old = session;
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_ULONG n = 0;
  // Calls other than C_Initialize are refused once the module is finalized.
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  CK_SESSION_INFO info;
  EXPECT_EQ(f->C_GetSessionInfo(old, &info), CKR_SESSION_HANDLE_INVALID);
  // The login went with the sessions.
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
  ASSERT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
  f->C_Finalize(nullptr);
}

TEST_F(TokenTest, SlotsInOrderWithAbsentTokenAndConfiguredInfo) {
  // Slot 0 holds the fixture's token; as the results below show, the two init calls add slots 1
  // and 2 in that order, and set changes the library information.
  util("init --model 'Rutoken ECP' --pin 1111 --absent");
  util("init --model 'JaCarta Laser' --pin 2222 --label Laser --serial 77");
  util("set --manufacturer 'Aladdin R.D.' --description 'JaCarta PKCS#11' --cryptoki-version 2.20 "
       "--library-version 2.7");
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  // Lets the fixture finalize the module when the test ends.
  initialized = true;

  CK_INFO info;
  ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
  // 12 characters plus 20 spaces fill the 32-byte field; the description below is 15 plus 17.
  EXPECT_EQ(field(info.manufacturerID, 32), "Aladdin R.D." + std::string(20, ' '));
  EXPECT_EQ(field(info.libraryDescription, 32), "JaCarta PKCS#11" + std::string(17, ' '));
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 20);
  EXPECT_EQ(info.libraryVersion.major, 2);
  EXPECT_EQ(info.libraryVersion.minor, 7);

  CK_SLOT_ID slots[8];
  CK_ULONG n = 0;
  // A null list asks only for the count: two slots have a token present, since slot 1 was created
  // absent.
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 2u);
  CK_ULONG small = 1;
  // A capacity of 1 for two present slots is refused, and the list must be asked for again with
  // room.
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &small), CKR_BUFFER_TOO_SMALL);
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(slots[1], 2u);
  // n still holds 2 from the last call and is set back to the array's capacity before asking for
  // every slot.
  n = 8;
  ASSERT_EQ(f->C_GetSlotList(CK_FALSE, slots, &n), CKR_OK);
  EXPECT_EQ(n, 3u);

  CK_SLOT_INFO si;
  ASSERT_EQ(f->C_GetSlotInfo(1, &si), CKR_OK);
  EXPECT_FALSE(si.flags & CKF_TOKEN_PRESENT);
  CK_TOKEN_INFO ti;
  EXPECT_EQ(f->C_GetTokenInfo(1, &ti), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
  // Only slots 0 to 2 exist.
  EXPECT_EQ(f->C_GetTokenInfo(3, &ti), CKR_SLOT_ID_INVALID);

  ASSERT_EQ(f->C_GetTokenInfo(0, &ti), CKR_OK);
  EXPECT_EQ(field(ti.model, 16), "JaCarta GOST 2.0");
  EXPECT_EQ(field(ti.label, 32), "Test token" + std::string(22, ' '));
  // The serial number is padded like the other fields: 4 characters plus 12 spaces.
  EXPECT_EQ(field(ti.serialNumber, 16), "0042" + std::string(12, ' '));
  ASSERT_EQ(f->C_GetTokenInfo(2, &ti), CKR_OK);
  EXPECT_EQ(field(ti.model, 16), "JaCarta Laser   ");

  // The presence mark is the configuration's: a new process sees the token once it is set.
  finalize();
  // Changes only the configuration; the module reads it at C_Initialize, so both the finalize
  // before and the initialize after are needed.
  util("set --slot 1 --present yes");
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  initialized = true;
  ASSERT_EQ(f->C_GetTokenInfo(1, &ti), CKR_OK);
  EXPECT_EQ(field(ti.model, 16), "Rutoken ECP     ");
}

TEST_F(TokenTest, LoginIsSharedBySessionsAndEndsWithTheLast) {
  open(false);
  std::string wrong = "87654321";
  EXPECT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)wrong.data(), wrong.size()), CKR_PIN_INCORRECT);
  // A zero length means an empty PIN, which does not match.
  EXPECT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, 0), CKR_PIN_INCORRECT);
  EXPECT_EQ(f->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_OK);
  EXPECT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_USER_ALREADY_LOGGED_IN);

  CK_SESSION_HANDLE second;
  // A second session shares the first one's login: read-only user functions, since it was opened
  // without CKF_RW_SESSION.
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
  CK_SESSION_INFO info;
  ASSERT_EQ(f->C_GetSessionInfo(second, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
  ASSERT_EQ(f->C_CloseSession(session), CKR_OK);
  ASSERT_EQ(f->C_GetSessionInfo(second, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
  // Closing the last session ends the login, so the next one opens as a public session.
  ASSERT_EQ(f->C_CloseSession(second), CKR_OK);
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
  ASSERT_EQ(f->C_GetSessionInfo(second, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
  // Without CKF_SERIAL_SESSION the open is refused, as PKCS#11 requires.
  EXPECT_EQ(f->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &second), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
}

TEST_F(TokenTest, PrivateObjectsStayHiddenUntilLogin) {
  importPair("gost2012", "1_201510121319");
  open();
  CK_OBJECT_HANDLE key = findOne(CKO_PRIVATE_KEY, "1_201510121319");
  // The key value never leaves the token.
  Bytes value(64);
  CK_ATTRIBUTE a = {CKA_VALUE, value.data(), value.size()};
  // The value stays on the token, and the length is set to CK_UNAVAILABLE_INFORMATION instead.
  EXPECT_EQ(f->C_GetAttributeValue(session, key, &a, 1), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(a.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  ASSERT_EQ(f->C_Logout(session), CKR_OK);

  EXPECT_TRUE(findClass(CKO_PRIVATE_KEY, "").empty());
  EXPECT_EQ(find({}).size(), 2u); // the certificate and the public key
  CK_OBJECT_CLASS cls;
  CK_ATTRIBUTE c = {CKA_CLASS, &cls, sizeof cls};
  // After logout the private key's handle is refused as invalid rather than reported as hidden.
  EXPECT_EQ(f->C_GetAttributeValue(session, key, &c, 1), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OBJECT_HANDLE_INVALID);
}
