// Sessions and login. Login belongs to the token: all its sessions share it, and closing
// the last session logs the user out.
#include "module.h"
#include "pin_tries.h"

#include <openssl/crypto.h>

#include <cstring>

using namespace softtoken;

// PKCS#11 session and login entry points over the module's shared session map and token array.
// Each call first resolves its handle through sessionOf, or checks the slot ID directly, and then
// acts on the Session and its Token. Login state lives on the Token, so a C_Login through one
// session logs in every session of that slot. C_Logout clears the sealing secret and the signing
// state of all of them.
CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
  SOFTTOKEN_ENTER("C_OpenSession");
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (slotID >= m.tokens.size()) return CKR_SLOT_ID_INVALID;
  if (!phSession) return CKR_ARGUMENTS_BAD;
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  Token& token = m.tokens[slotID];
  if (!token.slot.present) return CKR_TOKEN_NOT_PRESENT;
  // The token's description must be readable before any session opens on it.
  if (!tokenConf(token)) return CKR_DEVICE_ERROR;
  // Handles are taken from nextSession in order; indexing m.sessions with the new handle creates
  // its entry.
  CK_SESSION_HANDLE h = m.nextSession++;
  Session& s = m.sessions[h];
  s.slot = slotID;
  // Only the serial and read-write bits are kept, so any other flag the caller passes is dropped.
  s.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
  *phSession = h;
  return CKR_OK;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  SOFTTOKEN_ENTER("C_CloseSession");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  closeSession(hSession);
  return CKR_OK;
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  SOFTTOKEN_ENTER("C_CloseAllSessions");
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (slotID >= m.tokens.size()) return CKR_SLOT_ID_INVALID;
  // Handles are collected first because closeSession changes m.sessions, which would break a loop
  // running over it.
  std::vector<CK_SESSION_HANDLE> handles;
  for (const auto& [h, s] : m.sessions)
    if (s.slot == slotID) handles.push_back(h);
  for (CK_SESSION_HANDLE h : handles) closeSession(h);
  return CKR_OK;
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  SOFTTOKEN_ENTER("C_GetSessionInfo");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  // Fields this code does not set, such as the device error, read as zero.
  std::memset(pInfo, 0, sizeof *pInfo);
  pInfo->slotID = s->slot;
  pInfo->flags = s->flags;
  bool rw = s->flags & CKF_RW_SESSION;
  pInfo->state = t->loggedIn ? (rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS)
                             : (rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
  return CKR_OK;
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  SOFTTOKEN_ENTER("C_Login");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (userType != CKU_USER) return CKR_USER_TYPE_INVALID; // the token has no security officer
  if (ulPinLen && !pPin) return CKR_ARGUMENTS_BAD;
  // A second login is refused even with the right PIN, and no try is spent on it.
  if (t->loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
  tokenDelay(Delay::Login);
  tokenDelay(Delay::Byte, ulPinLen);
  std::string pin(reinterpret_cast<const char*>(pPin), ulPinLen);
  // A token whose description cannot be read answers as a wrong PIN and leaves the try counter
  // untouched.
  const CK_RV rv = tokenConf(*t) ? pinTriesLogin(*t, pin) : CKR_PIN_INCORRECT;
  // The PIN copy is wiped on both the success and the failure path before returning.
  OPENSSL_cleanse(pin.data(), pin.size());
  return rv;
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  SOFTTOKEN_ENTER("C_Logout");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (!t->loggedIn) return CKR_USER_NOT_LOGGED_IN;
  t->loggedIn = false;
  // The secret derived from the PIN at login is overwritten before clear, so the released bytes do
  // not keep it.
  OPENSSL_cleanse(t->sealSecret.data(), t->sealSecret.size());
  t->sealSecret.clear();
  // Operations that hold a private key end with the login.
  for (auto& [h, other] : module().sessions)
    if (other.slot == s->slot) {
      // Every session of the same slot, this one included, loses its active sign operation and its
      // key.
      other.signActive = false;
      other.signKey.reset();
    }
  return CKR_OK;
}
