// The PKCS#7 check of a module's signature: parsed in full, content compared byte for byte,
// signer compared with the alias's certificate, signature verified with that certificate's key.
#include "verify/signed_data_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }  // the certificates are not its own
};

// Every signer names the certificate by its issuer and serial number; at least one signer.
bool signersAre(PKCS7* p7, X509* certificate) {
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    const int count = signers ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        const PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(signers, i)->issuer_and_serial;
        if (!id || !id->issuer || !id->serial || X509_NAME_cmp(id->issuer, X509_get_issuer_name(certificate)) != 0 ||
            ASN1_INTEGER_cmp(id->serial, X509_get0_serialNumber(certificate)) != 0)
            return false;
    }
    return true;
}

SignedDataCheck_e check(const unsigned char* signature, size_t signatureLength, const unsigned char* data,
                        size_t dataLength, const std::vector<unsigned char>& certificate) {
    if (!signature || signatureLength == 0 || signatureLength > size_t(LONG_MAX)) return SIGNED_DATA_NOT_PKCS7;
    const unsigned char* p = signature;
    std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &p, long(signatureLength)));
    // Bytes after the structure mean the module handed back something else as well.
    if (!p7 || p != signature + signatureLength || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign ||
        !p7->d.sign->contents)
        return SIGNED_DATA_NOT_PKCS7;

    // The content: attached, it must be the data itself; detached, the data stands for it.
    PKCS7* inner = p7->d.sign->contents;
    if (!PKCS7_type_is_data(inner)) return SIGNED_DATA_OTHER_CONTENT;
    const ASN1_OCTET_STRING* content = inner->d.data;
    if (content && (size_t(content->length) != dataLength ||
                    (dataLength && memcmp(content->data, data, dataLength) != 0)))
        return SIGNED_DATA_OTHER_CONTENT;
    if (!content && (dataLength > size_t(INT_MAX) || (dataLength && !data))) return SIGNED_DATA_OTHER_CONTENT;

    const unsigned char* c = certificate.data();
    std::unique_ptr<X509, X509Free> signer(
        certificate.empty() ? nullptr : d2i_X509(nullptr, &c, long(certificate.size())));
    if (!signer || !X509_get0_pubkey(signer.get())) return SIGNED_DATA_NO_CERTIFICATE;
    if (!signersAre(p7.get(), signer.get())) return SIGNED_DATA_OTHER_SIGNER;

    // Only this certificate may serve as the signer's (never one the signature carries), and
    // no chain is built: the issuer check is a step of its own.
    std::unique_ptr<STACK_OF(X509), X509StackFree> certs(sk_X509_new_null());
    if (!certs || !sk_X509_push(certs.get(), signer.get())) return SIGNED_DATA_BAD_SIGNATURE;
    static const unsigned char none = 0;
    std::unique_ptr<BIO, BioFree> detached;
    if (!content) {
        detached.reset(BIO_new_mem_buf(dataLength ? data : &none, int(dataLength)));
        if (!detached) return SIGNED_DATA_BAD_SIGNATURE;
    }
    const int flags = PKCS7_NOINTERN | PKCS7_NOVERIFY | PKCS7_BINARY;
    const int verified = PKCS7_verify(p7.get(), certs.get(), nullptr, detached.get(), nullptr, flags);
    return verified == 1 ? SIGNED_DATA_OK : SIGNED_DATA_BAD_SIGNATURE;
}

}  // namespace

SignedDataCheck_e signedDataCheck(const unsigned char* signature, size_t signatureLength, const unsigned char* data,
                                  size_t dataLength, const std::vector<unsigned char>& certificate) {
    const SignedDataCheck_e result = check(signature, signatureLength, data, dataLength, certificate);
    // A refusal leaves OpenSSL's reasons queued in this thread; they are not the next step's.
    if (result != SIGNED_DATA_OK) ERR_clear_error();
    return result;
}

const char* signedDataCheckText(SignedDataCheck_e result) {
    switch (result) {
        case SIGNED_DATA_OK: return "the token's signature verifies";
        case SIGNED_DATA_NOT_PKCS7: return "the token's signature is not a PKCS#7 SignedData";
        case SIGNED_DATA_OTHER_CONTENT: return "the token's signature holds other content than the data signed";
        case SIGNED_DATA_OTHER_SIGNER: return "the token's signature is not made with the alias's certificate";
        case SIGNED_DATA_BAD_SIGNATURE: return "the token's signature does not verify";
        case SIGNED_DATA_NO_CERTIFICATE: return "the alias's certificate cannot be decoded to verify the signature";
    }
    return "the token's signature cannot be checked";
}
