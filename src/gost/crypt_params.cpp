// The content cipher's parameter set, set on the GOST engine for one encryption.

// The GOST engine is reached through the ENGINE interface, deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "gost/crypt_params.h"

#include <openssl/engine.h>
#include <openssl/err.h>

const char CONTENT_CIPHER_PARAMSET[] = "1.2.643.2.2.31.1";

namespace {
// The engine's control for the default GOST 28147-89 parameters; it is also what
// OpenSSL's configuration sets.
const char CRYPT_PARAMS[] = "CRYPT_PARAMS";
}  // namespace

ContentCipherParams::ContentCipherParams(ENGINE* engine) : engine_(engine) {
    command_ = ENGINE_ctrl(engine_, ENGINE_CTRL_GET_CMD_FROM_NAME, 0, const_cast<char*>(CRYPT_PARAMS), nullptr);
    if (command_ <= 0) {
        ERR_clear_error();
        return;
    }
    set_ = ENGINE_ctrl(engine_, command_, 0, const_cast<char*>(CONTENT_CIPHER_PARAMSET), nullptr) == 1;
}

ContentCipherParams::~ContentCipherParams() {
    // No value: the engine falls back to its own default (or to its environment).
    if (set_) ENGINE_ctrl(engine_, command_, 0, nullptr, nullptr);
    ERR_clear_error();
}
