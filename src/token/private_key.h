// The private key of a key pair, found by the pair's CKA_ID.
#pragma once
#include <string>

#include "token/token.h"

// Looks for a private key whose CKA_ID is `id` (its bytes), searching by class and ID only,
// which every module allows even where the key's other attributes are not readable.
// 1 found (the first one's handle in `handle`, which may be null), 0 none, or the search's
// negative code.
int tokenPrivateKeyFind(token_t* token, const std::string& id, CK_OBJECT_HANDLE* handle);
