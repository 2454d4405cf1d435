// The key pair of the request command: a new one named by the key-folder scheme, or the
// alias of the pair that is re-used.
#include <cstdio>
#include <string>
#include <vector>

#include "csr/csr.h"
#include "logger/logger.h"
#include "req/arr_req.h"
#include "token/attribute.h"
#include "token/keygen.h"
#include "token/objects.h"

namespace {

constexpr int LABEL_SIZE = 50;  // the label buffer, terminator included
constexpr int ID_SIZE = 64;     // room for the longest "%u_%4u%02u%02u%02u%02u" text

// The alias text that config->keyAlias points at; lives for the run.
std::string keyAliasText;

void keyAliasSet(config_t* config, const char* text) {
    keyAliasText = text;
    config->keyAlias = keyAliasText.c_str();
}

// The label of a new pair: "MM-YYYY" on an RSA slot, "MM-YYYY-INN-KPP" otherwise.
// 0, or -2 (no run time), -3 (no INN), -4 (no KPP), -5 (the label does not fit).
int labelMake(const config_t* config, char (&label)[LABEL_SIZE]) {
    const struct tm* t = config->runTime;
    if (!t) return -2;
    const unsigned month = static_cast<unsigned>(t->tm_mon + 1);
    const unsigned year = static_cast<unsigned>(t->tm_year + 1900);
    int n;
    if (config->token->slotType == SLOT_TYPE_RSA) {
        n = snprintf(label, sizeof label, "%02u-%04u", month, year);
    } else {
        const char* inn = arrReqItems[REQ_ROW_INN].value;
        const char* kpp = arrReqItems[REQ_ROW_KPP].value;
        if (!inn || !kpp) {
            reqMissingRowsLog(config->token->slotType);
            return inn ? -4 : -3;
        }
        n = snprintf(label, sizeof label, "%02u-%04u-%s-%s", month, year, inn, kpp);
    }
    // A cut label would name the keys wrongly: such a pair is not made.
    if (n < 0 || n >= LABEL_SIZE) {
        LOG(LOG_ERROR, "\r\nThe key label does not fit in %i bytes: the INN and KPP values are too long.",
            LABEL_SIZE - 1);
        return -5;
    }
    return 0;
}

// The ID of a new pair: the next key folder and the run time to the minute.
void idMake(const config_t* config, char (&id)[ID_SIZE]) {
    const struct tm* t = config->runTime;
    snprintf(id, sizeof id, "%u_%4u%02u%02u%02u%02u", static_cast<unsigned>(config->folderNdx + 1),
             static_cast<unsigned>(t->tm_year + 1900), static_cast<unsigned>(t->tm_mon + 1),
             static_cast<unsigned>(t->tm_mday), static_cast<unsigned>(t->tm_hour),
             static_cast<unsigned>(t->tm_min));
}

// The CKA_ID of the re-used public key becomes the alias; an unreadable or empty ID
// leaves the alias unset.
void reusedAliasRead(config_t* config) {
    token_t* token = config->token;
    std::vector<unsigned char> id;
    if (tokenAttributeRead(token, token->hPubKey, CKA_ID, &id) != ATTRIBUTE_READ || id.empty()) return;
    id.push_back(0);  // taken as a text
    if (id[0] != 0) keyAliasSet(config, reinterpret_cast<const char*>(id.data()));
}

}  // namespace

int mainCreatePairKey(config_t* config) {
    if (!config || !config->token) return -2;
    token_t* token = config->token;
    if (token->newKeyPair == 0) {
        if (!config->keyAlias) reusedAliasRead(config);
        return 0;
    }

    char label[LABEL_SIZE];
    if (const int code = labelMake(config, label)) {
        LOG(LOG_ERROR, "\r\nError(%i): Create Label for public and private keys.", code);
        return -1;
    }
    char id[ID_SIZE];
    idMake(config, id);
    if (const int r = tokenGenerateKeyPair(token, label, id, tokenCertMechanismGet())) {
        LOG(LOG_ERROR, "\r\nError(%i): pairKeyFillAttrib()", r);
        return -2;
    }
    LOG(LOG_TRACE, "\r\nCreate keys: OK");
    config->folderNdx += 1;
    keyAliasSet(config, id);
    return 0;
}
