// The parameter set of the GOST 28147-89 content cipher of the encrypted file.
#pragma once
#include <openssl/types.h>

// CryptoPro-A (1.2.643.2.2.31.1): what the receivers of our envelopes were built for and
// what every GOST receiver decrypts. Newer GOST engines default to TC26 "Z".
extern const char CONTENT_CIPHER_PARAMSET[];

// Sets the engine's cipher parameter set while the object lives and gives the engine its
// own choice back when it ends, so nothing else in the process sees the change.
struct ContentCipherParams {
    explicit ContentCipherParams(ENGINE* engine);
    ~ContentCipherParams();
    ContentCipherParams(const ContentCipherParams&) = delete;
    ContentCipherParams& operator=(const ContentCipherParams&) = delete;
    bool ok() const { return set_; }

private:
    ENGINE* engine_ = nullptr;
    int command_ = 0;
    bool set_ = false;
};
