// The upload command: the certificate arrives as Base64 text, usually a PEM body whose line
// breaks were written as commas, since one command-line argument cannot hold line breaks.
#include <algorithm>
#include <string>
#include <vector>

#include "Tavrin/maintenance.h"
#include "b64/b64.h"
#include "logger/logger.h"
#include "token/cert_write.h"

int mainCertificateUserWrite(config_t* config, const char* text) {
    LOG(LOG_TRACE, "Entering");
    token_t* token = config ? config->token : nullptr;
    if (!token || !token->isInit) {
        LOG(LOG_ERROR, "Error slot init");
        return -1;
    }
    std::string lines = text ? text : "";
    LOG(LOG_TRACE, "userCertFileLength = %llu", static_cast<unsigned long long>(lines.size()));
    std::replace(lines.begin(), lines.end(), ',', '\n');

    // One line, PEM lines joined by commas or by line breaks: all decode alike.
    std::vector<unsigned char> der;
    int derLen = 0;
    if (Base64Decode(lines.c_str(), &der, &derLen) != 0) {
        LOG(LOG_ERROR, "Error(%i): the certificate text is not Base64.", UPLOAD_NOT_BASE64);
        LOG(LOG_TRACE, "Leaving");
        return UPLOAD_NOT_BASE64;
    }
    // Base64 that is no certificate is refused by the write itself.
    const int result = tokenCertificateUserWrite(token, der.data(), static_cast<CK_ULONG>(derLen > 0 ? derLen : 0));
    LOG(LOG_TRACE, "Leaving");
    return result;
}
