// The user PIN's try counter: every wrong PIN takes a try, the last one locks the PIN until
// the security officer unblocks it (softtoken-util unblock), a right PIN fills it again.
#include "pin_tries.h"

#include "module.h"
#include "platform/platform.h"

#include <cstdlib>

namespace softtoken {

namespace {

std::string triesPath(const std::string& store) { return store + "/pin-tries.conf"; }

} // namespace

bool readPinTries(const std::string& store, PinTries& tries) {
  tries = PinTries();
  if (!platformPathExists(triesPath(store))) return true;
  std::vector<std::pair<std::string, std::string>> kv;
  if (!readKeyValues(triesPath(store), kv)) return false;
  for (const auto& [key, value] : kv) {
    if (key == "tries") tries.tries = std::strtoul(value.c_str(), nullptr, 10);
    else if (key == "left") tries.left = std::strtoul(value.c_str(), nullptr, 10);
    else if (key == "so-pin-salt") tries.so.pinSalt = value;
    else if (key == "so-pin-hash") tries.so.pinHash = value;
    else if (key == "so-pin-iterations") tries.so.pinIterations = std::strtoul(value.c_str(), nullptr, 10);
  }
  // A counter out of range reads as the nearest sound one, never as unlimited tries.
  if (tries.tries == 0 || tries.tries > MAX_PIN_TRIES) tries.tries = DEFAULT_PIN_TRIES;
  if (tries.left > tries.tries) tries.left = tries.tries;
  return true;
}

bool writePinTries(const std::string& store, const PinTries& tries) {
  std::string text = "# Soft token: the user PIN's try counter and the salted hash of the SO PIN.\n";
  text += "tries = " + std::to_string(tries.tries) + "\n";
  text += "left = " + std::to_string(tries.left) + "\n";
  text += "so-pin-salt = " + tries.so.pinSalt + "\n";
  text += "so-pin-hash = " + tries.so.pinHash + "\n";
  text += "so-pin-iterations = " + std::to_string(tries.so.pinIterations) + "\n";
  return writeFileAtomic(triesPath(store), Bytes(text.begin(), text.end()));
}

CK_FLAGS pinTriesFlags(const PinTries& tries) {
  CK_FLAGS flags = 0;
  if (tries.left < tries.tries) flags |= CKF_USER_PIN_COUNT_LOW;
  if (tries.left == 1) flags |= CKF_USER_PIN_FINAL_TRY;
  if (tries.left == 0) flags |= CKF_USER_PIN_LOCKED;
  return flags;
}

CK_RV pinTriesLogin(Token& token, const std::string& pin) {
  const std::string& store = token.slot.storePath;
  PinTries tries;
  if (!readPinTries(store, tries)) return CKR_DEVICE_ERROR;
  if (tries.left == 0) return CKR_PIN_LOCKED;
  if (checkPin(token.conf, pin, &token.sealSecret)) {
    if (tries.left != tries.tries) {
      tries.left = tries.tries;
      writePinTries(store, tries);
    }
    token.loggedIn = true;
    return CKR_OK;
  }
  --tries.left;
  // A try that cannot be counted is not given: the PIN check fails as a device error.
  return writePinTries(store, tries) ? CKR_PIN_INCORRECT : CKR_DEVICE_ERROR;
}

} // namespace softtoken
