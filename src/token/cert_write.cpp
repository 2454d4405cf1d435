// The certificate upload's token side: the certificate is refused when the token already
// holds it, tied to its key pair by comparing public keys, and written with the pair's CKA_ID.
#include "token/cert_write.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cert/cert_compare.h"
#include "cert/cert_print.h"
#include "logger/logger.h"
#include "token/alias.h"
#include "token/attribute.h"
#include "token/objects.h"
#include "token/private_key.h"

namespace {

// Reads one attribute whole (up to KEY_VALUE_MAX) without reporting a refusal: an RSA public key
// has no CKA_VALUE, and that is expected. False when it cannot be read.
bool attrReadQuiet(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>* value) {
    return tokenAttributeRead(token, object, type, value, nullptr, KEY_VALUE_MAX) == ATTRIBUTE_READ;
}

bool allZero(const std::vector<unsigned char>& value) {
    for (unsigned char b : value)
        if (b) return false;
    return true;
}

void logBytes(const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) LOG_AS(LOG_TRACE, "tokenKeyFind", "%02X", bytes[i]);
}

// Whether public key `object` carries `key`: its value (CKA_VALUE, or CKA_MODULUS for a key
// without a usable value) is not empty and equals `key` in full, whatever its size.
bool publicKeyMatches(token_t* token, CK_OBJECT_HANDLE object, const unsigned char* key, size_t keyLen) {
    std::vector<unsigned char> value;
    if (!attrReadQuiet(token, object, CKA_VALUE, &value) || allZero(value))
        attrReadQuiet(token, object, CKA_MODULUS, &value);
    if (verbose > 1) logBytes(value.data(), value.size());
    // An unreadable or empty value would compare equal with any key.
    return !value.empty() && value.size() == keyLen && memcmp(value.data(), key, keyLen) == 0;
}

}  // namespace

int tokenKeyFind(token_t* token, const unsigned char* key, size_t keyLen, std::string* idOut) {
    std::vector<CK_OBJECT_HANDLE> handles;
    if (tokenObjectHandlesGet(token, &handles, CKO_PUBLIC_KEY) != 0) return -1;
    if (verbose) LOG(LOG_TRACE, "\r\n\r\nFound %lu public keys:", static_cast<unsigned long>(handles.size()));
    if (verbose > 1) {
        LOG(LOG_TRACE, "\r\nCompare with key:\r\n");
        if (key) logBytes(key, keyLen);
    }

    for (size_t k = 0; k < handles.size(); ++k) {
        if (verbose) {
            std::vector<unsigned char> label;
            attrReadQuiet(token, handles[k], CKA_LABEL, &label);
            LOG(LOG_TRACE, "\r\n\r\n%2lu) %.*s:\r\n", static_cast<unsigned long>(k + 1),
                static_cast<int>(std::min<size_t>(label.size(), 128)), reinterpret_cast<const char*>(label.data()));
        }
        if (!key || !publicKeyMatches(token, handles[k], key, keyLen)) continue;

        // The ID is carried on as bytes with its length, so any ID ties the certificate to the pair.
        std::string id;
        if (!tokenObjectIdGet(token, handles[k], &id, "tokenKeyFind")) {
            LOG(LOG_ERROR, "\r\nError: the ID of the matching public key cannot be read.");
            return -2;
        }
        if (verbose) LOG(LOG_TRACE, "---found equal keys--- folder: %s", aliasDisplayForm(id).c_str());
        if (idOut) *idOut = std::move(id);
        return 1;
    }
    return 0;
}

int tokenCertificateCheckExist(token_t* token, const char* report, int reportLen) {
    std::vector<CK_OBJECT_HANDLE> handles;
    if (tokenObjectHandlesGet(token, &handles, CKO_CERTIFICATE) != 0) return -1;
    for (size_t i = 0; i < handles.size(); ++i) {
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
    std::string id;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_TOKEN, &isToken, sizeof isToken},
        {CKA_LABEL, label, sizeof label - 1},
        {CKA_ID, nullptr, 0},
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
        // The whole key, whatever its size, is compared.
        std::vector<unsigned char> key;
        const int parsed = certificatePublicKeyBytes(report.c_str(), &key);
        LOG(LOG_TRACE, "\r\n");
        if (parsed < 0 || tokenKeyFind(token, key.data(), key.size(), &id) != 1) {
            LOG(LOG_ERROR, "\r\nError: corresponding public key not fount on the token.");
            result = -5;
        }
    }
    if (result == 0 && tokenPrivateKeyFind(token, id, nullptr) != 1) {
        // A certificate beside a lone public key would give an alias that cannot sign.
        LOG(LOG_ERROR, "Error: the key pair %s has no private key on the token.", aliasDisplayForm(id).c_str());
        result = -4;
    }
    if (result == 0) {
        std::vector<CK_OBJECT_HANDLE> similar;
        rc = tokenObjectHandlesGet(token, &similar, CKO_CERTIFICATE, &id);
        if (rc != 0) {
            LOG(LOG_ERROR, "tokenObjectHandlesGet %i", rc);
            result = -6;
        } else if (!similar.empty()) {
            LOG(LOG_ERROR, "Similar certificate already exist on the token");
            result = -7;
        }
    }
    if (result == 0) {
        templ[3].pValue = &id[0];
        templ[3].ulValueLen = id.size();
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
