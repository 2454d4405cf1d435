// The unsigned PKCS#10 request that the program builds itself (RSA key on a Rutoken).
#pragma once
#include <openssl/x509.h>

#include "token/token.h"

// A request (version 0, no attributes) whose subject holds the table rows selected for
// `slotType` as UTF-8 text and whose key is the DER RSAPublicKey `publicKey`.
// 0 and *req (the caller frees it with X509_REQ_free), or -1, -2 (no request or name),
// -10 - row (a row's value refused: commonName takes 1 to 64 UTF-8 characters),
// -5 (subject not set), -7 (no key from the DER).
int mkreq(SlotType_e slotType, const unsigned char* publicKey, int publicKeyLen, X509_REQ** req);
