// PIN safety around C_Login: the token's flags say whether the user PIN is locked, at its
// last try, or has been entered wrongly since the last login.
#include "token/pin_state.h"

#include <cstdio>
#include <cstring>

#include "Tavrin/config.h"

#include "logger/logger.h"

namespace {

// The token's flags; false when they cannot be read.
bool tokenFlags(token_t* token, CK_SLOT_ID slot, CK_FLAGS* flags) {
    CK_TOKEN_INFO info{};
    if (!token || !token->funcList || token->funcList->C_GetTokenInfo(slot, &info) != CKR_OK) return false;
    *flags = info.flags;
    return true;
}

// A warning before the login. In JSON mode the log is collected for the answer, so for the
// person at the PIN prompt (`prompt`) it is also written beside the prompt, on standard error.
void loginWarning(const char* text, bool prompt) {
    LOG_AS(LOG_ERROR, "tokenInit", "\r\n%s", text);
    if (prompt && log_buf_get()) fprintf(stderr, "\r\n%s", text);
}

}  // namespace

int tokenPinLoginAllowed(token_t* token, CK_SLOT_ID slot, bool pinGiven, bool insist) {
    CK_FLAGS flags = 0;
    if (!tokenFlags(token, slot, &flags)) {
        LOG_AS(LOG_TRACE, "tokenInit", "\r\nThe token's PIN state cannot be read.");
        return 0;
    }
    if (flags & CKF_USER_PIN_LOCKED) {
        LOG_AS(LOG_ERROR, "tokenInit",
               "\r\nError(%i): the user PIN of the token is locked (0 tries left); no login was tried. "
               "It must be unblocked with the security officer's PIN (SO PIN).",
               TOKEN_PIN_LOCKED);
        return TOKEN_PIN_LOCKED;
    }
    if (flags & CKF_USER_PIN_FINAL_TRY) {
        if (pinGiven && !insist) {
            LOG_AS(LOG_ERROR, "tokenInit",
                   "\r\nError(%i): the token allows one more user PIN try only, and a wrong PIN locks it: "
                   "the PIN of -p or TAVRIN_PIN was not tried. Type the PIN at the prompt (without -p and "
                   "TAVRIN_PIN), give -try_last_pin to try this PIN anyway, or have the PIN unblocked.",
                   TOKEN_PIN_FINAL_TRY);
            return TOKEN_PIN_FINAL_TRY;
        }
        loginWarning("Warning: the token allows one more user PIN try only (1 try left): a wrong PIN locks it.", !pinGiven);
        return 0;
    }
    if (flags & CKF_USER_PIN_COUNT_LOW)
        loginWarning("Warning: a wrong user PIN was entered since the last login: the token has few tries left.",
                     !pinGiven);
    return 0;
}

int tokenPinLoginFailed(token_t* token, CK_SLOT_ID slot, CK_RV rv) {
    CK_FLAGS flags = 0;
    const bool known = tokenFlags(token, slot, &flags);
    if (rv == CKR_PIN_LOCKED || (known && (flags & CKF_USER_PIN_LOCKED))) {
        LOG_AS(LOG_ERROR, "tokenInit",
               "\r\nError(%i): the user PIN of the token is locked now (0 tries left). "
               "It must be unblocked with the security officer's PIN (SO PIN).",
               TOKEN_PIN_LOCKED);
        return TOKEN_PIN_LOCKED;
    }
    if (rv == CKR_PIN_INCORRECT && known) {
        if (flags & CKF_USER_PIN_FINAL_TRY)
            LOG_AS(LOG_ERROR, "tokenInit", "\r\nWrong user PIN: the token allows 1 more try; a wrong PIN then locks it.");
        else if (flags & CKF_USER_PIN_COUNT_LOW)
            LOG_AS(LOG_ERROR, "tokenInit", "\r\nWrong user PIN: the token reports few tries left.");
    }
    return -1;
}

int tokenPinLogin(token_t* token, CK_SLOT_ID slot) {
    const CK_RV rv = token->opened.login(defaultPin, strnlen(defaultPin, sizeof defaultPin));
    if (rv == CKR_OK) return 0;
    PrintError("\r\nC_Login", rv);
    return tokenPinLoginFailed(token, slot, rv);
}
