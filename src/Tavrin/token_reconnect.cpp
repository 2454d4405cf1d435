// Finding the run's token again after it went away, and logging in on it once more.
#include "Tavrin/token_reconnect.h"

#include <vector>

#include "Tavrin/config.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "token/pin_state.h"

namespace {

constexpr unsigned POLL_MS = 200;

bool sameToken(const TokenIdentity& a, const TokenIdentity& b) {
    return a.serial == b.serial && a.label == b.label && a.model == b.model && a.manufacturer == b.manufacturer;
}

// The slots with a token present, and the index of the run's token among them; -1 while it is absent.
int tokenFind(token_t* token, std::vector<CK_SLOT_ID>* slots) {
    CK_FUNCTION_LIST_PTR f = token->funcList;
    if (tokenSlotListGet(token, slots) != CKR_OK || slots->empty()) return -1;
    for (size_t i = 0; i < slots->size(); ++i) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo((*slots)[i], &info) != CKR_OK) continue;
        if (sameToken(tokenIdentityOf((*slots)[i], info), token->identity)) return static_cast<int>(i);
    }
    return -1;
}

// A session and a login on the token in slots[index]: 0, 1 (no session yet: try again) or
// the login's failure.
int tokenOpen(token_t* token, const std::vector<CK_SLOT_ID>& slots, int index) {
    const CK_RV opened = token->opened.open(token->funcList, slots[index]);
    token->session = token->opened.handle();
    if (opened != CKR_OK) return 1;
    // The PIN was right a moment ago, yet the token's state is read again: a PIN that
    // another program has meanwhile tried wrongly must not take the last try unasked.
    int rc = tokenPinLoginAllowed(token, slots[index], true, Config.tryLastPin != 0);
    if (rc == 0) rc = tokenPinLogin(token, slots[index]);
    if (rc != 0) return rc;
    token->slotList = slots;
    token->slotCount = slots.size();
    token->slotNdx = index;
    token->identity.slot = slots[index];
    token->isInit = 1;
    return 0;
}

}  // namespace

bool tokenSessionLost(token_t* token) {
    if (!token || !token->funcList) return false;
    CK_SESSION_INFO info{};
    switch (token->funcList->C_GetSessionInfo(token->session, &info)) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return true;
    default:
        return false;
    }
}

int tokenReconnect(token_t* token, unsigned waitMs) {
    if (!token || !token->funcList) return TOKEN_GONE;
    token->opened.close();  // most likely gone already
    token->session = 0;
    token->isInit = 0;
    LOG_AS(LOG_ERROR, "main", "\r\nThe token (serial \"%s\") went away; waiting up to %u s for it to come back.",
           token->identity.serial.c_str(), waitMs / 1000);
    const uint32_t start = platformTickMs();
    for (;;) {
        std::vector<CK_SLOT_ID> slots;
        const int index = tokenFind(token, &slots);
        if (index >= 0) {
            const int rc = tokenOpen(token, slots, index);
            if (rc == 0) {
                LOG_AS(LOG_ERROR, "main", "\r\nThe token came back: new session, logged in again.");
                return 0;
            }
            if (rc < 0) return rc;
        }
        if (platformTickMs() - start >= waitMs) break;
        platformSleepMs(POLL_MS);
    }
    LOG_AS(LOG_ERROR, "main", "\r\nError(%i): the token (serial \"%s\") did not come back within %u s.", TOKEN_GONE,
           token->identity.serial.c_str(), waitMs / 1000);
    return TOKEN_GONE;
}
