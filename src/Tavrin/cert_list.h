#pragma once
#include "token/token.h"

// Lists the token's certificates: mode 0 text, 1 JSON with text reports, 2 or more JSON
// objects; in the JSON modes it writes the run's answer, also when the search fails. Every
// certificate keeps its place: one that cannot be read or decoded is listed under its alias
// with an entry that says so. Returns the listing's result: 0, -1 (the certificate search
// failed), -2 (the module information is unreadable), -400 (an entry could not be made),
// -401 (a certificate's ID could not be read).
int tokenCertificateList(token_t* token, const char* codePage, int mode, const char* cmd);
