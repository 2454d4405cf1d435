// Issuer check of the certificate whose key is about to sign.
#include "Tavrin/check_cert.h"

#include <string>
#include <vector>

#include "cert/cert_print.h"
#include "cert/dravolek.h"
#include "logger/logger.h"
#include "token/objects.h"

int checkCertDravolek(token_t* token, CK_OBJECT_HANDLE certificate) {
    // A failed read leaves no DER value, and so no report: that is the failure reported.
    std::vector<unsigned char> der;
    int derLen = 0;
    tokenCertificateGet(token, certificate, &der, &derLen);
    std::string report;
    if (derLen <= 0 || certReport(der.data(), derLen, token->codePage, &report) == 0) {
        LOG(LOG_ERROR, "Error getCertificateInfo: %lu", 0UL);
        return -1538;
    }
    return certCheckDravolek1(&report[0], token->codePage);
}
