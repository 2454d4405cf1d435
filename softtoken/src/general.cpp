// Module start and stop, module information, slots, tokens and mechanisms.
#include "module.h"
#include "pin_tries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace softtoken;

namespace {

struct MechanismEntry {
  CK_MECHANISM_TYPE type;
  CK_MECHANISM_INFO info;
};

// The only source for both C_GetMechanismList and C_GetMechanismInfo. Array order is the listed
// order, and the sizes are key sizes in bits.
const MechanismEntry MECHANISMS[] = {
    // Software only: no CKF_HW.
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {512, 4096, CKF_GENERATE_KEY_PAIR}},
    {CKM_RSA_PKCS, {512, 4096, CKF_SIGN}},
    {CKM_GOSTR3410_KEY_PAIR_GEN, {256, 256, CKF_GENERATE_KEY_PAIR}},
    {CKM_GOSTR3410, {256, 256, CKF_SIGN}},
};

// Slot IDs are indices into m.tokens, so an ID equal to or past the count is invalid. `token` is
// left unset on error.
CK_RV slotOf(CK_SLOT_ID id, Token*& token) {
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (id >= m.tokens.size()) return CKR_SLOT_ID_INVALID;
  token = &m.tokens[id];
  return CKR_OK;
}

} // namespace

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  SOFTTOKEN_ENTER("C_Initialize");
  Module& m = module();
  if (m.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  if (pInitArgs) {
    auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
    if (args->pReserved) return CKR_ARGUMENTS_BAD;
    // PKCS#11 requires the four mutex callbacks to be all given or all absent; a partial set is
    // refused.
    int given = !!args->CreateMutex + !!args->DestroyMutex + !!args->LockMutex + !!args->UnlockMutex;
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    // The module locks with its own mutex, which serves whether or not the caller offers locking.
  }
  // The configuration is read before the module is reset, so a bad file leaves the module
  // uninitialised and unchanged.
  ModuleConf conf;
  if (const char* path = std::getenv("SOFTTOKEN_CONF"); path && *path) {
    std::string error;
    if (!readModuleConf(path, conf, error)) {
      std::fprintf(stderr, "softtoken: %s\n", error.c_str());
      return CKR_GENERAL_ERROR;
    }
  }
  // Replaces the whole state, dropping anything left from an earlier initialise and finalise
  // cycle.
  m = Module();
  m.conf = conf;
  // One token per configured slot, so a slot's ID is its position in conf.slots.
  for (const SlotConf& s : conf.slots) {
    m.tokens.emplace_back();
    m.tokens.back().slot = s;
  }
  m.initialized = true;
  return CKR_OK;
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  SOFTTOKEN_ENTER("C_Finalize");
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // PKCS#11 reserves this argument; anything but null is refused, before any session is closed.
  if (pReserved) return CKR_ARGUMENTS_BAD;
  while (!m.sessions.empty()) closeSession(m.sessions.begin()->first);
  writeCallCounts();
  // OpenSSL's global state is shared with the host program and stays as it is.
  moduleEmpty();
  return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  SOFTTOKEN_ENTER("C_GetInfo");
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  // Zeroing first leaves flags and any unfilled bytes at 0.
  std::memset(pInfo, 0, sizeof *pInfo);
  pInfo->cryptokiVersion = m.conf.cryptokiVersion;
  padCopy(pInfo->manufacturerID, sizeof pInfo->manufacturerID, m.conf.manufacturer);
  padCopy(pInfo->libraryDescription, sizeof pInfo->libraryDescription, m.conf.description);
  pInfo->libraryVersion = m.conf.libraryVersion;
  return CKR_OK;
}

