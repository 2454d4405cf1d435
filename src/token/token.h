// The run's one connection to one token through one PKCS#11 module.
#pragma once
#include <vector>

#include "platform/platform.h"
#include "token/module.h"
#include "token/pkcs11.h"
#include "token/session.h"
#include "token/token_uri.h"

// Key family of the selected token.
enum SlotType_e : int { SLOT_TYPE_NONE = 0, SLOT_TYPE_RSA = 1, SLOT_TYPE_GOST = 2 };

// Model kind of the selected token.
enum token_e : int {
    TOKEN_NONE = 0,
    TOKEN_JACARTA = 1,        // the model matched the search text, or an eToken ProJava in RSA mode
    TOKEN_RUTOKEN = 2,
    TOKEN_ESMART = 3,
    TOKEN_JACARTA_GOST2 = 4,  // only in tokenType: the model text contains "JaCarta GOST 2"
};

// GOST generation asked for by the find-slot text.
enum gost_type_e : int { GOST_2001 = 0, GOST_2012 = 1 };

// Whether tokenInit logs the user in.
enum EnterPass_e : int { ENTER_PASS_NO = 0, ENTER_PASS_YES = 1 };

struct token_t {
    std::vector<CK_SLOT_ID> slotList;     // slots with a token present, in the module's order
    SlotType_e slotType = SLOT_TYPE_NONE; // key family of the selected token
    CK_ULONG slotCount = 0;               // entries in slotList
    int slotNdx = -1;                     // selected slot in slotList; -1 while none
    CK_SESSION_HANDLE session = 0;        // the open session (`opened`); 0 while none
    int newKeyPair = 0;                   // non-zero: the request command makes a new pair
    CK_OBJECT_HANDLE hPubKey = 0;         // key pair in work
    CK_OBJECT_HANDLE hPrivKey = 0;
    ModuleHandle hLib = nullptr;          // the loaded module (`module`); null while none
    CK_FUNCTION_LIST_PTR funcList = nullptr;  // its checked function list; null while none
    const tokenExt_t* ext = nullptr;      // its extension entry points; null while not looked up
    const char* findSlot = nullptr;       // find-slot text; "GOST" when none was given
    int isInit = 0;                       // 1 after a successful tokenInit
    const char* codePage = nullptr;       // character set of certificate reports (Config.codePageOut)
    const char* libName = nullptr;        // module file name
    token_e model = TOKEN_NONE;           // model kind of the selected token
    gost_type_e gostType = GOST_2001;
    token_e tokenType = TOKEN_NONE;       // token kind handed to request building
    const char* tokenUri = nullptr;       // -token: the pkcs11: URI the token must match; none: any
    TokenIdentity identity;               // the chosen token's label, model, serial (tokenSlotFind)

    // The owners behind hLib, funcList, ext and session: whatever path a run takes, the
    // session is closed before the module is finalised and unloaded (members go in reverse).
    Module module;
    Session opened;
};

constexpr const char* DEFAULT_LIB_NAME = "jcPKCS11-2.dll";
constexpr int FIND_SLOT_MAX = 139;  // longest find-slot text (its search buffer holds 140 bytes)

// The request-signing mechanism record of the process (type CKM_GOSTR3410 at start).
extern CK_MECHANISM certMechanism;

// Loads the module, its function list and extension entry points; 0 or -1, -2, -3, -42, -43, -47.
int tokenLibInit(token_t* token);
// The whole start-up: module, C_Initialize, slot choice, session, login in ENTER_PASS_YES.
// 0, or -1, TOKEN_PIN_LOCKED, TOKEN_PIN_FINAL_TRY (pin_state.h), TOKEN_URI_NO_MATCH,
// TOKEN_URI_AMBIGUOUS (token_uri.h).
int tokenInit(token_t* token, EnterPass_e mode, const char* findSlot);
// Chooses the slot: its index in slotList, or -1 (none fits), -3, -4, -5, -6 (find-slot text
// too long), -7 (tokenUri matches no token), -8 (it matches more than one), -9 (bad tokenUri).
int tokenSlotFind(token_t* token, const char* findSlot);
constexpr CK_ULONG MAX_SLOTS = 1024;  // a module reporting more slots is refused
// The slots with a token present, in the module's order. CKR_OK, or the failed call's result
// with *listing false for the counting call, true for the listing call; a count above
// MAX_SLOTS (logged) fails the counting call with CKR_GENERAL_ERROR.
CK_RV tokenSlotListGet(const token_t* token, std::vector<CK_SLOT_ID>* slots, bool* listing = nullptr);
// Closes the session, finalises and unloads the module; safe at any stage. Always 0.
int tokenDestroy(token_t* token);

// Reports a failed PKCS#11 call with the name of its return value.
void PrintError(const char* what, CK_RV rv);
// The PKCS#11 name of a return value, or "Unknown function".
const char* rvName(CK_RV rv);
