// The PKCS#7 check of a module's signature: parsed in full, content compared byte for byte,
// signer compared with the alias's certificate, signature verified with that certificate's key.
#include "verify/signed_data_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

#include "common/openssl_owner.h"

namespace {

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

X509Ptr certificateDecode(const std::vector<unsigned char>& certificate) {
    const unsigned char* c = certificate.data();
    return X509Ptr(
        certificate.empty() || certificate.size() > size_t(LONG_MAX) ? nullptr
                                                                       : d2i_X509(nullptr, &c, long(certificate.size())));
}

bool digestOf(const EVP_MD* md, const unsigned char* data, size_t length, std::vector<unsigned char>* out) {
    static const unsigned char none = 0;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int valueLength = 0;
    if (!md || EVP_Digest(length ? data : &none, length, value, &valueLength, md, nullptr) != 1) return false;
    out->assign(value, value + valueLength);
    return true;
}

// One signer with signed attributes: its message digest is the content's (known beforehand,
// or made now) and its signature over the attributes verifies with `key`. Signers without
// signed attributes are left to PKCS7_verify.
bool signerVerifies(PKCS7_SIGNER_INFO* signer, EVP_PKEY* key, const unsigned char* data, size_t length,
                    const ContentDigest& known) {
    const int nid = OBJ_obj2nid(signer->digest_alg->algorithm);
    const EVP_MD* md = EVP_get_digestbynid(nid);
    std::vector<unsigned char> made;
    const std::vector<unsigned char>* digest = &known.value;
    if (nid != known.nid) {
        if (!digestOf(md, data, length, &made)) return false;
        digest = &made;
    }
    const ASN1_TYPE* attribute = PKCS7_get_signed_attribute(signer, NID_pkcs9_messageDigest);
    if (!md || !attribute || attribute->type != V_ASN1_OCTET_STRING ||
        size_t(attribute->value.octet_string->length) != digest->size() ||
        memcmp(attribute->value.octet_string->data, digest->data(), digest->size()) != 0)
        return false;
    // The signature is over the DER of the attributes as a SET.
    unsigned char* signedPart = nullptr;
    const int signedLength =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(signer->auth_attr), &signedPart, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    OpenSslBytes owned(signedPart);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    return signedLength > 0 && ctx && signer->enc_digest &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signer->enc_digest->data, size_t(signer->enc_digest->length), signedPart,
                            size_t(signedLength)) == 1;
}

SignedDataCheck_e check(const unsigned char* signature, size_t signatureLength, const unsigned char* data,
                        size_t dataLength, const std::vector<unsigned char>& certificate, const ContentDigest* known) {
    if (!signature || signatureLength == 0 || signatureLength > size_t(LONG_MAX)) return SIGNED_DATA_NOT_PKCS7;
    const unsigned char* p = signature;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(signatureLength)));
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

    X509Ptr signer = certificateDecode(certificate);
    if (!signer || !X509_get0_pubkey(signer.get())) return SIGNED_DATA_NO_CERTIFICATE;
    if (!signersAre(p7.get(), signer.get())) return SIGNED_DATA_OTHER_SIGNER;

    // With the content's digest known, each signer's attributes are checked against it and
    // the content is not read again; a signer without signed attributes needs the full check.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    bool allAttributed = known && known->nid != 0;
    for (int i = 0; allAttributed && i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
        allAttributed = sk_X509_ATTRIBUTE_num(sk_PKCS7_SIGNER_INFO_value(signers, i)->auth_attr) > 0;
    if (allAttributed) {
        for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
            if (!signerVerifies(sk_PKCS7_SIGNER_INFO_value(signers, i), X509_get0_pubkey(signer.get()), data,
                                dataLength, *known))
                return SIGNED_DATA_BAD_SIGNATURE;
        return SIGNED_DATA_OK;
    }

    // Only this certificate may serve as the signer's (never one the signature carries), and
    // no chain is built: the issuer check is a step of its own.
    // The stack only lends the certificate; `signer` frees it.
    OpenSslOwner<STACK_OF(X509), x509StackFree> certs(sk_X509_new_null());
    if (!certs || !sk_X509_push(certs.get(), signer.get())) return SIGNED_DATA_BAD_SIGNATURE;
    static const unsigned char none = 0;
    BioPtr detached;
    if (!content) {
        detached.reset(BIO_new_mem_buf(dataLength ? data : &none, int(dataLength)));
        if (!detached) return SIGNED_DATA_BAD_SIGNATURE;
    }
    const int flags = PKCS7_NOINTERN | PKCS7_NOVERIFY | PKCS7_BINARY;
    const int verified = PKCS7_verify(p7.get(), certs.get(), nullptr, detached.get(), nullptr, flags);
    return verified == 1 ? SIGNED_DATA_OK : SIGNED_DATA_BAD_SIGNATURE;
}

}  // namespace

