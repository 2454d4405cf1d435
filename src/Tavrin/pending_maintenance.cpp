// Placeholder until the certificate upload lands; this file is then removed.
#include "Tavrin/maintenance.h"
#include "logger/logger.h"

int mainCertificateUserWrite(config_t*, const char*) {
    LOG(LOG_ERROR, "Error: certificate upload is not available yet.");
    return -1;
}
