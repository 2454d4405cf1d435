// The three builds: which extension entry points each exports, and nothing else but C_GetFunctionList.
#include "softtoken_test.h"

#include <dlfcn.h>

using namespace sttest;

TEST(SoftTokenExports, EachBuildExportsItsNames) {
  const struct {
    const char* env;
    std::vector<const char*> present, absent;
  } builds[] = {
      {"SOFTTOKEN_LIB", {"pkcs7Sign", "createCSR", "freeBuffer"}, {"C_EX_PKCS7Sign", "C_EX_CreateCSR", "C_EX_FreeBuffer"}},
      {"SOFTTOKEN_LIB_EX", {"C_EX_PKCS7Sign", "C_EX_CreateCSR", "C_EX_FreeBuffer"}, {"pkcs7Sign", "createCSR", "freeBuffer"}},
      {"SOFTTOKEN_LIB_NOCSR", {"pkcs7Sign", "freeBuffer"}, {"createCSR", "C_EX_CreateCSR"}},
  };
  for (const auto& b : builds) {
    const ModuleApi& api = moduleApi(b.env);
    ASSERT_NE(api.handle, nullptr) << b.env;
    EXPECT_NE(api.f, nullptr) << b.env;
    for (const char* name : b.present) EXPECT_NE(dlsym(api.handle, name), nullptr) << b.env << " " << name;
    for (const char* name : b.absent) EXPECT_EQ(dlsym(api.handle, name), nullptr) << b.env << " " << name;
    // The standard functions are reached through the list only.
    for (const char* name : {"C_Initialize", "C_Login", "C_Sign"})
      EXPECT_EQ(dlsym(api.handle, name), nullptr) << b.env << " " << name;
  }
}
