// Placeholders until the signing code lands; this file is then removed.
#include "Tavrin/sign_file.h"
#include "Tavrin/sign_string.h"

int mainSignFile(token_t*, std::vector<std::string>&, const SignOptions&) { return -1; }
int tokenStrToSign(token_t*, std::string*, int, config_t*, const char*) { return -1; }
