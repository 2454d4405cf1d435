// Key-pair generation on the token and the request-signing mechanism record.
#pragma once
#include "token/token.h"

// The process's request-signing mechanism record (certMechanism).
CK_MECHANISM* tokenCertMechanismGet();

// Generates a key pair inside the token: RSA 1024 on an RSA slot, GOST R 34.10 otherwise,
// both keys with `label` and `id` (texts, written without their terminators). Sets the
// type of `mechanism` for signing with the new pair and stores the handles in hPubKey and
// hPrivKey. 0, or -11 (generation failed; handles unchanged).
int tokenGenerateKeyPair(token_t* token, const char* label, const char* id, CK_MECHANISM* mechanism);
