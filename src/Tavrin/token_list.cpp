// -tokens: every token the module offers, with the pkcs11: URI that chooses it.
#include "Tavrin/token_list.h"

#include <string>
#include <vector>

#include "Tavrin/config.h"
#include "Tavrin/json_answer.h"
#include "logger/logger.h"

namespace {

// The tokens present, in the module's order; 0, -1 or -2 as mainTokenList answers.
int tokensPresent(token_t* token, std::vector<TokenIdentity>* tokens) {
    if (const int loaded = tokenLibInit(token)) {
        LOG_AS(LOG_ERROR, "mainTokenList", "Error(%i): tokenLibInit()", loaded);
        return -1;
    }
    CK_FUNCTION_LIST_PTR f = token->funcList;
    CK_RV rv = f->C_Initialize(nullptr);
    if (rv != CKR_OK) {
        PrintError("C_Initialize", rv);
        return -1;
    }
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    // The count may grow between the two calls (a token plugged in): ask again then.
    do {
        rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
        if (rv != CKR_OK) break;
        slots.assign(count, 0);
        rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    } while (rv == CKR_BUFFER_TOO_SMALL);
    if (rv != CKR_OK) {
        PrintError("C_GetSlotList", rv);
        return -1;
    }
    // The second call may report fewer slots than were allocated, for instance when a token is
    // unplugged between the calls, so the vector is trimmed to the final count.
    slots.resize(count);
    token->slotList = slots;
    token->slotCount = count;

    TokenUri uri;
    std::string error;
    // The list is filtered only when a URI is given and it parses; a URI that fails to parse lists
    // every token, and its error text is not reported.
    const bool filtered = token->tokenUri && tokenUriParse(token->tokenUri, &uri, &error) == 0;
    int result = 0;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        rv = f->C_GetTokenInfo(slot, &info);
        // A slot whose token information cannot be read is left out while the other slots are
        // still listed, and the result stays -2 even when later slots answer; for example, with
        // three slots and the second failing, two tokens are listed and -2 is returned.
        if (rv != CKR_OK) {
            PrintError("C_GetTokenInfo", rv);
            result = -2;
            continue;
        }
        const TokenIdentity identity = tokenIdentityOf(slot, info);
        if (!filtered || tokenUriMatches(uri, identity)) tokens->push_back(identity);
    }
    return result;
}

}  // namespace

void tokenIdentityJson(json_t* answer, const TokenIdentity& identity) {
    json_object_set_new(answer, "tokenSerial", jsonText(identity.serial));
    json_object_set_new(answer, "tokenLabel", jsonText(identity.label));
    json_object_set_new(answer, "tokenUri", jsonText(tokenUriOf(identity)));
}

// Lists the tokens, closes the token, then writes one JSON answer. When the list fails part way,
// the answer still carries the tokens found so far, and "error" holds the failure.
int mainTokenList(token_t* token, const char* cmd) {
    std::vector<TokenIdentity> tokens;
    const int result = tokensPresent(token, &tokens);
    // The token is closed before the answer is built, since the identities gathered above are held
    // in the vector.
    tokenDestroy(token);

    JsonPtr answer(json_object());
    if (!answer) return result;
    json_object_set_new(answer.get(), "program", json_string(PROGRAM_NAME));
    json_object_set_new(answer.get(), "version", json_string(PROGRAM_VERSION));
    if (cmd) json_object_set_new(answer.get(), "cmd", jsonText(cmd));
    json_t* list = json_array();
    for (const TokenIdentity& t : tokens) {
        json_t* entry = json_object();
        json_object_set_new(entry, "slot", json_integer(static_cast<json_int_t>(t.slot)));
        json_object_set_new(entry, "serial", jsonText(t.serial));
        json_object_set_new(entry, "label", jsonText(t.label));
        json_object_set_new(entry, "model", jsonText(t.model));
        json_object_set_new(entry, "manufacturer", jsonText(t.manufacturer));
        json_object_set_new(entry, "uri", jsonText(tokenUriOf(t)));
        json_array_append_new(list, entry);
    }
    // This counts the tokens listed after the URI filter, not the slots the module reported.
    json_object_set_new(answer.get(), "tokensCount", json_integer(static_cast<json_int_t>(tokens.size())));
    json_object_set_new(answer.get(), "tokens", list);
    json_object_set_new(answer.get(), "error", json_integer(result));
    jsonAnswerWrite(answer.get());
    return result;
}
