#include "gost/envelope_der.h"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "test_certs.h"

namespace {

// The DER of an envelope built whole in memory by OpenSSL for `content` (RSA recipient,
// AES-128-CBC, so the encrypted content is padded to whole blocks).
std::string envelopeWhole(const std::string& content, X509* recipient) {
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, recipient);
    BIO* in = BIO_new_mem_buf(content.data(), int(content.size()));
    PKCS7* p7 = PKCS7_encrypt(certs, in, EVP_aes_128_cbc(), PKCS7_BINARY);
    sk_X509_free(certs);
    BIO_free(in);
    unsigned char* der = nullptr;
    const int n = p7 ? i2d_PKCS7(p7, &der) : 0;
    std::string out(reinterpret_cast<char*>(der), n > 0 ? size_t(n) : 0);
    OPENSSL_free(der);
    PKCS7_free(p7);
    return out;
}

// The same envelope with its encrypted content emptied, and that content.
std::string envelopeEmptied(const std::string& whole, std::string* encrypted) {
    const unsigned char* p = bytes(whole);
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(whole.size()));
    if (!p7) return {};
    ASN1_OCTET_STRING* os = p7->d.enveloped->enc_data->enc_data;
    encrypted->assign(reinterpret_cast<const char*>(os->data), size_t(os->length));
    ASN1_OCTET_STRING_set(os, nullptr, 0);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7, &der);
    std::string out(reinterpret_cast<char*>(der), n > 0 ? size_t(n) : 0);
    OPENSSL_free(der);
    PKCS7_free(p7);
    return out;
}

}  // namespace

// The head followed by the content must be byte for byte the envelope OpenSSL builds whole,
// also where a length needs one more byte (contents of 16, 128, 256, 65536 and 16 M bytes).
TEST(EnvelopeDer, HeadAndContentAreTheWholeEnvelope) {
    PkeyPtr key;
    CertSpec spec;
    spec.rsaBits = 1024;
    spec.subject = {{"2.5.4.3", "Recipient"}};
    const std::string certDer = certMake(spec, &key);
    const unsigned char* p = bytes(certDer);
    X509* cert = d2i_X509(nullptr, &p, long(certDer.size()));
    ASSERT_NE(nullptr, cert);
    for (size_t size : {size_t(0), size_t(100), size_t(127), size_t(255), size_t(65535), size_t(16777215)}) {
        SCOPED_TRACE(size);
        const std::string whole = envelopeWhole(std::string(size, 'x'), cert);
        ASSERT_FALSE(whole.empty());
        std::string encrypted;
        const std::string empty = envelopeEmptied(whole, &encrypted);
        ASSERT_FALSE(empty.empty());
        EXPECT_EQ(whole, envelopeDerHead(empty, encrypted.size()) + encrypted);
    }
    X509_free(cert);
}

TEST(EnvelopeDer, RefusesWhatIsNotAnEmptiedEnvelope) {
    const std::string cases[] = {
        "",
        std::string("\x30\x02\x80\x00", 4) + "x",           // something after the content
        std::string("\x30\x03\x80\x01x", 5),                // the content is not empty
        std::string("\x30\x02\x04\x00", 4),                 // the last element is not the content
        std::string("\x80\x00", 2),                         // nothing encloses the content
        std::string("\x30\x84\xff\xff\xff\xff\x80\x00", 8),  // a length beyond the data
    };
    for (const std::string& der : cases) EXPECT_EQ("", envelopeDerHead(der, 10)) << der.size();
    EXPECT_EQ(std::string("\x30\x0c\x80\x0a", 4), envelopeDerHead(std::string("\x30\x02\x80\x00", 4), 10));
}
