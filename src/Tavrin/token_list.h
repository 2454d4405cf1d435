// Which tokens a module offers: -tokens lists every token present with the URI that chooses
// it (for -token), and the certificate listing names the token it read.
#pragma once
#include <jansson.h>

#include "token/token.h"

// -tokens: loads the module, lists every token present (only those that match `token->tokenUri`
// when -token was given) and writes one JSON answer: "tokens" with "slot", "serial", "label",
// "model", "manufacturer" and "uri" for each, "tokensCount". Closes the module. 0, -1 (the
// module or its slot list cannot be used) or -2 (a token's description could not be read;
// it is left out and the others are listed).
int mainTokenList(token_t* token, const char* cmd);

// Adds "tokenSerial", "tokenLabel" and "tokenUri" of the chosen token to a JSON answer.
void tokenIdentityJson(json_t* answer, const TokenIdentity& identity);
