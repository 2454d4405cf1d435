// Aliases from the command line and the certificate lookups built on them.
#pragma once
#include "token/token.h"

// Builds defaultAlias from the current getopt argument and the arguments after it.
// 0, -1 (an alias failed conversion), -2 (two aliases are equal).
int aliasesParser(int argc, char** argv);

// The certificate whose CKA_ID equals `alias`. 0, -947, -954, -961, -967. `cert` may be null.
int tokenFindCertByAlias(token_t* token, const char* alias, CK_OBJECT_HANDLE* cert);

// All certificates, at most 128, into `handles` (room for 128). 0 or -1. `count` may be null.
int tokenCertificateGetHandles(token_t* token, CK_ULONG* count, CK_OBJECT_HANDLE* handles);
