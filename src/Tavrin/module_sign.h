// Signing with the module's PKCS#7 extension.
#pragma once
#include "token/module_buffer.h"
#include "token/token.h"

// The module's PKCS#7 signature of `length` bytes with the key pair of `certificate`; the
// last four arguments of the entry point are always zero. A success that hands back no
// signature, or one larger than the data by more than MODULE_BUFFER_MAX, is answered with
// CKR_GENERAL_ERROR (the buffer is still released).
inline CK_RV tokenPkcs7Sign(token_t* token, const unsigned char* data, CK_ULONG length,
                            CK_OBJECT_HANDLE certificate, ModuleBuffer* signature) {
    if (!token->ext || !token->ext->pkcs7Sign) return CKR_FUNCTION_NOT_SUPPORTED;
    const CK_RV rv = token->ext->pkcs7Sign(token->session, const_cast<CK_BYTE_PTR>(data), length, certificate,
                                           &signature->data, &signature->length, 0, nullptr, 0, 0);
    if (rv != CKR_OK) return rv;
    const CK_ULONG max = length > CK_ULONG(-1) - MODULE_BUFFER_MAX ? CK_ULONG(-1) : length + MODULE_BUFFER_MAX;
    return moduleBufferUsable(signature->data, signature->length, max, "pkcs7Sign", "tokenPkcs7Sign")
               ? CKR_OK
               : CKR_GENERAL_ERROR;
}
