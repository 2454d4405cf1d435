// Aliases from the command line and the certificate lookups built on them.
#pragma once
#include <string>
#include <vector>

#include "token/token.h"

// Builds defaultAlias (the IDs' bytes) from the current getopt argument and the arguments
// after it, which it takes from getopt. 0, -1 (an alias failed conversion), -2 (two aliases
// are equal); a refusal is reported by aliasesRefusalReport once the output mode is known.
int aliasesParser(int argc, char** argv);

// Logs why the last aliasesParser refused the list; the numbered list of a duplicate goes to
// standard output in text mode, into the log in JSON mode. The refusal code, 0 when none.
int aliasesRefusalReport();

// The certificate whose CKA_ID equals `alias` byte for byte. 0, -947, -954, -961, -967.
// `cert` may be null.
int tokenFindCertByAlias(token_t* token, const std::string& alias, CK_OBJECT_HANDLE* cert);
// The same for an ID given as a C text (it ends at its first zero byte).
int tokenFindCertByAlias(token_t* token, const char* alias, CK_OBJECT_HANDLE* cert);

// Every certificate of the token, in the module's order. 0 or -1.
int tokenCertificateGetHandles(token_t* token, std::vector<CK_OBJECT_HANDLE>* handles);
