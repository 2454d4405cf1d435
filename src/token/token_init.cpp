// Opening and closing the run's token: module, function list, extension entry points,
// C_Initialize, slot choice, session and login.
#include <cstring>

#include "Tavrin/config.h"
#include "common/interrupt.h"
#include "common/password.h"
#include "logger/logger.h"
#include "token/pin_state.h"
#include "token/token.h"

CK_MECHANISM certMechanism = {CKM_GOSTR3410, nullptr, 0};

namespace {

constexpr int PIN_PROMPT_MAX = 30;

// The views of token_t onto what its owners hold.
void viewsSync(token_t* token) {
    token->hLib = token->module.library();
    token->funcList = token->module.functions();
    token->ext = token->module.ext();
    token->session = token->opened.handle();
}

}  // namespace

int tokenLibInit(token_t* token) {
    if (!token) return -1;
    const int rc = token->module.load(token->libName);
    viewsSync(token);
    return rc;
}

int tokenInit(token_t* token, EnterPass_e mode, const char* findSlot) {
    if (!token) return -1;
    token->findSlot = findSlot ? findSlot : "GOST";
    token->isInit = 0;
    token->slotType = SLOT_TYPE_GOST;
    token->hPubKey = token->hPrivKey = static_cast<CK_OBJECT_HANDLE>(-1);
    token->newKeyPair = 0;
    // From here a stop request lets the run close the token before it ends.
    interruptTokenOpened();

    const int loaded = tokenLibInit(token);
    if (loaded != 0) {
        LOG(LOG_ERROR, "Error(%i): tokenLibInit()", loaded);
        return -1;
    }
    CK_FUNCTION_LIST_PTR f = token->funcList;
    CK_RV rv = token->module.initialize();
    if (rv != CKR_OK) {
        PrintError("C_Initialize", rv);
        return -1;
    }
    LOG(LOG_TRACE, "\r\nInit dll: OK");

    std::vector<CK_SLOT_ID> slots;
    rv = tokenSlotListGet(token, &slots);
    if (rv != CKR_OK) {
        PrintError("C_GetSlotList", rv);
        return -1;
    }
    token->slotCount = slots.size();
    if (slots.empty()) {
        LOG(LOG_ERROR, "\r\nSlots weren't found in the token");
        return -1;
    }
    token->slotList = std::move(slots);

    const int found = tokenSlotFind(token, token->findSlot);
    // The slot search reads its own list; an index beyond ours means the slots changed meanwhile.
    if (found == -1 || (found >= 0 && static_cast<CK_ULONG>(found) >= token->slotCount)) {
        PrintError("\r\nNo found slot.", 0);
        return -1;
    }
    if (found == -7) return TOKEN_URI_NO_MATCH;
    if (found == -8) return TOKEN_URI_AMBIGUOUS;
    if (found < 0) return -1;
    token->slotNdx = found;

    rv = token->opened.open(f, token->slotList[found]);
    viewsSync(token);
    if (rv != CKR_OK) {
        PrintError("\r\nC_OpenSession", rv);
        return -1;
    }

    if (mode == ENTER_PASS_YES) {
        // In JSON mode standard output carries only the answer: the prompt goes to standard error.
        FILE* screen = log_buf_get() ? stderr : stdout;
        // The token's PIN state first: a locked PIN is not asked for, a last try is guarded.
        const bool pinGiven = defaultPin[0] != '\0';
        if (const int refused = tokenPinLoginAllowed(token, token->slotList[found], pinGiven, Config.tryLastPin != 0))
            return refused;
        if (!pinGiven && enterPassword(defaultPin, PIN_PROMPT_MAX, screen) != 0) {
            LOG(LOG_ERROR, "\r\nTerminate by user.");  // the cause of the failed open, also in JSON answers
            return -1;
        }
        if (const int failed = tokenPinLogin(token, token->slotList[found])) return failed;
    }
    if (token->slotType == SLOT_TYPE_RSA) certMechanism.mechanism = CKM_RSA_PKCS;

    token->isInit = 1;
    LOG(LOG_TRACE, "\r\nOpen session: OK");
    LOG(LOG_TRACE, "\r\nLogin: OK");
    return 0;
}

int tokenDestroy(token_t* token) {
    if (!token) return 0;
    // The session goes before the module it belongs to.
    token->opened.close();
    token->module.reset();
    viewsSync(token);
    token->isInit = 0;
    token->slotList.clear();
    token->slotCount = 0;
    interruptTokenClosed();  // a run asked to stop ends here
    return 0;
}
