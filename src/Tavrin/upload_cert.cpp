// The upload command: the certificate arrives as a PEM body whose line breaks were written
// as commas, since one command-line argument cannot hold line breaks.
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
    LOG(LOG_TRACE, "userCertFileLength = %u", static_cast<unsigned>(lines.size()));
    std::replace(lines.begin(), lines.end(), ',', '\n');

    std::vector<unsigned char> der;
    int derLen = 0;
    Base64Decode(lines.c_str(), &der, &derLen);
    // Text that is not Base64 decodes to few or no bytes, which the write refuses itself.
    const int result = tokenCertificateUserWrite(token, der.data(), static_cast<CK_ULONG>(derLen > 0 ? derLen : 0));
    LOG(LOG_TRACE, "Leaving");
    return result;
}
