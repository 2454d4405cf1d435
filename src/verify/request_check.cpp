// The PKCS#10 check of a request: parsed in full, self-signature verified, public key and
// subject compared with what was asked for.
#include "verify/request_check.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>

#include "common/openssl_owner.h"

namespace {

std::vector<unsigned char> withoutLeadingZeros(const unsigned char* bytes, size_t n) {
    size_t i = 0;
    while (i < n && bytes[i] == 0) ++i;
    return std::vector<unsigned char>(bytes + i, bytes + n);
}

// The request's public key in the form the token holds it (see RequestKey); empty when it
// has none of that kind.
std::vector<unsigned char> requestKeyValue(X509_REQ* req, bool rsa) {
    if (rsa) {
        EVP_PKEY* key = X509_REQ_get0_pubkey(req);
        BIGNUM* n = nullptr;
        if (!key || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return {};
        BnPtr modulus(n);
        std::vector<unsigned char> out(size_t(BN_num_bytes(modulus.get())));
        BN_bn2bin(modulus.get(), out.data());
        return out;
    }
    // A GOST key is an OCTET STRING of the point inside the key's BIT STRING.
    X509_PUBKEY* info = X509_REQ_get_X509_PUBKEY(req);
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    if (!info || X509_PUBKEY_get0_param(nullptr, &bits, &bitsLength, nullptr, info) != 1 || !bits) return {};
    const unsigned char* p = bits;
    OctetStringPtr point(d2i_ASN1_OCTET_STRING(nullptr, &p, bitsLength));
    if (!point || p != bits + bitsLength) return {};
    return std::vector<unsigned char>(point->data, point->data + point->length);
}

// The subject's rows as (dotted OID, UTF-8 value); false when one cannot be read.
bool subjectRows(X509_REQ* req, std::vector<RequestRow>* rows) {
    const X509_NAME* name = X509_REQ_get_subject_name(req);
    for (int i = 0; name && i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char oid[128];
        if (OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1) <= 0) return false;
        unsigned char* text = nullptr;
        const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(entry));
        OpenSslBytes owned(text);
        if (length < 0) return false;
        rows->emplace_back(oid, std::string(reinterpret_cast<const char*>(text), size_t(length)));
    }
    return name != nullptr;
}

RequestCheck_e check(const unsigned char* der, size_t length, const RequestKey& key,
                     const std::vector<RequestRow>& rows) {
    if (!der || length == 0 || length > size_t(LONG_MAX)) return REQUEST_NOT_PKCS10;
    const unsigned char* p = der;
    ReqPtr req(d2i_X509_REQ(nullptr, &p, long(length)));
    if (!req || p != der + length) return REQUEST_NOT_PKCS10;
    EVP_PKEY* own = X509_REQ_get0_pubkey(req.get());
    if (!own || X509_REQ_verify(req.get(), own) != 1) return REQUEST_BAD_SIGNATURE;

    const std::vector<unsigned char> value = requestKeyValue(req.get(), key.rsa);
    const std::vector<unsigned char> expected =
        key.rsa ? withoutLeadingZeros(key.value.data(), key.value.size()) : key.value;
    if (value.empty() || value != expected) return REQUEST_OTHER_KEY;

    std::vector<RequestRow> found;
    if (!subjectRows(req.get(), &found)) return REQUEST_OTHER_SUBJECT;
    std::vector<RequestRow> asked = rows;
    std::sort(found.begin(), found.end());
    std::sort(asked.begin(), asked.end());
    return found == asked ? REQUEST_OK : REQUEST_OTHER_SUBJECT;
}

}  // namespace

RequestCheck_e requestCheck(const unsigned char* der, size_t length, const RequestKey& key,
                            const std::vector<RequestRow>& rows) {
    const RequestCheck_e result = check(der, length, key, rows);
    if (result != REQUEST_OK) ERR_clear_error();  // OpenSSL's reasons are not the next step's
    return result;
}

const char* requestCheckText(RequestCheck_e result) {
    switch (result) {
        case REQUEST_OK: return "the request verifies";
        case REQUEST_NOT_PKCS10: return "the token's request is not a PKCS#10 request";
        case REQUEST_BAD_SIGNATURE: return "the request's signature does not verify";
        case REQUEST_OTHER_KEY: return "the request is not for the public key of the key pair";
        case REQUEST_OTHER_SUBJECT: return "the request's subject is not the one asked for";
    }
    return "the request cannot be checked";
}
