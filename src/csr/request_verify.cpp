// Nothing is answered for a request that was not checked: the module's createCSR, or our own
// builder with the token's C_Sign, may hand back bytes that are not the request asked for.
#include "csr/request_verify.h"

#include <cstring>
#include <string>
#include <vector>

#include "gost/gost.h"
#include "logger/logger.h"
#include "req/arr_req.h"
#include "token/objects.h"
#include "verify/request_check.h"

namespace {

// The subject rows the builder was given, as values without their type prefix.
bool askedRows(SlotType_e slotType, std::vector<RequestRow>* rows) {
    std::vector<std::string> texts;
    int pairs = 0;
    if (attribDistinguishedNameFill(slotType, &texts, &pairs) != 0) return false;
    static const char numeric[] = "NUMERICSTRING:";
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        std::string value = texts[i + 1];
        if (value.compare(0, sizeof numeric - 1, numeric) == 0) value.erase(0, sizeof numeric - 1);
        rows->emplace_back(texts[i], value);
    }
    return true;
}

}  // namespace

int requestVerify(token_t* token, const unsigned char* request, unsigned long length) {
    gostEngineReady();  // a GOST request's key and signature are read with the engine
    RequestKey key;
    key.rsa = token->slotType == SLOT_TYPE_RSA;
    int keyLength = 0;
    std::vector<RequestRow> rows;
    if (tokenObjectAttrGet1(token, token->hPubKey, key.rsa ? CKA_MODULUS : CKA_VALUE, &key.value, &keyLength) != 0 ||
        keyLength <= 0 || !askedRows(token->slotType, &rows)) {
        LOG(LOG_ERROR, "Error(%i): the key pair's public key cannot be read to check the request.",
            REQUEST_KEY_UNREADABLE);
        return REQUEST_KEY_UNREADABLE;
    }
    key.value.resize(size_t(keyLength));
    const RequestCheck_e result = requestCheck(request, length, key, rows);
    if (result == REQUEST_OK) return 0;
    const int code = REQUEST_CHECK_CODE_BASE - int(result);
    LOG(LOG_ERROR, "Error(%i): %s.", code, requestCheckText(result));
    return code;
}
