/*
 * Helpers for tests that drive the soft token through PKCS#11. moduleApi dlopens a module named by
 * an environment variable and caches its function list and extension entry points, one entry per
 * variable. A TokenTest starts with SetUp: it makes a temporary directory and token config through
 * softtoken-util, points SOFTTOKEN_CONF at it and clears the fault, stats, latency and unplug
 * variables before the module is fetched. Tests then bracket their calls with open and finalize,
 * and TearDown finalizes and deletes the directory. Failures in the helpers are recorded as gtest
 * failures, and the test goes on with empty or zero values.
 */
#include "softtoken_test.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sttest {


// A missing variable records a non-fatal failure and yields "", so callers go on with an empty
// path.
std::string envPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v) ADD_FAILURE() << "environment variable " << name << " is not set";
  return v ? v : "";
}

// Cached per variable name; map nodes do not move, so the returned reference stays valid. A failed
// dlopen leaves the handle null, and a later call tries again.
const ModuleApi& moduleApi(const char* envName) {
  static std::map<std::string, ModuleApi> loaded;
  ModuleApi& api = loaded[envName];
  if (api.handle) return api;
  std::string path = envPath(envName);
  api.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!api.handle) {
    ADD_FAILURE() << dlerror();
    return api;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(api.handle, "C_GetFunctionList"));
  if (getList) getList(&api.f);
  // The first name, else the second, so a module that exports only the C_EX_ names is found as
  // well.
  auto sym = [&](const char* a, const char* b) {
    void* p = dlsym(api.handle, a);
    return p ? p : dlsym(api.handle, b);
  };
  api.pkcs7Sign = reinterpret_cast<pkcs7Sign_f>(sym("pkcs7Sign", "C_EX_PKCS7Sign"));
  api.createCSR = reinterpret_cast<createCSR_f>(sym("createCSR", "C_EX_CreateCSR"));
  api.freeBuffer = reinterpret_cast<freeBuffer_f>(sym("freeBuffer", "C_EX_FreeBuffer"));
  return api;
}

std::string pki(const std::string& name) { return envPath("TEST_PKI_DIR") + "/" + name; }

// Wraps the string for sh: each embedded ' closes the quote, adds an escaped quote and reopens.
// it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Standard error is merged into the output, which is read to the end before pclose. The result is
// -1 when popen fails or the command did not exit normally, e.g. it was killed by a signal.
int run(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing or unreadable file gives empty Bytes, not an error.
Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// mkdtemp rewrites the X's in place. The variables are cleared so that one left by an earlier test
// or by the outer environment does not change this test.
void TokenTest::SetUp() {
  char tmpl[] = "/tmp/softtoken-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  dir = tmpl;
  conf = dir + "/token.conf";
  util("init --model 'JaCarta GOST 2.0' --pin " + std::string(PIN) + " --label 'Test token' --serial 0042");
  setenv("SOFTTOKEN_CONF", conf.c_str(), 1);
  for (const char* name : {"SOFTTOKEN_FAULTS", "SOFTTOKEN_STATS", "SOFTTOKEN_LATENCY", "SOFTTOKEN_UNPLUG"}) unsetenv(name);
  api = &moduleApi();
  f = api->f;
  ASSERT_NE(f, nullptr);
}

void TokenTest::TearDown() {
  unsetenv("SOFTTOKEN_FAULTS");
  finalize();
  run("rm -rf " + quote(dir));
}

// `args` is pasted in unquoted, so callers quote their own values, as importPair does. A failure
// is recorded and the test continues.
std::string TokenTest::util(const std::string& args) {
  std::string out;
  int rc = run(quote(envPath("SOFTTOKEN_UTIL")) + " " + args + " --conf " + quote(conf), &out);
  EXPECT_EQ(rc, 0) << "softtoken-util " << args << "\n" << out;
  return out;
}

// A failing ASSERT here returns only from open, not from the test. `initialized` is set before the
// session opens, so finalize still calls C_Finalize.
void TokenTest::open(bool login) {
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  initialized = true;
  ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
  if (login) {
    ASSERT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)PIN, sizeof PIN - 1), CKR_OK);
  }
}

// Safe to call twice; the result of C_Finalize is ignored.
void TokenTest::finalize() {
  if (initialized) f->C_Finalize(nullptr);
  initialized = false;
  session = 0;
}

void TokenTest::importPair(const std::string& name, const std::string& id) {
  std::string common = " --slot 0 --pin " + std::string(PIN) + " --id " + quote(id) + " --label " + quote(name);
  util("import" + common + " --cert " + quote(pki(name + ".pem")));
  util("import" + common + " --key " + quote(pki(name + ".key")));
}

// A single C_FindObjects call, so at most `max` handles; the vector is then cut to the count the
// module reported.
std::vector<CK_OBJECT_HANDLE> TokenTest::find(const std::vector<CK_ATTRIBUTE>& tmpl, CK_ULONG max) {
  std::vector<CK_OBJECT_HANDLE> out(max);
  CK_ULONG n = 0;
  EXPECT_EQ(f->C_FindObjectsInit(session, const_cast<CK_ATTRIBUTE*>(tmpl.data()), tmpl.size()), CKR_OK);
  EXPECT_EQ(f->C_FindObjects(session, out.data(), max, &n), CKR_OK);
  EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
  out.resize(n);
  return out;
}

std::vector<CK_OBJECT_HANDLE> TokenTest::findClass(CK_OBJECT_CLASS cls, const std::string& id) {
  std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &cls, sizeof cls}};
  if (!id.empty()) tmpl.push_back({CKA_ID, const_cast<char*>(id.data()), id.size()});
  return find(tmpl);
}

// With no match, returns 0 after recording the failure; with several, returns the first.
CK_OBJECT_HANDLE TokenTest::findOne(CK_OBJECT_CLASS cls, const std::string& id) {
  auto found = findClass(cls, id);
  EXPECT_EQ(found.size(), 1u) << "class " << cls << " id " << id;
  return found.empty() ? 0 : found[0];
}

// Two calls: the first asks only for the length, the second fills a buffer of that size.
Bytes TokenTest::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a = {type, nullptr, 0};
  EXPECT_EQ(f->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
  Bytes v(a.ulValueLen);
  a.pValue = v.data();
  EXPECT_EQ(f->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
  return v;
}

// A token object. On failure `h` stays 0 and the failure is recorded.
CK_OBJECT_HANDLE TokenTest::createData(const std::string& label, const std::string& value, bool isPrivate) {
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                         {CKA_TOKEN, &yes, 1},
                         {CKA_PRIVATE, &priv, 1},
                         {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                         {CKA_VALUE, const_cast<char*>(value.data()), value.size()}};
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(f->C_CreateObject(session, tmpl, 5, &h), CKR_OK);
  return h;
}

} // namespace sttest
