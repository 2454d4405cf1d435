// Certificates made in the tests with OpenSSL: chosen names, serial number, times and key.
#pragma once
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "common/openssl_owner.h"

struct Entry {
    std::string oid;
    std::string utf8;
    int type = V_ASN1_UTF8STRING;  // or V_ASN1_BMPSTRING, V_ASN1_PRINTABLESTRING
};

// The defaults give a name issued by "Test CA" to an empty subject, with an EC P-256 key;
// serialDec is decimal text, and both times are text that ASN1_TIME_set_string must accept.
struct CertSpec {
    std::string serialDec = "258";
    std::vector<Entry> issuer = {{"2.5.4.3", "Test CA"}};
    std::vector<Entry> subject;
    const char* notBefore = "20210305090307Z";
    const char* notAfter = "20310305090307Z";
    int rsaBits = 0;  // 0: an EC P-256 key
};

// Builds a new name the caller owns and frees; each entry is converted from UTF-8 into the chosen
// string type, then appended (-1) as a new RDN (0), so entries keep their vector order.
inline X509_NAME* nameMake(const std::vector<Entry>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const Entry& e : entries) {
        ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 1);
        ASN1_STRING* s = nullptr;
        const unsigned long mask = e.type == V_ASN1_BMPSTRING       ? B_ASN1_BMPSTRING
                                   : e.type == V_ASN1_PRINTABLESTRING ? B_ASN1_PRINTABLESTRING
                                                                      : B_ASN1_UTF8STRING;
        // With a BMP mask the UTF-8 value is re-encoded as BMPString, two bytes per character;
        // with a Printable mask the same text is stored as PrintableString.
        ASN1_mbstring_copy(&s, reinterpret_cast<const unsigned char*>(e.utf8.data()), static_cast<int>(e.utf8.size()),
                           MBSTRING_UTF8, mask);
        X509_NAME_add_entry_by_OBJ(name, obj, ASN1_STRING_type(s), ASN1_STRING_get0_data(s), ASN1_STRING_length(s),
                                   -1, 0);
        // X509_NAME_add_entry_by_OBJ copies the bytes, so the string and the object are freed on
        // every round.
        ASN1_STRING_free(s);
        ASN1_OBJECT_free(obj);
    }
    return name;
}

// Any nonzero rsaBits makes an RSA key of that size; zero makes an EC P-256 key, owned from here
// on by PkeyPtr.
inline PkeyPtr keyMake(int rsaBits) {
    EVP_PKEY* k = rsaBits ? EVP_RSA_gen(static_cast<unsigned>(rsaBits)) : EVP_EC_gen("P-256");
    return PkeyPtr(k);
}

// The DER of a self-signed certificate, and its key.
inline std::string certMake(const CertSpec& spec, PkeyPtr* keyOut = nullptr) {
    PkeyPtr key = keyMake(spec.rsaBits);
    X509* x = X509_new();
    // Version value 2 marks an X.509 v3 certificate.
    X509_set_version(x, 2);
    BIGNUM* bn = nullptr;
    // Parses the decimal text, so the default "258" becomes serial number 258.
    BN_dec2bn(&bn, spec.serialDec.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    ASN1_TIME_set_string(X509_getm_notBefore(x), spec.notBefore);
    ASN1_TIME_set_string(X509_getm_notAfter(x), spec.notAfter);
    X509_NAME* issuer = nameMake(spec.issuer);
    X509_NAME* subject = nameMake(spec.subject);
    // The setters copy the names, which is why both are freed right after.
    X509_set_issuer_name(x, issuer);
    X509_set_subject_name(x, subject);
    X509_NAME_free(issuer);
    X509_NAME_free(subject);
    X509_set_pubkey(x, key.get());
    // The public key is set before signing so the signature covers it; the same key signs,
    // whatever issuer name the spec gives.
    X509_sign(x, key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself and returns its length.
    const int len = i2d_X509(x, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    X509_free(x);
    // The key is handed out only when asked for; otherwise it is freed on return.
    if (keyOut) *keyOut = std::move(key);
    return out;
}

// A view of the string's bytes in the pointer type OpenSSL takes; it is valid only while the
// string lives unchanged.
inline const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

