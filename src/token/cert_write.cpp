// The certificate upload's token side: the certificate is refused when the token already
// holds it, tied to its key pair by comparing public keys, and written with the pair's CKA_ID.
#include "token/cert_write.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cert/cert_compare.h"
#include "cert/cert_print.h"
#include "logger/logger.h"
#include "token/objects.h"

namespace {

// A GOST key's value whose first bytes are all zero is taken for an RSA key's missing value.
constexpr CK_ULONG ZERO_PROBE = 64;

// Reads one attribute into `buf` (zero-filled first) without reporting a refusal: an RSA
// public key has no CKA_VALUE, and that is expected. `len` gets the length the module reported.
CK_RV attrReadQuiet(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, unsigned char* buf,
                    CK_ULONG size, CK_ULONG* len) {
    memset(buf, 0, size);
    CK_ATTRIBUTE attr = {type, buf, size};
    const CK_RV rv = token->funcList->C_GetAttributeValue(token->session, object, &attr, 1);
    *len = attr.ulValueLen;
    return rv;
}

bool leadingZero(const unsigned char* value) {
    for (CK_ULONG i = 0; i < ZERO_PROBE; ++i)
        if (value[i]) return false;
    return true;
}

void logBytes(const unsigned char* bytes, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) LOG_AS(LOG_TRACE, "tokenKeyFind", "%02X", bytes[i]);
}

// Whether public key `object` carries `key`: its value, read in full, is not empty and equals
// the first bytes of `key`.
bool publicKeyMatches(token_t* token, CK_OBJECT_HANDLE object, const unsigned char* key, int keyLen) {
    unsigned char value[KEY_VALUE_SIZE];
    CK_ULONG len = 0;
    CK_RV rv = attrReadQuiet(token, object, CKA_VALUE, value, sizeof value, &len);
    if (leadingZero(value)) rv = attrReadQuiet(token, object, CKA_MODULUS, value, sizeof value, &len);
    if (verbose > 1) {
        const CK_ULONG shown = len == CK_UNAVAILABLE_INFORMATION ? ZERO_PROBE : len;
        logBytes(value, shown < sizeof value ? shown : sizeof value);
    }
    // An unreadable or empty value would compare equal with any key.
    if (rv != CKR_OK || len == 0 || len > sizeof value) return false;
    return keyLen >= 0 && len <= static_cast<CK_ULONG>(keyLen) && memcmp(value, key, len) == 0;
}

}  // namespace

int tokenKeyFind(token_t* token, const unsigned char* key, int keyLen, char* idOut, int* idLen) {
    CK_OBJECT_HANDLE handles[MAX_HANDLES] = {};
    CK_ULONG count = 0;
    if (tokenObjectHandlesGet(token, &count, handles, CKO_PUBLIC_KEY, nullptr) != 0) return -1;
    if (verbose) LOG(LOG_TRACE, "\r\n\r\nFound %lu public keys:", count);
    if (verbose > 1) {
        LOG(LOG_TRACE, "\r\nCompare with key:\r\n");
        if (key && keyLen > 0) logBytes(key, static_cast<CK_ULONG>(keyLen));
    }

    for (CK_ULONG k = 0; k < count; ++k) {
        if (verbose) {
            unsigned char label[128];
            CK_ULONG labelLen = 0;
            attrReadQuiet(token, handles[k], CKA_LABEL, label, sizeof label, &labelLen);
            LOG(LOG_TRACE, "\r\n\r\n%2lu) %.*s:\r\n", k + 1, static_cast<int>(sizeof label),
                reinterpret_cast<const char*>(label));
        }
        if (!key || !publicKeyMatches(token, handles[k], key, keyLen)) continue;

        // The ID is carried on as text: one that is unreadable, does not fit with its
        // terminator, or holds a zero byte would tie the certificate to a cut ID.
        char id[CERT_WRITE_ID_SIZE];
        CK_ULONG len = 0;
        const CK_RV rv =
            attrReadQuiet(token, handles[k], CKA_ID, reinterpret_cast<unsigned char*>(id), sizeof id, &len);
        const CK_ULONG capacity = (idOut && idLen) ? static_cast<CK_ULONG>(*idLen > 0 ? *idLen : 0) : sizeof id;
        if (rv != CKR_OK || len >= sizeof id || len >= capacity || memchr(id, '\0', len)) {
            if (rv != CKR_OK) PrintError("C_GetAttributeValue()", rv);
            LOG(LOG_ERROR, "\r\nError: the ID of the matching public key is unreadable, %d bytes or longer, "
                           "or holds a zero byte.", CERT_WRITE_ID_SIZE);
            return -2;
        }
        if (idOut && idLen) {
            memcpy(idOut, id, len + 1);  // the buffer was zero-filled, so the terminator follows
            *idLen = static_cast<int>(len);
        }
        if (verbose) LOG(LOG_TRACE, "---found equal keys--- folder: %s", id);
        return 1;
    }
    return 0;
}

