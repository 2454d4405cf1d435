// Signing with the module's PKCS#7 extension, and the buffer it hands back (released by the module).
#pragma once
#include "token/token.h"

struct ModuleBuffer {
    freeBuffer_f release = nullptr;
    CK_BYTE_PTR data = nullptr;
    CK_ULONG length = 0;
    explicit ModuleBuffer(const token_t* token) : release(token->ext ? token->ext->freeBuffer : nullptr) {}
    ModuleBuffer(const ModuleBuffer&) = delete;
    ModuleBuffer& operator=(const ModuleBuffer&) = delete;
    ~ModuleBuffer() {
        if (data && release) release(data);
    }
};

// The module's PKCS#7 signature of `length` bytes with the key pair of `certificate`; the
// last four arguments of the entry point are always zero.
inline CK_RV tokenPkcs7Sign(token_t* token, const unsigned char* data, CK_ULONG length,
                            CK_OBJECT_HANDLE certificate, ModuleBuffer* signature) {
    if (!token->ext || !token->ext->pkcs7Sign) return CKR_FUNCTION_NOT_SUPPORTED;
    return token->ext->pkcs7Sign(token->session, const_cast<CK_BYTE_PTR>(data), length, certificate,
                                 &signature->data, &signature->length, 0, nullptr, 0, 0);
}
