// What a real token does besides signing: it counts wrong PINs and locks, and it goes away
// (SOFTTOKEN_UNPLUG) and comes back.
#include "softtoken_test.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace sttest;

namespace {

CK_FLAGS pinFlags(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
  CK_TOKEN_INFO info;
  EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
  return info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
}

} // namespace

TEST_F(TokenTest, WrongPinsLockTheTokenUntilTheSoPinUnblocksIt) {
  util("init --model 'JaCarta GOST 2.0' --pin 2222 --pin-tries 2 --so-pin 9999");
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  initialized = true;
  ASSERT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
  auto login = [&](const char* pin) { return f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin)); };
  EXPECT_EQ(pinFlags(f, 1), 0u);
  EXPECT_EQ(login("0000"), CKR_PIN_INCORRECT);
  EXPECT_EQ(pinFlags(f, 1), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
  EXPECT_EQ(pinFlags(f, 0), 0u);  // the other token keeps its own counter
  EXPECT_EQ(login("0000"), CKR_PIN_INCORRECT);
  EXPECT_EQ(pinFlags(f, 1), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED);
  EXPECT_EQ(login("2222"), CKR_PIN_LOCKED);  // the right PIN is not looked at
  util("unblock --slot 1 --so-pin 9999");
  EXPECT_EQ(pinFlags(f, 1), 0u);
  EXPECT_EQ(login("0000"), CKR_PIN_INCORRECT);
  EXPECT_EQ(login("2222"), CKR_OK);  // a right PIN gives every try back
  EXPECT_EQ(pinFlags(f, 1), 0u);
}

TEST_F(TokenTest, UnpluggedTokenEndsItsSessionsAndComesBackWithoutLogin) {
  open();
  CK_SESSION_INFO info;
  // The first call that sees the variable counts as the first: the second takes the token out.
  setenv("SOFTTOKEN_UNPLUG", "2,300", 1);
  EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
  EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
  CK_ULONG n = 5;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 1u);  // the slot stays
  CK_TOKEN_INFO token;
  EXPECT_EQ(f->C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
  CK_SESSION_HANDLE other = 0;
  EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_TOKEN_NOT_PRESENT);

  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
  ASSERT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);  // the login went with the token
  EXPECT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_OK);
  // Once per process: no second time out.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
  unsetenv("SOFTTOKEN_UNPLUG");
}
