// Checks of the certificate whose key is about to sign: its issuer, and its validity period.
#include "Tavrin/check_cert.h"

#include <ctime>
#include <string>
#include <vector>

#include "cert/cert_validity.h"
#include "cert/dravolek.h"
#include "logger/logger.h"
#include "token/alias.h"
#include "token/objects.h"

namespace {

// The issuer check on the certificate's value; a failed read leaves no DER value, and so
// no report: that is the failure reported.
int issuerCheck(const std::vector<unsigned char>& der, int derLen) {
    const int rc = derLen > 0 && !der.empty() ? certIssuerCheckDravolek(der.data(), derLen) : -1538;
    if (rc == -1538) LOG_AS(LOG_ERROR, "checkCertDravolek", "Error getCertificateInfo: %lu", 0UL);
    return rc;
}

}  // namespace

int checkCertDravolek(token_t* token, CK_OBJECT_HANDLE certificate) {
    std::vector<unsigned char> der;
    int derLen = 0;
    tokenCertificateGet(token, certificate, &der, &derLen);
    return issuerCheck(der, derLen);
}

SignerCheck checkSigner(token_t* token, CK_OBJECT_HANDLE certificate, const std::string& alias) {
    std::vector<unsigned char> der;
    int derLen = 0;
    tokenCertificateGet(token, certificate, &der, &derLen);
    SignerCheck check;
    check.issuer = issuerCheck(der, derLen);
    // A signature made with an expired certificate is rejected by its receiver: none is made.
    if (check.issuer == 0)
        check.validity = certValidNowCheck(der.data(), derLen, aliasDisplayForm(alias), time(nullptr));
    return check;
}
