#pragma once
#include "token/token.h"

// Lists the token's certificates: mode 0 text, 1 JSON with text reports, 2 or more JSON
// objects. Returns the listing's result; -1 when the certificate search fails.
int tokenCertificateList(token_t* token, const char* codePage, int mode, const char* cmd);
