// The request command's check of the request it is about to answer with.
#pragma once
#include "token/token.h"

// Codes of a request that fails its check.
constexpr int REQUEST_CHECK_CODE_BASE = -640;  // minus the cause: -641 .. -644
constexpr int REQUEST_KEY_UNREADABLE = -645;   // the pair's public key cannot be read to compare

// Checks the DER request made for the key pair token->hPubKey: a PKCS#10 request whose
// self-signature verifies, for that pair's public key, with exactly the subject rows that
// the attribute table gave the builder. 0, or the code above, logged at level 0 as
// "Error(CODE): CAUSE.".
int requestVerify(token_t* token, const unsigned char* request, unsigned long length);
