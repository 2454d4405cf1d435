// A fixed buffer for a secret (the PIN) that wipes itself with OPENSSL_cleanse, which the
// compiler may not drop as it may drop a memset of memory about to go.
#pragma once
#include <openssl/crypto.h>

#include <cstddef>

template <size_t N>
struct SecretBuffer {
    char bytes[N] = {};

    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    void wipe() { OPENSSL_cleanse(bytes, N); }
    // Read and written as the text buffer it is (strcpy, indexing, strnlen with sizeof).
    operator char*() { return bytes; }
};

// Wipes `length` bytes of a secret held elsewhere (an argument, a prompt's buffer).
inline void secretWipe(void* bytes, size_t length) {
    if (bytes && length) OPENSSL_cleanse(bytes, length);
}
