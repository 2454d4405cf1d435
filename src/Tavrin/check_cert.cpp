// Issuer check of the certificate whose key is about to sign.
#include "Tavrin/check_cert.h"

#include <climits>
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
    der.resize(derLen > 0 ? size_t(derLen) : 0);
    return checkCertDravolekDer(der);
}

int checkCertDravolekDer(const std::vector<unsigned char>& der) {
    const int rc = der.empty() || der.size() > size_t(INT_MAX) ? -1538 : certIssuerCheckDravolek(der.data(), int(der.size()));
    if (rc == -1538) LOG_AS(LOG_ERROR, "checkCertDravolek", "Error getCertificateInfo: %lu", 0UL);
    return rc;
}
