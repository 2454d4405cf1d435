// Placeholders until the listing code lands; this file is then removed.
#include "Tavrin/aliases.h"
#include "Tavrin/cert_list.h"
#include "token/objects.h"

int tokenCertificateList(token_t*, const char*, int, const char*) { return -1; }
int aliasesParser(int, char**) { return -1; }
int tokenArrayObjectsGet(token_t*, std::vector<ObjectInfo_t>*) { return -1; }
