// Choosing the slot whose token model fits the find-slot text.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "logger/logger.h"
#include "token/token.h"

namespace {

constexpr size_t MODEL_SIZE = sizeof(CK_TOKEN_INFO{}.model);

// What a find-slot text asks for: the model text to search and the key family.
struct SlotSearch {
    const char* text;
    SlotType_e slotType;
    gost_type_e gostType;
};

struct SlotAlias {
    const char* findSlot;
    SlotSearch search;
};

constexpr SlotAlias slotAliases[] = {
    {"rsa", {"JaCarta Laser", SLOT_TYPE_RSA, GOST_2001}},
    {"pki", {"JaCarta Laser", SLOT_TYPE_RSA, GOST_2001}},
    {"lazer", {"JaCarta Laser", SLOT_TYPE_RSA, GOST_2001}},
    {"pro", {"ProJava", SLOT_TYPE_RSA, GOST_2001}},
    {"projava", {"ProJava", SLOT_TYPE_RSA, GOST_2001}},
    {"java", {"ProJava", SLOT_TYPE_RSA, GOST_2001}},
    {"gost2", {"JaCarta GOST 2.0", SLOT_TYPE_GOST, GOST_2012}},
    {"2.0", {"JaCarta GOST 2.0", SLOT_TYPE_GOST, GOST_2012}},
    {"gost2.0", {"JaCarta GOST 2.0", SLOT_TYPE_GOST, GOST_2012}},
};

SlotSearch searchFor(const char* findSlot) {
    if (!findSlot || !*findSlot) return {"GOST", SLOT_TYPE_GOST, GOST_2001};
    for (const SlotAlias& alias : slotAliases)
        if (strcasecmp(findSlot, alias.findSlot) == 0) return alias.search;
    return {findSlot, SLOT_TYPE_GOST, GOST_2001};
}

// The token's model text: the blank-padded 16-byte field as a terminated text, padding kept;
// and the token's identity for a URI.
void readModel(token_t* token, CK_SLOT_ID slot, char (&model)[MODEL_SIZE + 1], TokenIdentity* identity) {
    model[0] = '\0';
    CK_TOKEN_INFO info{};
    if (token->funcList->C_GetTokenInfo(slot, &info) != CKR_OK) return;
    memcpy(model, info.model, MODEL_SIZE);
    model[MODEL_SIZE] = '\0';
    *identity = tokenIdentityOf(slot, info);
}

// The kind a model text gives under the search, TOKEN_NONE when it does not match;
// of the rules that hold, the last decides.
token_e modelKind(const char* model, const SlotSearch& search) {
    token_e kind = TOKEN_NONE;
    if (strstr(model, "Rutoken")) kind = TOKEN_RUTOKEN;
    if (strstr(model, "ESMART")) kind = TOKEN_ESMART;
    if (strstr(model, "eToken ProJava") && search.slotType == SLOT_TYPE_RSA) kind = TOKEN_JACARTA;
    if (stristr3(model, search.text)) kind = TOKEN_JACARTA;
    return kind;
}

}  // namespace

CK_RV tokenSlotListGet(const token_t* token, std::vector<CK_SLOT_ID>* slots, bool* listing) {
    bool ignored = false;
    if (!listing) listing = &ignored;
    *listing = false;
    slots->clear();
    CK_FUNCTION_LIST_PTR f = token->funcList;
    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) return rv;
    // The count is checked before anything is allocated for it.
    if (count > MAX_SLOTS) {
        LOG(LOG_ERROR, "The module reported %lu slots; more than %lu are refused.", static_cast<unsigned long>(count),
            static_cast<unsigned long>(MAX_SLOTS));
        return CKR_GENERAL_ERROR;
    }
    if (count == 0) return CKR_OK;
    *listing = true;
    slots->assign(count, 0);
    const CK_ULONG room = count;
    rv = f->C_GetSlotList(CK_TRUE, slots->data(), &count);
    if (rv == CKR_OK && count > room) rv = CKR_GENERAL_ERROR;  // more than it was given room for
    if (rv != CKR_OK) {
        slots->clear();
        return rv;
    }
    slots->resize(count);
    return CKR_OK;
}

int tokenSlotFind(token_t* token, const char* findSlot) {
    if (!token || !token->funcList) return -1;
    // The search text has a buffer of 140 bytes.
    if (findSlot && strlen(findSlot) > static_cast<size_t>(FIND_SLOT_MAX)) {
        LOG(LOG_ERROR, "\r\nFind-slot text longer than %d characters.", FIND_SLOT_MAX);
        return -6;
    }
    std::vector<CK_SLOT_ID> slots;
    bool listing = false;
    const CK_RV rv = tokenSlotListGet(token, &slots, &listing);
    if (rv != CKR_OK) {
        PrintError(listing ? "C_GetSlotList: get slots array" : "C_GetSlotList: get count of slot", rv);
        return listing ? -5 : -3;
    }
    if (slots.empty()) {
        LOG(LOG_TRACE, "\r\nSlots weren't found in the token.");
        return -4;
    }

    TokenUri uri;
    std::string uriError;
    if (token->tokenUri && tokenUriParse(token->tokenUri, &uri, &uriError) != 0) {
        LOG(LOG_ERROR, "\r\nToken URI %s: %s.", token->tokenUri, uriError.c_str());
        return -9;
    }
    std::vector<TokenIdentity> present, matching;  // for the message when the URI does not choose one

    const SlotSearch search = searchFor(findSlot);
    token->slotType = search.slotType;
    token->gostType = search.gostType;
    if (verbose) LOG(LOG_TRACE, "\nfindSlot string: %s\n", search.text);

    token->slotNdx = -1;
    token->model = token->tokenType = TOKEN_NONE;
    for (size_t i = 0; i < slots.size(); ++i) {
        char model[MODEL_SIZE + 1];
        TokenIdentity identity;
        identity.slot = slots[i];
        readModel(token, slots[i], model, &identity);
        present.push_back(identity);
        if (verbose) {
            LOG(LOG_TRACE, "\r\nslot: %u", static_cast<unsigned>(i + 1));
            LOG(LOG_TRACE, "\r\n\tModel: %32s", model);
        }
        const token_e kind = modelKind(model, search);
        if (kind == TOKEN_NONE) continue;
        // Several tokens may fit the find-slot text; a URI must choose exactly one of them.
        if (token->tokenUri && !tokenUriMatches(uri, identity)) continue;
        matching.push_back(identity);
        if (token->slotNdx != -1) continue;
        // The first matching slot is chosen; the others are only traced.
        token->slotNdx = static_cast<int>(i);
        if (verbose) LOG(LOG_TRACE, " ----- slot found!!!!");
        token->model = kind;
        token->tokenType = strstr(model, "JaCarta GOST 2") ? TOKEN_JACARTA_GOST2 : kind;
        token->identity = identity;
    }
    if (token->tokenUri && matching.size() != 1) {
        const bool none = matching.empty();
        const std::string why = std::string("\r\nError: ") + (none ? "no" : "more than one") + " token present matches " +
                                token->tokenUri + " with the find-slot text " + search.text +
                                (none ? "; the tokens present:" : "; the candidates:");
        tokenCandidatesLog(why.c_str(), none ? present : matching);
        token->slotNdx = -1;
        token->slotType = SLOT_TYPE_NONE;
        return none ? -7 : -8;
    }
    if (token->slotNdx == -1) {
        token->slotType = SLOT_TYPE_NONE;
        return -1;
    }
    return token->slotNdx;
}
