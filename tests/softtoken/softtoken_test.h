// Fixture for tests that call the soft token directly: a throwaway token made with
// softtoken-util, the module loaded with dlopen, and small helpers around PKCS#11 calls.
#pragma once
#include "token/pkcs11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sttest {

using Bytes = std::vector<unsigned char>;

inline constexpr char PIN[] = "12345678";

struct ModuleApi {
  void* handle = nullptr;
  CK_FUNCTION_LIST* f = nullptr;
  pkcs7Sign_f pkcs7Sign = nullptr;
  createCSR_f createCSR = nullptr;
  freeBuffer_f freeBuffer = nullptr;
};

// The module named by an environment variable (SOFTTOKEN_LIB and its siblings), loaded once.
const ModuleApi& moduleApi(const char* envName = "SOFTTOKEN_LIB");
std::string envPath(const char* name);
std::string pki(const std::string& name);
// Runs a shell command; returns its exit status and, when asked, standard output and error together.
int run(const std::string& command, std::string* output = nullptr);
std::string quote(const std::string& s);
Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& data);

class TokenTest : public ::testing::Test {
 public:
  std::string dir, conf;
  CK_FUNCTION_LIST* f = nullptr;
  const ModuleApi* api = nullptr;
  CK_SESSION_HANDLE session = 0;
  bool initialized = false;

  void SetUp() override;
  void TearDown() override;

  // softtoken-util with --conf; must succeed; returns its output.
  std::string util(const std::string& args);
  // C_Initialize, a read-write session on slot 0 and, when asked, the user's login.
  void open(bool login = true);
  void finalize();
  // Certificate NAME.pem and key NAME.key of the test PKI, under the ID.
  void importPair(const std::string& name, const std::string& id);
  std::vector<CK_OBJECT_HANDLE> find(const std::vector<CK_ATTRIBUTE>& tmpl, CK_ULONG max = 1000);
  std::vector<CK_OBJECT_HANDLE> findClass(CK_OBJECT_CLASS cls, const std::string& id);
  CK_OBJECT_HANDLE findOne(CK_OBJECT_CLASS cls, const std::string& id);
  Bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
  CK_OBJECT_HANDLE createData(const std::string& label, const std::string& value, bool isPrivate = false);
};

} // namespace sttest