int tokenCertificateCheckExist(token_t* token, const char* report, int reportLen) {
    CK_OBJECT_HANDLE handles[MAX_HANDLES] = {};
    CK_ULONG count = 0;
    if (tokenObjectHandlesGet(token, &count, handles, CKO_CERTIFICATE, nullptr) != 0) return -1;
    for (CK_ULONG i = 0; i < count; ++i) {
        std::vector<unsigned char> der;
        int derLen = 0;
        int rc = tokenCertificateGet(token, handles[i], &der, &derLen);
        if (rc != 0) {
            LOG(LOG_ERROR, "tokenCertificateGet %i", rc);
            return rc;
        }
        std::string other;
        int otherLen = 0;
        rc = getCertInfo(der.data(), derLen, &other, &otherLen, token->codePage);
        if (rc < 0) {
            LOG(LOG_ERROR, "getCertInfo %i", rc);
            return rc;
        }
        if (certificateCompare(report, reportLen, other.c_str(), otherLen) == 1) return 1;
    }
    return 0;
}

int tokenCertificateUserWrite(token_t* token, const unsigned char* der, CK_ULONG derLen) {
    LOG(LOG_TRACE, "Entering");
    if (!token || !token->isInit || !token->funcList) {
        LOG(LOG_ERROR, "Error slot init");
        return -1;
    }
    LOG(LOG_DETAIL, "%s", "");
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_BBOOL isToken = CK_TRUE;
    CK_BBOOL isPrivate = CK_FALSE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    char label[] = "Certificate";
    // Fixed texts, not the certificate's DER names.
    char subject[] = "Subject";
    char issuer[] = "Issuer";
    char id[CERT_WRITE_ID_SIZE] = {};
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_TOKEN, &isToken, sizeof isToken},
        {CKA_LABEL, label, sizeof label - 1},
        {CKA_ID, id, 0},
        {CKA_VALUE, nullptr, 0},
        {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
        {CKA_CERTIFICATE_TYPE, &certType, sizeof certType},
        {CKA_SUBJECT, subject, sizeof subject},
        {CKA_ISSUER, issuer, sizeof issuer},
    };
    LOG(LOG_DETAIL, "%s", "");

    int result = 0;
    std::string report;
    int reportLen = 0;
    // A length beyond an int is no certificate: it is handed on as no bytes, which do not decode.
    const int certLen = derLen <= static_cast<CK_ULONG>(INT_MAX) ? static_cast<int>(derLen) : 0;
    int rc = getCertInfo(der, certLen, &report, &reportLen, token->codePage);
    if (rc < 0) {
        LOG(LOG_ERROR, "getCertInfo %i", rc);
        result = -2;
    }
    if (result == 0) {
        certificatePrintList(0, report.c_str(), reportLen, token->codePage);
        if (tokenCertificateCheckExist(token, report.c_str(), reportLen) == 1) {
            LOG(LOG_ERROR, "certificate already exist on the token");
            result = -3;
        }
    }
    if (result == 0) {
        unsigned char key[CERT_WRITE_KEY_SIZE] = {};
        int keyLen = sizeof key;
        const int parsed = certificatePublicKeyParse(report.c_str(), reportLen, key, &keyLen);
        LOG(LOG_TRACE, "\r\n");
        int idLen = sizeof id;
        if (parsed < 0 || tokenKeyFind(token, key, keyLen, id, &idLen) != 1) {
            LOG(LOG_ERROR, "\r\nError: corresponding public key not fount on the token.");
            result = -5;
        }
    }
    if (result == 0) {
        CK_OBJECT_HANDLE similar[MAX_HANDLES] = {};
        CK_ULONG similarCount = 0;
        rc = tokenObjectHandlesGet(token, &similarCount, similar, CKO_CERTIFICATE, id);
        if (rc != 0) {
            LOG(LOG_ERROR, "tokenObjectHandlesGet %i", rc);
            result = -6;
        } else if (similarCount > 0) {
            LOG(LOG_ERROR, "Similar certificate already exist on the token");
            result = -7;
        }
    }
    if (result == 0) {
        templ[3].ulValueLen = strlen(id);
        templ[4].pValue = const_cast<unsigned char*>(der);
        templ[4].ulValueLen = derLen;
        CK_OBJECT_HANDLE created = 0;
        const CK_RV rv = token->funcList->C_CreateObject(token->session, templ, sizeof templ / sizeof templ[0],
                                                         &created);
        if (rv != CKR_OK) {
            PrintError("C_CreateObject", rv);
            LOG(LOG_ERROR, "Error: can not write cert on the token.");
            result = -8;
        } else {
            LOG(LOG_TRACE, "\r\nWrite user certificate: OK");
        }
    }
    LOG(LOG_TRACE, "Leaving");
    return result;
}