// Two-call pattern: a null list returns the count only; a short buffer returns the needed count
// with CKR_BUFFER_TOO_SMALL. Example: three slots with slot 1 absent and tokenPresent set gives
// ids {0, 2} and a count of 2.
CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  SOFTTOKEN_ENTER("C_GetSlotList");
  Module& m = module();
  if (!m.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  std::vector<CK_SLOT_ID> ids;
  for (CK_SLOT_ID i = 0; i < m.tokens.size(); ++i)
    if (!tokenPresent || m.tokens[i].slot.present) ids.push_back(i);
  if (!pSlotList) {
    *pulCount = ids.size();
    return CKR_OK;
  }
  if (*pulCount < ids.size()) {
    *pulCount = ids.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(ids.begin(), ids.end(), pSlotList);
  *pulCount = ids.size();
  return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  SOFTTOKEN_ENTER("C_GetSlotInfo");
  Token* token;
  if (CK_RV rv = slotOf(slotID, token)) return rv;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  std::memset(pInfo, 0, sizeof *pInfo);
  // The description is built from the ID; for example, slot 2 becomes "Soft token slot 2".
  padCopy(pInfo->slotDescription, sizeof pInfo->slotDescription, "Soft token slot " + std::to_string(slotID));
  padCopy(pInfo->manufacturerID, sizeof pInfo->manufacturerID, module().conf.manufacturer);
  // Every slot claims to be removable; only the presence flag comes from the configuration.
  pInfo->flags = CKF_REMOVABLE_DEVICE | (token->slot.present ? CKF_TOKEN_PRESENT : 0);
  pInfo->hardwareVersion = {1, 0};
  pInfo->firmwareVersion = {1, 0};
  return CKR_OK;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  SOFTTOKEN_ENTER("C_GetTokenInfo");
  Token* token;
  if (CK_RV rv = slotOf(slotID, token)) return rv;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  if (!token->slot.present) return CKR_TOKEN_NOT_PRESENT;
  // A token configuration that cannot be loaded is reported as a device error rather than an
  // absent token.
  if (!tokenConf(*token)) return CKR_DEVICE_ERROR;
  const TokenConf& c = token->conf;
  std::memset(pInfo, 0, sizeof *pInfo);
  padCopy(pInfo->label, sizeof pInfo->label, c.label);
  padCopy(pInfo->manufacturerID, sizeof pInfo->manufacturerID, c.manufacturer);
  padCopy(pInfo->model, sizeof pInfo->model, c.model);
  padCopy(pInfo->serialNumber, sizeof pInfo->serialNumber, c.serial);
  pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  PinTries tries;
  // PIN-try flags are added only when the try record can be read; otherwise none are set.
  if (readPinTries(token->slot.storePath, tries)) pInfo->flags |= pinTriesFlags(tries);
  CK_ULONG sessions = 0, rw = 0;
  // Counts the sessions of this slot across the whole module; read-write ones are those opened
  // with CKF_RW_SESSION.
  for (const auto& [h, s] : module().sessions) {
    if (s.slot != slotID) continue;
    ++sessions;
    if (s.flags & CKF_RW_SESSION) ++rw;
  }
  pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  pInfo->ulSessionCount = sessions;
  pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  pInfo->ulRwSessionCount = rw;
  pInfo->ulMaxPinLen = 64;
  pInfo->ulMinPinLen = 0;
  pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  pInfo->hardwareVersion = {1, 0};
  pInfo->firmwareVersion = {1, 0};
  // No clock flag is set, so the time field is filled from an empty string.
  padCopy(pInfo->utcTime, sizeof pInfo->utcTime, "");
  return CKR_OK;
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  SOFTTOKEN_ENTER("C_GetMechanismList");
  Token* token;
  if (CK_RV rv = slotOf(slotID, token)) return rv;
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  if (!token->slot.present) return CKR_TOKEN_NOT_PRESENT;
  // The count is derived from the array, so adding an entry changes both the list and its length.
  constexpr CK_ULONG n = sizeof MECHANISMS / sizeof MECHANISMS[0];
  if (!pMechanismList) {
    *pulCount = n;
    return CKR_OK;
  }
  if (*pulCount < n) {
    *pulCount = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG i = 0; i < n; ++i) pMechanismList[i] = MECHANISMS[i].type;
  *pulCount = n;
  return CKR_OK;
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  SOFTTOKEN_ENTER("C_GetMechanismInfo");
  Token* token;
  if (CK_RV rv = slotOf(slotID, token)) return rv;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  if (!token->slot.present) return CKR_TOKEN_NOT_PRESENT;
  // A linear search; types not in the table give CKR_MECHANISM_INVALID.
  for (const MechanismEntry& e : MECHANISMS)
    if (e.type == type) {
      *pInfo = e.info;
      return CKR_OK;
    }
  return CKR_MECHANISM_INVALID;
}
