// Module state shared by the entry points: tokens, sessions, objects, handed-out buffers.
#include "module.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace softtoken {

namespace {

// Raised by callStarted at each entry point; tokenObjects compares a token's checkedCall with it
// to reread the store at most once per call.
unsigned long callSerial = 0;

} // namespace

// Bound once to the immortal Module; the first call also runs moduleEmpty, which leaves it in its
// default state.
Module& module() {
  static Module& m = moduleEmpty();
  return m;
}

namespace {

// A module unloaded or left at exit without C_Finalize is emptied, never destroyed: unloading
// leaks nothing, and a host's call after that is answered CKR_CRYPTOKI_NOT_INITIALIZED.
struct EmptyAtUnload {
  // Taken so the emptying cannot run in the middle of an entry point on another thread.
  ~EmptyAtUnload() {
    std::lock_guard<std::recursive_mutex> lock(moduleLock());
    moduleEmpty();
  }
} emptyAtUnload;

} // namespace

// Fills `fresh` with the old contents through the swap, so they are freed when `fresh` goes out of
// scope at return.
Module& moduleEmpty() {
  Module& m = immortal<Module>();
  // Swapped, not assigned (a string assigned a short text keeps its heap buffer), and not even
  // the configuration's default texts stay on the heap: unloading the module leaks nothing.
  Module fresh;
  std::swap(m, fresh);
  // Swapping with a temporary drops the heap buffers of the default texts a newly built Module
  // has.
  std::string().swap(m.conf.manufacturer);
  std::string().swap(m.conf.description);
  return m;
}

// Recursive, so a thread that holds it may lock it again without deadlock.
std::recursive_mutex& moduleLock() { return immortal<std::recursive_mutex>(); }

void callStarted() { ++callSerial; }

bool tokenConf(Token& token) {
  // Stays false when reading fails, so the next call tries again.
  if (!token.confLoaded) token.confLoaded = readTokenConf(token.slot.storePath, token.conf);
  return token.confLoaded;
}

void tokenObjects(Token& token) {
  // Once per call: the objects a call found stay as they are until it returns.
  if (token.objectsLoaded && token.checkedCall == callSerial) return;
  token.checkedCall = callSerial;
  // The stamp is read before the objects: a change made meanwhile shows at the next call.
  std::string stamp = storeGeneration(token.slot.storePath);
  // An unchanged stamp keeps the objects in memory, including ones this module added or changed
  // itself.
  if (token.objectsLoaded && stamp == token.generation) return;
  token.objects = loadObjects(token.slot.storePath);
  token.generation = std::move(stamp);
  token.objectsLoaded = true;
}

