// A key pair is whole only with its private key: a public key alone (a request killed after
// generating it, say) signs nothing.
#include "token/private_key.h"

#include <vector>

#include "token/objects.h"

int tokenPrivateKeyFind(token_t* token, const std::string& id, CK_OBJECT_HANDLE* handle) {
    std::vector<CK_OBJECT_HANDLE> handles;
    if (const int rc = tokenObjectHandlesGet(token, &handles, CKO_PRIVATE_KEY, &id)) return rc < 0 ? rc : -1;
    if (handles.empty()) return 0;
    if (handle) *handle = handles[0];
    return 1;
}
