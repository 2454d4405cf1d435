// unblock: the security officer gives the user PIN its tries back (the PIN itself stays, as
// the token's private keys are sealed under it).
#include "util.h"

#include "pin_tries.h"

#include <cstdio>
#include <cstdlib>

namespace softtoken {

bool pinTriesOptions(const Options& o, PinTries& tries) {
  if (o.has("pin-tries")) {
    const std::string text = o.get("pin-tries");
    char* end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || text[0] == '-' || n == 0 || n > MAX_PIN_TRIES)
      return fail("--pin-tries takes a number from 1 to " + std::to_string(MAX_PIN_TRIES)), false;
    tries.tries = tries.left = n;
  }
  if (o.has("so-pin")) setPin(tries.so, o.get("so-pin"));
  return true;
}

int commandUnblock(const Options& o) {
  std::string store;
  if (!loadSlotStore(o, store)) return 1;
  PinTries tries;
  if (!readPinTries(store, tries)) return fail("cannot read the PIN counter of slot " + o.get("slot"));
  if (tries.so.pinHash.empty()) return fail("the token has no SO PIN (init --so-pin sets one)");
  if (!o.has("so-pin") || !checkPin(tries.so, o.get("so-pin"))) return fail("wrong SO PIN");
  tries.left = tries.tries;
  if (!writePinTries(store, tries)) return fail("cannot write the PIN counter of slot " + o.get("slot"));
  std::printf("%lu\n", tries.left);
  return 0;
}

} // namespace softtoken
