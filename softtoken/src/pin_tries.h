// The user PIN's try counter and the security officer's PIN that unblocks it, kept in the
// token's store beside its description ("pin-tries.conf"). A store without the file has
// the default counter, untouched, and no SO PIN.
#pragma once
#include "store.h"

#include <p11-kit/pkcs11.h>

namespace softtoken {

constexpr unsigned long DEFAULT_PIN_TRIES = 10;
constexpr unsigned long MAX_PIN_TRIES = 255;

struct PinTries {
  unsigned long tries = DEFAULT_PIN_TRIES; // wrong PINs in a row that lock the user PIN
  unsigned long left = DEFAULT_PIN_TRIES;  // tries left; 0: locked
  TokenConf so;                            // the SO PIN's salted check value (pin-* fields only)
};

// False when the file is there but cannot be read.
bool readPinTries(const std::string& store, PinTries& tries);
bool writePinTries(const std::string& store, const PinTries& tries);

// CKF_USER_PIN_COUNT_LOW (a wrong PIN since the last login), CKF_USER_PIN_FINAL_TRY and
// CKF_USER_PIN_LOCKED as the counter stands.
CK_FLAGS pinTriesFlags(const PinTries& tries);

// A user login against the counter: CKR_PIN_LOCKED without looking at the PIN when no try
// is left; a right PIN logs in (sealSecret set) and fills the counter again, a wrong one
// takes a try (CKR_PIN_INCORRECT, also for the try that locks).
struct Token;
CK_RV pinTriesLogin(Token& token, const std::string& pin);

} // namespace softtoken