int contentDigestAlgorithm(const std::vector<unsigned char>& certificate) {
    X509Ptr signer = certificateDecode(certificate);
    EVP_PKEY* key = signer ? X509_get0_pubkey(signer.get()) : nullptr;
    int nid = 0;
    if (!key || EVP_PKEY_get_default_digest_nid(key, &nid) <= 0) nid = 0;
    ERR_clear_error();
    return nid;
}

ContentDigest contentDigest(int nid, const unsigned char* data, size_t length) {
    ContentDigest digest;
    if (nid != 0 && digestOf(EVP_get_digestbynid(nid), data, length, &digest.value)) digest.nid = nid;
    ERR_clear_error();
    return digest;
}

SignedDataCheck_e signedDataCheck(const unsigned char* signature, size_t signatureLength, const unsigned char* data,
                                  size_t dataLength, const std::vector<unsigned char>& certificate,
                                  const ContentDigest* known) {
    const SignedDataCheck_e result = check(signature, signatureLength, data, dataLength, certificate, known);
    // A refusal leaves OpenSSL's reasons queued in this thread; they are not the next step's.
    if (result != SIGNED_DATA_OK) ERR_clear_error();
    return result;
}

namespace {

// One DER element at `p` (single-byte tag, definite length) within `end`; `p` moves past it.
struct Tlv {
    unsigned char tag = 0;
    const unsigned char* value = nullptr;
    size_t length = 0;
};

bool derNext(const unsigned char*& p, const unsigned char* end, Tlv* out) {
    if (end - p < 2 || (p[0] & 0x1F) == 0x1F) return false;
    out->tag = p[0];
    size_t length = p[1];
    p += 2;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(size_t) || size_t(end - p) < count) return false;  // indefinite, or too long
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | *p++;
    }
    if (size_t(end - p) < length) return false;
    out->value = p;
    out->length = length;
    p += length;
    return true;
}

// Steps into the element of `tag` at `p`: `p` and `end` then bound its value.
bool derEnter(const unsigned char*& p, const unsigned char*& end, unsigned char tag) {
    Tlv tlv;
    if (!derNext(p, end, &tlv) || tlv.tag != tag) return false;
    p = tlv.value;
    end = tlv.value + tlv.length;
    return true;
}

bool derSkip(const unsigned char*& p, const unsigned char* end, unsigned char tag) {
    Tlv tlv;
    return derNext(p, end, &tlv) && tlv.tag == tag;
}

}  // namespace

bool signedDataContentFind(const unsigned char* der, size_t length, const unsigned char** content,
                           size_t* contentLength) {
    if (!der) return false;
    const unsigned char* p = der;
    const unsigned char* end = der + length;
    // ContentInfo { type, [0] SignedData { version, digestAlgorithms, ContentInfo { type, [0] OCTET STRING } ... } }
    if (!derEnter(p, end, 0x30) || !derSkip(p, end, 0x06) || !derEnter(p, end, 0xA0) || !derEnter(p, end, 0x30) ||
        !derSkip(p, end, 0x02) || !derSkip(p, end, 0x31) || !derEnter(p, end, 0x30) || !derSkip(p, end, 0x06))
        return false;
    *content = nullptr;
    *contentLength = 0;
    if (p == end) return true;  // detached
    Tlv octets;
    if (!derEnter(p, end, 0xA0) || !derNext(p, end, &octets) || octets.tag != 0x04 || p != end) return false;
    *content = octets.value;
    *contentLength = octets.length;
    return true;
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
