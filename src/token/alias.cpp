// Aliases: how a CKA_ID is shown and typed, and the key folder read from it.
#include "token/alias.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "token/attribute.h"
#include "token/objects.h"

namespace {

constexpr char HEX_PREFIX[] = "hex:";
constexpr size_t HEX_PREFIX_LEN = sizeof(HEX_PREFIX) - 1;
constexpr int MAX_KEY_FOLDER = 100;
constexpr size_t FOLDER_ID_SIZE = 1024;  // the folder search reads each CKA_ID into this much

bool isPrintableId(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] > 0x7A) return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string aliasDisplayForm(const std::string& id) {
    if (isPrintableId(reinterpret_cast<const unsigned char*>(id.data()), id.size())) return id;
    static const char digits[] = "0123456789ABCDEF";
    std::string shown(HEX_PREFIX);
    for (unsigned char c : id) {
        shown += digits[c >> 4];
        shown += digits[c & 0x0F];
    }
    return shown;
}

int aliasInputForm(const std::string& text, std::string* id) {
    if (text.empty()) return -2;
    if (text.compare(0, HEX_PREFIX_LEN, HEX_PREFIX) != 0) {
        if (id) *id = text;
        return 0;
    }
    const size_t n = text.size() - HEX_PREFIX_LEN;
    for (size_t i = HEX_PREFIX_LEN; i < text.size(); ++i)
        if (hexValue(text[i]) < 0) return -3;
    // Byte i comes from digits 2i and 2i+1; an odd last digit is a byte of its own.
    std::string bytes;
    for (size_t i = 0; i < n; i += 2) {
        int v = hexValue(text[HEX_PREFIX_LEN + i]);
        if (i + 1 < n) v = v * 16 + hexValue(text[HEX_PREFIX_LEN + i + 1]);
        bytes += static_cast<char>(v);
    }
    if (id) *id = std::move(bytes);
    return 0;
}

int aliasConvertToHex(char* text, size_t size) {
    if (text == nullptr || size == 0) return -1;
    const size_t n = strnlen(text, size);
    if (n == 0) return -2;
    const std::string shown = aliasDisplayForm(std::string(text, n));
    // A form longer than the buffer is cut after the last whole byte that fits (to the
    // empty text when not even one byte does).
    size_t keep = shown.size();
    if (keep > size - 1) {
        keep = size - 1;
        keep = keep < HEX_PREFIX_LEN + 2 ? 0 : keep - (keep - HEX_PREFIX_LEN) % 2;
    }
    memcpy(text, shown.data(), keep);
    text[keep] = '\0';
    return 0;
}

int aliasConvertToBin(char* text) {
    if (text == nullptr) return -1;
    std::string id;
    const int rc = aliasInputForm(text, &id);
    if (rc != 0) return rc;
    // The ID is never longer than its input form; as a C text it ends at a zero byte.
    memcpy(text, id.c_str(), id.size() + 1);
    return 0;
}

int aliasKeyFolder(const char* id) {
    if (id == nullptr || strchr(id, '_') == nullptr) return -1;
    // Read as atoi reads it (blanks, a sign, digits), without its overflow.
    errno = 0;
    const long v = strtol(id, nullptr, 10);
    if (errno == ERANGE || v < 0 || v > MAX_KEY_FOLDER) return -1;
    return static_cast<int>(v);
}

int tokenGetLastNdxFolder(token_t* token, int* folder, CK_OBJECT_HANDLE* handle, CK_OBJECT_CLASS objectClass) {
    // Keeps the key type last read between objects and calls: a failed read leaves it.
    static CK_ULONG rsaKeyType = CKK_RSA;

    if (token == nullptr || token->isInit != 1) {
        LOG(LOG_ERROR, "Token not init");
        return -1;
    }
    std::vector<CK_OBJECT_HANDLE> handles;
    if (tokenObjectHandlesGet(token, &handles, objectClass) != 0) return -1;
    const CK_ULONG count = handles.size();
    if (count == 0) return 0;

    int best = -1;
    CK_OBJECT_HANDLE bestHandle = 0;
    char id[FOLDER_ID_SIZE + 1];
    for (CK_ULONG i = 0; i < count; ++i) {
        if (token->model == TOKEN_RUTOKEN) {
            CK_ATTRIBUTE type = {CKA_KEY_TYPE, &rsaKeyType, sizeof(rsaKeyType)};
            tokenAttributeGet(token, handles[i], &type, 1);
            if (token->slotType == SLOT_TYPE_RSA && rsaKeyType != CKK_RSA) continue;
            if (token->slotType == SLOT_TYPE_GOST && rsaKeyType == CKK_RSA) continue;
        }
        // An ID that does not fit the area (or cannot be read) has no folder; the area shows what fits.
        std::vector<unsigned char> value;
        const bool read = tokenAttributeRead(token, handles[i], CKA_ID, &value) == ATTRIBUTE_READ;
        const bool tooLong = read && value.size() >= FOLDER_ID_SIZE;
        memset(id, 0, sizeof(id));
        if (read) memcpy(id, value.data(), std::min(value.size(), FOLDER_ID_SIZE));
        if (verbose) {
            aliasConvertToHex(id, sizeof(id));
            LOG(LOG_TRACE, "\r\n\r\n%2lu) CKA_ID: %s\r\n", i + 1, id);
        }
        const int f1 = tooLong ? -1 : aliasKeyFolder(id);
        if (f1 > best) {
            best = f1;
            bestHandle = handles[i];
        }
    }
    if (best < 0) return 0;
    if (folder) *folder = best;
    if (handle) *handle = bestHandle;
    if (verbose) LOG(LOG_TRACE, "---Last folder: %s", id);
    return 0;
}
