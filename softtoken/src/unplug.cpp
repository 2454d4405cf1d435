// A token that goes away and comes back, for tests: SOFTTOKEN_UNPLUG="N,MS" takes every
// token out at the module's N-th call (counting every entry point from the first call that
// sees the variable) for MS milliseconds. Its sessions die then; while it is away calls on a
// session answer CKR_DEVICE_REMOVED and calls on its slot find no token
// (CKR_TOKEN_NOT_PRESENT); the slots stay. Back, the old sessions are unknown handles and
// the token waits for a new session and login, as after a USB reset.
#include "module.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace softtoken {

namespace {

using Clock = std::chrono::steady_clock;

struct Unplug {
  std::string spec;            // the variable's text the plan was read from
  unsigned long from = 0;      // the call that takes the tokens out; 0: never
  std::chrono::milliseconds away{0};
  unsigned long calls = 0;
  bool pulled = false;
  Clock::time_point back;
};

void parse(Unplug& u, const std::string& spec) {
  u = Unplug();
  u.spec = spec;
  char* end = nullptr;
  const unsigned long from = std::strtoul(spec.c_str(), &end, 10);
  if (end == spec.c_str() || *end != ',') return;
  const char* msText = end + 1;
  const long ms = std::strtol(msText, &end, 10);
  if (end == msText || *end || ms < 0) return;
  u.from = from ? from : 1;
  u.away = std::chrono::milliseconds(ms);
}

// Calls that need no session: they reach the slot (and find no token there) or the module.
bool sessionless(const char* function) {
  static const char* const NAMES[] = {
      "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
      "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_OpenSession",
      "C_CloseAllSessions", "C_WaitForSlotEvent", "freeBuffer"};
  for (const char* name : NAMES)
    if (std::strcmp(function, name) == 0) return true;
  return false;
}

} // namespace

CK_RV unplugTick(const char* function) {
  static Unplug u;
  const char* env = std::getenv("SOFTTOKEN_UNPLUG");
  const std::string spec = env ? env : "";
  if (spec != u.spec) parse(u, spec);
  if (u.from == 0) return CKR_OK;
  Module& m = module();
  const Clock::time_point now = Clock::now();
  if (!u.pulled && ++u.calls >= u.from) {
    u.pulled = true;
    u.back = now + u.away;
    while (!m.sessions.empty()) closeSession(m.sessions.begin()->first);
  }
  const bool away = u.pulled && now < u.back;
  // Presence is set afresh on every call, since C_Initialize rebuilds the slots from the configuration.
  for (size_t i = 0; u.pulled && i < m.tokens.size(); ++i)
    m.tokens[i].slot.present = !away && i < m.conf.slots.size() && m.conf.slots[i].present;
  return away && !sessionless(function) ? CKR_DEVICE_REMOVED : CKR_OK;
}

} // namespace softtoken
