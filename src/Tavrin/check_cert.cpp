// Issuer check of the certificate whose key is about to sign.
#include "Tavrin/check_cert.h"

#include <string>
#include <vector>

#include "cert/dravolek.h"
#include "logger/logger.h"
#include "token/objects.h"

int checkCertDravolek(token_t* token, CK_OBJECT_HANDLE certificate) {
    // A failed read leaves no DER value, and so no report: that is the failure reported.
    std::vector<unsigned char> der;
    int derLen = 0;
    tokenCertificateGet(token, certificate, &der, &derLen);
    const int rc = derLen > 0 ? certIssuerCheckDravolek(der.data(), derLen) : -1538;
    if (rc == -1538) LOG(LOG_ERROR, "Error getCertificateInfo: %lu", 0UL);
    return rc;
}
