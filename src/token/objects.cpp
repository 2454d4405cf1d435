// Object search, attribute reads and the table of all objects grouped by CKA_ID.
#include "token/objects.h"

#include <cstring>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "logger/logger.h"
#include "token/attribute.h"
#include "token/search.h"

int tokenObjectHandlesGet(token_t* token, std::vector<CK_OBJECT_HANDLE>* handles, CK_OBJECT_CLASS objectClass,
                          const std::string* id) {
    CK_ATTRIBUTE templ[2] = {
        {CKA_CLASS, &objectClass, sizeof(objectClass)},
        {CKA_ID, id ? const_cast<char*>(id->data()) : nullptr, static_cast<CK_ULONG>(id ? id->size() : 0)},
    };
    SearchFailure failure;
    if (tokenObjectsFind(token, templ, id ? 2 : 1, MAX_OBJECTS, handles, &failure) != 0) {
        PrintError(failure.call, failure.rv);
        return -1;
    }
    return 0;
}

bool tokenObjectIdGet(token_t* token, CK_OBJECT_HANDLE object, std::string* id, const char* caller) {
    std::vector<unsigned char> value;
    CK_RV rv = CKR_OK;
    CK_ULONG reported = 0;
    const int read = tokenAttributeRead(token, object, CKA_ID, &value, &rv, ATTRIBUTE_VALUE_MAX, &reported);
    if (read == ATTRIBUTE_TOO_LONG) {
        // A length no ID can have (or none at all) is an ID that cannot be read, not the end of the run.
        tokenAttributeTooLongLog(CKA_ID, reported, caller);
        LOG_AS(LOG_ERROR, caller, "Error alloc memory");
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (read != ATTRIBUTE_READ) {
        PrintError("C_GetAttributeValue()", rv);
        LOG_AS(LOG_ERROR, caller, "Error(%i): tokenObjectAttrGet() get CKA_ID ", -3);
        return false;
    }
    id->assign(value.begin(), value.end());
    return true;
}

int tokenObjectAttrGet(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void* buf, int* len) {
    if (len == nullptr || *len < 0) return -2;
    if (*len != 0 && buf != nullptr) memset(buf, 0, static_cast<size_t>(*len));
    CK_ATTRIBUTE attr = {type, *len != 0 ? buf : nullptr, static_cast<CK_ULONG>(*len)};
    const CK_RV rv = tokenAttributeGet(token, object, &attr, 1);
    if (rv != CKR_OK) {
        PrintError("C_GetAttributeValue()", rv);
        return -3;
    }
    // Only a length query reports the length; a read leaves *len as the caller set it.
    if (*len == 0) *len = attr.ulValueLen <= static_cast<CK_ULONG>(INT32_MAX) ? static_cast<int>(attr.ulValueLen) : -1;
    return 0;
}

namespace {

// Reads one attribute into a new buffer one byte longer than the value, zero-filled.
// `caller` is the name the messages are logged under.
int attrRead(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
             std::vector<unsigned char>* buf, int* len, const char* caller) {
    std::vector<unsigned char> value;
    CK_RV rv = CKR_OK;
    CK_ULONG reported = 0;
    const int read = tokenAttributeRead(token, object, type, &value, &rv, ATTRIBUTE_VALUE_MAX, &reported);
    if (read == ATTRIBUTE_LENGTH_FAILED || read == ATTRIBUTE_VALUE_FAILED) {
        PrintError("C_GetAttributeValue()", rv);
        LOG_AS(LOG_ERROR, caller, "Error(%i): tokenObjectAttrGet() get CKA_VALUE ", -3);
        return read == ATTRIBUTE_LENGTH_FAILED ? -2 : -4;
    }
    // A length the module cannot mean (unavailable, or beyond any value) is refused unallocated.
    if (read == ATTRIBUTE_TOO_LONG) {
        tokenAttributeTooLongLog(type, reported, caller);
        LOG_AS(LOG_ERROR, caller, "Error alloc memory");
        return -3;
    }
    if (value.empty()) LOG_AS(LOG_ERROR, caller, "Unable to get a certificate");
    *len = static_cast<int>(value.size());
    value.push_back(0);
    *buf = std::move(value);
    return 0;
}

}  // namespace

int tokenObjectAttrGet1(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                        std::vector<unsigned char>* buf, int* len) {
    if (buf == nullptr || len == nullptr) return -1;
    return attrRead(token, object, type, buf, len, "tokenObjectAttrGet1");
}

int tokenCertificateGet(token_t* token, CK_OBJECT_HANDLE object, std::vector<unsigned char>* blob, int* len) {
    if (blob == nullptr) {
        LOG(LOG_ERROR, "certBlob == NULL");
        return -1;
    }
    if (len == nullptr) {
        LOG(LOG_ERROR, "certBlobLen == NULL");
        return -1;
    }
    return attrRead(token, object, CKA_VALUE, blob, len, "tokenCertificateGet");
}

namespace {

// Equal as texts whose ASCII letters are compared without regard to case.
bool sameIdIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

CK_OBJECT_HANDLE& handleField(ObjectInfo_t& rec, int handleNdx) {
    switch (handleNdx) {
    case 0: return rec.hPubKey;
    case 1: return rec.hPrivKey;
    case 2: return rec.hCert;
    default: return rec.hData;
    }
}

// The table under construction: the records and, beside each, the whole ID it groups
// (the record's own `id` keeps only what fits); no key for an object whose ID was unreadable.
struct ObjectTable {
    std::vector<ObjectInfo_t> records;
    std::vector<std::optional<std::string>> keys;
};

// Sorts one class's handles into the table, into the handle field `handleNdx`
// (0 hPubKey, 1 hPrivKey, 2 hCert, 3 hData). Each handle goes into the first record of
// its ID (letter case aside) whose field is still free, or into a new record at the end.
// An object whose ID cannot be read gets a record of its own. 0, or -1 when an ID was unreadable.
int tokenObjectInfoFill(token_t* token, ObjectTable* table, const CK_OBJECT_HANDLE* handles, CK_ULONG count,
                        int handleNdx) {
    int result = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        std::optional<std::string> id(std::in_place);
        if (!tokenObjectIdGet(token, handles[i], &*id, "tokenObjectInfoFill")) {
            id.reset();
            result = -1;
        }
        size_t r = 0;
        for (; id && r < table->records.size(); ++r)
            if (handleField(table->records[r], handleNdx) == 0 && table->keys[r] &&
                sameIdIgnoringCase(*table->keys[r], *id))
                break;
        if (!id || r == table->records.size()) {
            r = table->records.size();
            ObjectInfo_t rec = {};
            if (id) memcpy(rec.id, id->data(), std::min(id->size(), static_cast<size_t>(OBJECT_ID_SIZE - 1)));
            table->records.push_back(rec);
            table->keys.push_back(id);
        }
        handleField(table->records[r], handleNdx) = handles[i];
    }
    return result;
}

}  // namespace

int tokenArrayObjectsGet(token_t* token, std::vector<ObjectInfo_t>* table) {
    static const CK_OBJECT_CLASS classes[4] = {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_CERTIFICATE, CKO_DATA};
    std::vector<CK_OBJECT_HANDLE> handles[4];
    CK_ULONG largest = 0;
    for (int c = 0; c < 4; ++c) {
        if (tokenObjectHandlesGet(token, &handles[c], classes[c]) != 0) return -1 - c;
        largest = std::max<CK_ULONG>(largest, handles[c].size());
    }
    if (verbose) LOG(LOG_TRACE, "\r\n\r\nFound %lu public keys:", largest);

    ObjectTable built;
    // A class whose IDs cannot all be read is still sorted whole; the next classes follow.
    for (int c = 0; c < 4; ++c) tokenObjectInfoFill(token, &built, handles[c].data(), handles[c].size(), c);

    const int n = static_cast<int>(built.records.size());
    if (table) *table = std::move(built.records);
    return n;
}
