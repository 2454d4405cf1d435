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

// An extension entry point under its short export name, else under its "C_EX_" name.
template <typename F>
F findExtension(ModuleHandle module, const char* shortName, const char* exName) {
    void* symbol = platformModuleSymbol(module, shortName);
    if (!symbol) symbol = platformModuleSymbol(module, exName);
    return reinterpret_cast<F>(symbol);
}

}  // namespace

int tokenLibInit(token_t* token) {
    if (!token) return -1;
    // Each step runs only while its result is missing, so a second call completes the first.
    if (!token->hLib) {
        token->hLib = platformModuleLoad(token->libName);
        if (!token->hLib) {
            LOG(LOG_ERROR, "Library %s not found.", token->libName ? token->libName : "");
            LOG(LOG_DETAIL, "\r\n%s", platformModuleError());
            return -1;
        }
    }
    if (!token->funcList) {
        auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(platformModuleSymbol(token->hLib, "C_GetFunctionList"));
        if (!getFunctionList) {
            LOG(LOG_ERROR, "Can't load C_GetFunctionList(...) function.");
            return -2;
        }
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (getFunctionList(&list) != CKR_OK || !list) return -3;
        token->funcList = list;
    }
    if (!token->ext) token->ext = std::make_unique<tokenExt_t>();
    tokenExt_t& ext = *token->ext;
    if (!ext.pkcs7Sign) ext.pkcs7Sign = findExtension<pkcs7Sign_f>(token->hLib, "pkcs7Sign", "C_EX_PKCS7Sign");
    if (!ext.pkcs7Sign) return -42;
    if (!ext.freeBuffer) ext.freeBuffer = findExtension<freeBuffer_f>(token->hLib, "freeBuffer", "C_EX_FreeBuffer");
    if (!ext.freeBuffer) return -43;
    if (!ext.createCSR) ext.createCSR = findExtension<createCSR_f>(token->hLib, "createCSR", "C_EX_CreateCSR");
    if (!ext.createCSR) return -47;
    return 0;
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
    CK_RV rv = f->C_Initialize(nullptr);  // no locking callbacks: the program is single-threaded
    if (rv != CKR_OK) {
        PrintError("C_Initialize", rv);
        return -1;
    }
    LOG(LOG_TRACE, "\r\nInit dll: OK");

    CK_ULONG count = 0;
    rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
        PrintError("C_GetSlotList", rv);
        return -1;
    }
    token->slotCount = count;
    if (count == 0) {
        LOG(LOG_ERROR, "\r\nSlots weren't found in the token");
        return -1;
    }
    token->slotList.assign(count, 0);
    rv = f->C_GetSlotList(CK_TRUE, token->slotList.data(), &count);
    if (rv != CKR_OK) {
        PrintError("C_GetSlotList", rv);
        return -1;
    }
    token->slotList.resize(count);
    token->slotCount = count;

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

    CK_SESSION_HANDLE session = 0;
    rv = f->C_OpenSession(token->slotList[found], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        PrintError("\r\nC_OpenSession", rv);
        return -1;
    }
    token->session = session;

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
    CK_FUNCTION_LIST_PTR f = token->funcList;
    if (token->session && f) {
        f->C_Logout(token->session);  // also without a login; the result does not matter
        f->C_CloseSession(token->session);
    }
    token->session = 0;
    if (f && f->C_Finalize) f->C_Finalize(nullptr);
    token->isInit = 0;
    token->slotList.clear();
    token->slotCount = 0;
    // The function list and entry points live in the module: forget them before unloading it.
    token->funcList = nullptr;
    token->ext.reset();
    if (token->hLib) platformModuleUnload(token->hLib);
    token->hLib = nullptr;
    interruptTokenClosed();  // a run asked to stop ends here
    return 0;
}
