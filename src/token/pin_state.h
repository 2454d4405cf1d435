// The user PIN's state as the token reports it in its flags, read before a login so that a
// PIN that may be wrong never locks the token by accident.
#pragma once
#include "token/token.h"

constexpr int TOKEN_PIN_LOCKED = -1601;      // the user PIN is locked: no login
constexpr int TOKEN_PIN_FINAL_TRY = -1602;   // one try left, and the PIN came from -p / TAVRIN_PIN

// Reads the flags of the token in `slot` before C_Login. A locked PIN refuses the login; at
// the final try a PIN given by the caller (`pinGiven`: -p or TAVRIN_PIN) is not tried unless
// `insist` (-try_last_pin), while a PIN still to be typed at the prompt is, after a warning;
// few tries left is a warning. 0 when the login may go on, else TOKEN_PIN_LOCKED or
// TOKEN_PIN_FINAL_TRY (logged with what to do). Flags that cannot be read refuse nothing.
int tokenPinLoginAllowed(token_t* token, CK_SLOT_ID slot, bool pinGiven, bool insist);

// After C_Login failed with `rv`: logs what the token then says of the tries left. The
// result for tokenInit: TOKEN_PIN_LOCKED when the PIN is locked (now), else -1.
int tokenPinLoginFailed(token_t* token, CK_SLOT_ID slot, CK_RV rv);

// C_Login as the user with the run's PIN on the token's session in `slot`; a failure is
// reported (PrintError, then tokenPinLoginFailed). 0, -1 or TOKEN_PIN_LOCKED.
int tokenPinLogin(token_t* token, CK_SLOT_ID slot);
