// A token that goes away in the middle of a -signlist batch (a USB reset, a loose plug) is
// found again by its identity, and the batch goes on under a new session and login.
#pragma once
#include "token/token.h"

// Every file of the batch from the one at which the token went away, when it did not come
// back in time (or would not take the PIN again).
constexpr int TOKEN_GONE = -1605;
// How long the batch waits for the token to come back.
constexpr unsigned TOKEN_RETURN_WAIT_MS = 10000;

// Whether the run's session went away with its token: the module answers for it
// CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID or CKR_SESSION_CLOSED.
bool tokenSessionLost(token_t* token);

// Closes what is left of the session, then, for up to `waitMs` milliseconds, looks for the
// same token (label, manufacturer, model and serial as when it was chosen) among the tokens
// present, opens a session on it and logs in once more with the run's PIN. 0; or TOKEN_GONE
// (logged) when it did not come back; or the login's failure (-1, TOKEN_PIN_LOCKED,
// TOKEN_PIN_FINAL_TRY), after which no further PIN is tried.
int tokenReconnect(token_t* token, unsigned waitMs);
