// SOFTTOKEN_FAULTS: injected return values, from the first call or from the N-th call on.
#include "softtoken_test.h"

#include <dlfcn.h>

#include <cstdlib>
#include <functional>

using namespace sttest;

// Spec forms as the expected values show them: "name=value" fails every call, "name#N=value" fails
// only the N-th call, and "name@N=value" fails the N-th call and all later ones. Commas join
// several specs.
TEST_F(TokenTest, InjectedFaultsReturnTheirValues) {
  importPair("gost2012", "g");
  const struct {
    const char* faults;
    bool login;
    std::function<std::vector<CK_RV>(TokenTest&)> calls;
    std::vector<CK_RV> expected;
  } cases[] = {
      {"C_GetInfo=0x30", true, [](TokenTest& t) {
         CK_INFO i;
         return std::vector<CK_RV>{t.f->C_GetInfo(&i), t.f->C_GetInfo(&i)};
       }, {0x30, 0x30}},
      {"C_GetInfo#2=0x30", true, [](TokenTest& t) {
         CK_INFO i;
         return std::vector<CK_RV>{t.f->C_GetInfo(&i), t.f->C_GetInfo(&i), t.f->C_GetInfo(&i)};
       }, {CKR_OK, 0x30, CKR_OK}},
      {"C_Login@2=0xA4,C_Logout=0x101", false, [](TokenTest& t) {
         auto login = [&] { return t.f->C_Login(t.session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1); };
         CK_RV first = login();
         CK_RV out = t.f->C_Logout(t.session);
         return std::vector<CK_RV>{first, out, login(), login()};
       }, {CKR_OK, 0x101, 0xA4, 0xA4}},
      {"C_FindObjects@1=0x5", true, [](TokenTest& t) {
         CK_OBJECT_HANDLE h;
         CK_ULONG n;
         return std::vector<CK_RV>{t.f->C_FindObjectsInit(t.session, nullptr, 0), t.f->C_FindObjects(t.session, &h, 1, &n)};
       }, {CKR_OK, 0x5}},
      {"pkcs7Sign=0x6,freeBuffer=0x7", true, [](TokenTest& t) {
         CK_BYTE_PTR out = nullptr;
         CK_ULONG len;
         CK_RV sign = t.api->pkcs7Sign(t.session, (CK_BYTE_PTR) "x", 1, t.findOne(CKO_CERTIFICATE, "g"), &out, &len, 0,
                                       nullptr, 0, 0);
         // With pkcs7Sign faulted, out must stay null. freeBuffer(nullptr) returns the value
         // injected for freeBuffer.
         return std::vector<CK_RV>{sign, t.api->freeBuffer(nullptr), out == nullptr ? CKR_OK : CKR_GENERAL_ERROR};
       }, {0x6, 0x7, CKR_OK}},
      {"createCSR=0x54", true, [](TokenTest& t) {
         CK_BYTE_PTR out = nullptr;
         CK_ULONG len;
         return std::vector<CK_RV>{t.api->createCSR(t.session, t.findOne(CKO_PUBLIC_KEY, "g"), nullptr, 0, &out, &len,
                                                    0, nullptr, 0, nullptr, 0)};
       }, {0x54}},
  };
  for (const auto& c : cases) {
    open(c.login);
    // The variable is set only around the lambda's calls, so open() and finalize() run without
    // faults.
    setenv("SOFTTOKEN_FAULTS", c.faults, 1);
    EXPECT_EQ(c.calls(*this), c.expected) << c.faults;
    unsetenv("SOFTTOKEN_FAULTS");
    // Each case finalizes, so the next open() starts a fresh module state with its own login
    // choice.
    finalize();
  }
}

TEST_F(TokenTest, InjectedFaultsReachStartAndFunctionList) {
  // 0x191 is the standard value of CKR_CRYPTOKI_ALREADY_INITIALIZED. The second C_Initialize,
  // after a successful finalize, therefore returns that code by injection alone.
  setenv("SOFTTOKEN_FAULTS", "C_Initialize@2=0x191", 1);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
  initialized = true;
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  initialized = false;
  setenv("SOFTTOKEN_FAULTS", "C_GetFunctionList=0x5", 1);
  // C_GetFunctionList is the one exported PKCS#11 entry, so it is reached with dlsym. The injected
  // 0x5 is the standard CKR_GENERAL_ERROR, and list must be left null.
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(api->handle, "C_GetFunctionList"));
  CK_FUNCTION_LIST* list = nullptr;
  EXPECT_EQ(getList(&list), CKR_GENERAL_ERROR);
  EXPECT_EQ(list, nullptr);
}
