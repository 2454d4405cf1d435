// SOFTTOKEN_STATS counts the calls a host makes; SOFTTOKEN_LATENCY makes them as slow as a real token's.
#include "softtoken_test.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace sttest;

TEST_F(TokenTest, CallCountsAreAppendedAtFinalize) {
  std::string stats = dir + "/stats";
  setenv("SOFTTOKEN_STATS", stats.c_str(), 1);
  for (int run = 0; run < 2; ++run) {
    open(true);
    CK_INFO info;
    for (int i = 0; i < 3; ++i) f->C_GetInfo(&info);
    CK_ULONG len;
    // An unknown buffer is refused, but the call is counted all the same.
    EXPECT_EQ(api->freeBuffer(reinterpret_cast<CK_BYTE_PTR>(&len)), CKR_ARGUMENTS_BAD);
    finalize();
  }
  unsetenv("SOFTTOKEN_STATS");
  // Not counted: the variable is gone.
  open(false);
  finalize();
  Bytes bytes = readBytes(stats);
  std::string text(bytes.begin(), bytes.end());
  const std::string once =
      "C_Finalize 1\nC_GetInfo 3\nC_Initialize 1\nC_Login 1\nC_OpenSession 1\nfreeBuffer 1\n";
  EXPECT_EQ(text, once + once);

  // A C_Finalize that fails: the counts are written when the host exits.
  std::string unfinished = dir + "/unfinished";
  std::string out;
  run("SOFTTOKEN_STATS=" + quote(unfinished) + " SOFTTOKEN_FAULTS=C_Finalize=0x5 " + quote(envPath("TAVRIN_BIN")) +
          " -l -lib " + quote(envPath("SOFTTOKEN_LIB")),
      &out);
  Bytes left = readBytes(unfinished);
  std::string counted(left.begin(), left.end());
  EXPECT_NE(counted.find("C_Initialize 1\n"), std::string::npos) << counted << out;
  EXPECT_NE(counted.find("C_Finalize 1\n"), std::string::npos) << counted << out;
}

TEST_F(TokenTest, LatencyDelaysCallsLoginsSignaturesAndBytes) {
  importPair("gost2012", "g");
  auto elapsedMs = [](auto&& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  open(false);
  CK_OBJECT_HANDLE cert = findOne(CKO_CERTIFICATE, "g");
  Bytes data(2000, 'x');
  auto loginAndSign = [&] {
    EXPECT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_OK);
    CK_BYTE_PTR out = nullptr;
    CK_ULONG len = 0;
    EXPECT_EQ(api->pkcs7Sign(session, data.data(), data.size(), cert, &out, &len, 0, nullptr, 0, 0), CKR_OK);
    EXPECT_EQ(api->freeBuffer(out), CKR_OK);
    EXPECT_EQ(f->C_Logout(session), CKR_OK);
  };
  // Four calls, one login, one signature, and the PIN, the data and the signature moved.
  setenv("SOFTTOKEN_LATENCY", "call=50ms,login=300ms,sign=200ms,byte=100us", 1);
  EXPECT_GE(elapsedMs(loginAndSign), 4 * 50 + 300 + 200 + 200);
  unsetenv("SOFTTOKEN_LATENCY");
}
