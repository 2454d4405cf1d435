// The one owner of OpenSSL objects: a unique_ptr whose deleter is the object's own free
// function, named in the type, so no owner carries a function pointer and no file writes
// a deleter of its own.
#pragma once
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* p) const {
        if (p) Free(p);
    }
};

template <typename T, auto Free>
using OpenSslOwner = std::unique_ptr<T, FreeWith<Free>>;

// OPENSSL_free and the stack functions are macros: these give them an address.
inline void opensslFree(void* p) { OPENSSL_free(p); }
// A stack that only lends its certificates: they stay their owners'.
inline void x509StackFree(STACK_OF(X509)* s) { sk_X509_free(s); }
// A stack that owns its certificates: they go with it.
inline void x509StackPopFree(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

using X509Ptr = OpenSslOwner<X509, X509_free>;
using ReqPtr = OpenSslOwner<X509_REQ, X509_REQ_free>;
using BioPtr = OpenSslOwner<BIO, BIO_free>;
using Pkcs7Ptr = OpenSslOwner<PKCS7, PKCS7_free>;
using PkeyPtr = OpenSslOwner<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OpenSslOwner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = OpenSslOwner<EVP_MD_CTX, EVP_MD_CTX_free>;
using BnPtr = OpenSslOwner<BIGNUM, BN_free>;
using Asn1ObjectPtr = OpenSslOwner<ASN1_OBJECT, ASN1_OBJECT_free>;
using OctetStringPtr = OpenSslOwner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
// Bytes and text that OpenSSL allocated for the caller (i2d_*, BN_bn2dec, ...).
using OpenSslBytes = OpenSslOwner<unsigned char, opensslFree>;
using OpenSslText = OpenSslOwner<char, opensslFree>;
