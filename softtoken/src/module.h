// State of the loaded module: configuration, tokens, sessions and their operations.
#pragma once
#include "store.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <new>

#include "common/openssl_owner.h"

namespace softtoken {

using Pkey = PkeyPtr;

struct Token {
  SlotConf slot;
  bool confLoaded = false;
  TokenConf conf;
  bool objectsLoaded = false;
  std::map<CK_OBJECT_HANDLE, Attrs> objects; // token objects, by handle
  std::string generation;                    // the store's stamp when the objects were read
  unsigned long checkedCall = 0;             // the entry-point call that last compared it
  bool loggedIn = false;
  std::string sealSecret; // derived from the PIN at login and kept while logged in: private keys are sealed under it
};

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  bool findActive = false;
  std::vector<CK_OBJECT_HANDLE> found;
  size_t foundPos = 0;
  bool signActive = false;
  CK_MECHANISM_TYPE signMechanism = 0;
  Pkey signKey;
  Bytes signData; // what C_SignUpdate gathered for C_SignFinal
};

struct SessionObject {
  CK_SESSION_HANDLE owner;
  Attrs attrs;
};

struct Module {
  bool initialized = false;
  ModuleConf conf;
  std::vector<Token> tokens;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  CK_SESSION_HANDLE nextSession = 1;
  std::map<CK_OBJECT_HANDLE, SessionObject> sessionObjects;
  CK_OBJECT_HANDLE nextSessionObject = SESSION_OBJECT_BASE;
  static constexpr CK_OBJECT_HANDLE SESSION_OBJECT_BASE = 0x80000000UL;
};

// A value made once in static storage and never destroyed: a host may call the module while
// the process exits, after static destruction. What it holds on the heap must be emptied by the
// time the module is unloaded (C_Finalize empties the module's state), or unloading leaks it.
template <typename T>
T& immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* value = new (storage) T();
  return *value;
}

// The module's state (immortal; C_Finalize empties it).
Module& module();
// Empties the module's state of all it holds on the heap.
Module& moduleEmpty();
// Every entry point holds this lock: callers may use the module from several threads.
std::recursive_mutex& moduleLock();
// Counts the entry-point calls: the token objects are compared with the store once per call.
void callStarted();

// Injected failure for this call of `function`, or CKR_OK (SOFTTOKEN_FAULTS).
CK_RV injectedFault(const char* function);
// A token taken out for a while (SOFTTOKEN_UNPLUG): counts the call, takes the tokens out or
// brings them back; CKR_DEVICE_REMOVED for a call on a session while they are out, else CKR_OK.
CK_RV unplugTick(const char* function);
// Counts a call of `function` (SOFTTOKEN_STATS).
void countCall(const char* function);
// Appends the counts so far to the SOFTTOKEN_STATS file and starts them afresh.
void writeCallCounts();
// What a real token takes time for (SOFTTOKEN_LATENCY): a call, a login, a signature, a byte.
enum class Delay { Call, Login, Sign, Byte };
// Waits `times` times the delay set for `what`.
void tokenDelay(Delay what, size_t times = 1);

// Loads the token description on first use; false when the store cannot be read.
bool tokenConf(Token& token);
// The token objects as the store holds them now: read on first use, and again whenever another
// process (or this one) changed the store since, as seen once per entry-point call.
void tokenObjects(Token& token);

// The session and its token, checking initialisation and the handle.
CK_RV sessionOf(CK_SESSION_HANDLE h, Session*& session, Token*& token);
// An object visible to the session (private objects only after login), or null.
Attrs* visibleObject(Session& session, Token& token, CK_OBJECT_HANDLE handle);
bool isVisible(const Token& token, const Attrs& attrs);
// Closes a session with its session objects; logs the token out when it was the last one.
void closeSession(CK_SESSION_HANDLE h);
// Adds an object: to the token's store when CKA_TOKEN is true, else to the session.
CK_RV addObject(CK_SESSION_HANDLE h, Token& token, const Attrs& attrs, CK_OBJECT_HANDLE& handle);
// Adds a key pair; two token objects go into the store whole or not at all.
CK_RV addKeyPair(CK_SESSION_HANDLE h, Token& token, const Attrs& pub, const Attrs& priv, CK_OBJECT_HANDLE& hPub,
                 CK_OBJECT_HANDLE& hPriv);

// Adds the attributes an object of the class has by default, where `a` gives none.
void addDefaults(Attrs& a, CK_OBJECT_CLASS cls);

// Attribute helpers.
bool attrTrue(const Attrs& a, CK_ATTRIBUTE_TYPE type);
CK_ULONG attrUlong(const Attrs& a, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback);
void setUlong(Attrs& a, CK_ATTRIBUTE_TYPE type, CK_ULONG v);
void setBool(Attrs& a, CK_ATTRIBUTE_TYPE type, bool v);
void setBytes(Attrs& a, CK_ATTRIBUTE_TYPE type, const void* data, size_t len);
void setDefault(Attrs& a, CK_ATTRIBUTE_TYPE type, const Bytes& v);
// Copies a caller's template, checking the size of ulong and bool attributes.
CK_RV attrsFromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count, Attrs& out);
// Copies text into a blank-padded PKCS#11 field.
void padCopy(unsigned char* field, size_t size, const std::string& text);

// Buffers handed to callers by the extension entry points, released by freeBuffer.
unsigned char* handOut(size_t len);
bool takeBack(unsigned char* buffer);

} // namespace softtoken

// Every entry point starts here: one call counted, delayed and perhaps failed on purpose.
#define SOFTTOKEN_ENTER(name)                                                \
  std::lock_guard<std::recursive_mutex> entryLock_(softtoken::moduleLock()); \
  softtoken::callStarted();                                                  \
  softtoken::countCall(name);                                                \
  softtoken::tokenDelay(softtoken::Delay::Call);                             \
  if (CK_RV injected_ = softtoken::injectedFault(name)) return injected_;    \
  if (CK_RV unplugged_ = softtoken::unplugTick(name)) return unplugged_