// On success both out parameters are set; on failure they are left untouched. The session's slot
// indexes tokens directly, so it must be within range.
CK_RV sessionOf(CK_SESSION_HANDLE h, Session*& session, Token*& token) {
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto it = m.sessions.find(h);
  if (it == m.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  session = &it->second;
  token = &m.tokens[session->slot];
  return CKR_OK;
}

bool isVisible(const Token& token, const Attrs& attrs) {
  // Public objects are always visible; CKA_PRIVATE true hides an object until the token is logged
  // in.
  return token.loggedIn || !attrTrue(attrs, CKA_PRIVATE);
}

Attrs* visibleObject(Session& session, Token& token, CK_OBJECT_HANDLE handle) {
  Module& m = module();
  Attrs* attrs = nullptr;
  // Handles at or above SESSION_OBJECT_BASE are session objects and never reach the store.
  if (handle >= Module::SESSION_OBJECT_BASE) {
    auto it = m.sessionObjects.find(handle);
    // A session object is found only while its owning session exists and is on the same slot as
    // the caller; the count check comes before sessions[], so no session is created by the lookup.
    if (it != m.sessionObjects.end() && m.sessions.count(it->second.owner) &&
        m.sessions[it->second.owner].slot == session.slot)
      attrs = &it->second.attrs;
  } else {
    // Token objects are refreshed from the store before the handle is looked up.
    tokenObjects(token);
    auto it = token.objects.find(handle);
    if (it != token.objects.end()) attrs = &it->second;
  }
  return attrs && isVisible(token, *attrs) ? attrs : nullptr;
}

void closeSession(CK_SESSION_HANDLE h) {
  Module& m = module();
  auto it = m.sessions.find(h);
  if (it == m.sessions.end()) return;
  CK_SLOT_ID slot = it->second.slot;
  m.sessions.erase(it);
  // The session's own objects go with it; erase returns the next iterator, so the loop stays
  // valid.
  for (auto o = m.sessionObjects.begin(); o != m.sessionObjects.end();)
    o = o->second.owner == h ? m.sessionObjects.erase(o) : std::next(o);
  // While another session is open on the slot, the login and seal secret stay.
  for (const auto& [other, s] : m.sessions)
    if (s.slot == slot) return;
  Token& token = m.tokens[slot];
  token.loggedIn = false;
  // The secret is overwritten before it is released.
  OPENSSL_cleanse(token.sealSecret.data(), token.sealSecret.size());
  token.sealSecret.clear();
}

CK_RV addObject(CK_SESSION_HANDLE h, Token& token, const Attrs& attrs, CK_OBJECT_HANDLE& handle) {
  Module& m = module();
  if (!attrTrue(attrs, CKA_TOKEN)) {
    // Session handles only grow; a destroyed handle is not given out again.
    handle = m.nextSessionObject++;
    m.sessionObjects[handle] = SessionObject{h, attrs};
    return CKR_OK;
  }
  tokenObjects(token);
  // The highest handle loaded is passed to storeNewObject; it returns 0 on failure.
  CK_OBJECT_HANDLE last = token.objects.empty() ? 0 : token.objects.rbegin()->first;
  handle = storeNewObject(token.slot.storePath, attrs, last);
  if (handle == 0) return CKR_DEVICE_ERROR;
  token.objects[handle] = attrs;
  return CKR_OK;
}

CK_RV addKeyPair(CK_SESSION_HANDLE h, Token& token, const Attrs& pub, const Attrs& priv, CK_OBJECT_HANDLE& hPub,
                 CK_OBJECT_HANDLE& hPriv) {
  // When either half is a session object, the two are added separately; a failure adding the
  // private key removes the public one again, from the store or the session map.
  if (!attrTrue(pub, CKA_TOKEN) || !attrTrue(priv, CKA_TOKEN)) {
    if (CK_RV rv = addObject(h, token, pub, hPub)) return rv;
    if (CK_RV rv = addObject(h, token, priv, hPriv)) {
      // Leave no half of a pair behind.
      if (hPub >= Module::SESSION_OBJECT_BASE) module().sessionObjects.erase(hPub);
      else if (removeObject(token.slot.storePath, hPub)) token.objects.erase(hPub);
      return rv;
    }
    return CKR_OK;
  }
  tokenObjects(token);
  CK_OBJECT_HANDLE last = token.objects.empty() ? 0 : token.objects.rbegin()->first;
  // Both halves are token objects here, so storeNewPair writes them together and either both get
  // handles or neither does.
  if (!storeNewPair(token.slot.storePath, pub, priv, last, hPub, hPriv)) return CKR_DEVICE_ERROR;
  token.objects[hPub] = pub;
  token.objects[hPriv] = priv;
  return CKR_OK;
}

bool attrTrue(const Attrs& a, CK_ATTRIBUTE_TYPE type) {
  auto it = a.find(type);
  // True only for a value exactly one byte long and nonzero; absent or wrongly sized values read
  // as false.
  return it != a.end() && it->second.size() == 1 && it->second[0] != 0;
}

CK_ULONG attrUlong(const Attrs& a, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
  auto it = a.find(type);
  // A missing value, or one not exactly sizeof(CK_ULONG) bytes, yields the fallback.
  if (it == a.end() || it->second.size() != sizeof(CK_ULONG)) return fallback;
  CK_ULONG v;
  std::memcpy(&v, it->second.data(), sizeof v);
  return v;
}

void setUlong(Attrs& a, CK_ATTRIBUTE_TYPE type, CK_ULONG v) { setBytes(a, type, &v, sizeof v); }

void setBool(Attrs& a, CK_ATTRIBUTE_TYPE type, bool v) {
  CK_BBOOL b = v ? CK_TRUE : CK_FALSE;
  setBytes(a, type, &b, 1);
}

void setBytes(Attrs& a, CK_ATTRIBUTE_TYPE type, const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  a[type] = Bytes(p, p + len);
}

// emplace leaves an existing value in place, so a template's value always beats the default.
void setDefault(Attrs& a, CK_ATTRIBUTE_TYPE type, const Bytes& v) { a.emplace(type, v); }

namespace {

bool isUlongType(CK_ATTRIBUTE_TYPE t) {
  switch (t) {
  case CKA_CLASS: case CKA_KEY_TYPE: case CKA_CERTIFICATE_TYPE: case CKA_MODULUS_BITS:
  case CKA_VALUE_LEN: case CKA_CERTIFICATE_CATEGORY: case CKA_JAVA_MIDP_SECURITY_DOMAIN:
  case CKA_KEY_GEN_MECHANISM: case CKA_MECHANISM_TYPE: case CKA_HW_FEATURE_TYPE:
  case CKA_VALUE_BITS: case CKA_PRIME_BITS: case CKA_SUB_PRIME_BITS:
    return true;
  default:
    return false;
  }
}

bool isBoolType(CK_ATTRIBUTE_TYPE t) {
  switch (t) {
  case CKA_TOKEN: case CKA_PRIVATE: case CKA_MODIFIABLE: case CKA_TRUSTED: case CKA_SENSITIVE:
  case CKA_ENCRYPT: case CKA_DECRYPT: case CKA_WRAP: case CKA_UNWRAP: case CKA_SIGN:
  case CKA_SIGN_RECOVER: case CKA_VERIFY: case CKA_VERIFY_RECOVER: case CKA_DERIVE:
  case CKA_EXTRACTABLE: case CKA_LOCAL: case CKA_NEVER_EXTRACTABLE: case CKA_ALWAYS_SENSITIVE:
  case CKA_ALWAYS_AUTHENTICATE: case CKA_WRAP_WITH_TRUSTED:
    return true;
  default:
    return false;
  }
}

} // namespace

CK_RV attrsFromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, Attrs& out) {
  // A null template is allowed only with a count of zero.
  if (count && !tmpl) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = tmpl[i];
    // Attributes isStoreOnly reports cannot be given by a caller.
    if (isStoreOnly(a.type)) return CKR_ATTRIBUTE_TYPE_INVALID;
    // Zero-length values with a null pointer are accepted and stored empty.
    if (a.ulValueLen && !a.pValue) return CKR_ATTRIBUTE_VALUE_INVALID;
    // A ulong or bool attribute must be exactly its C size, so later attrUlong and attrTrue calls
    // read the caller's value and never the fallback.
    if (isUlongType(a.type) && a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (isBoolType(a.type) && a.ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
    setBytes(out, a.type, a.pValue, a.ulValueLen);
    tokenDelay(Delay::Byte, a.ulValueLen);
  }
  return CKR_OK;
}

// Blank-fills the whole field, then copies at most `size` bytes: longer text is cut off, and no
// terminator is written.
void padCopy(unsigned char* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

} // namespace softtoken
