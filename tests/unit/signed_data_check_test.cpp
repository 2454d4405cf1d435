// The check of a module's PKCS#7 signature, on signatures made here with OpenSSL for every key
// family the tokens hold: GOST R 34.10-2001, 2012-256, 2012-512 and RSA.
#include "verify/signed_data_check.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "common/openssl_owner.h"
#include "gost/gost.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An RSA 2048 key, or a GOST key with paramset "A". If the engine cannot make the key, the PkeyPtr
// is null, which the callers assert against.
PkeyPtr keyMake(const std::string& kind) {
    EVP_PKEY* key = nullptr;
    if (kind == "rsa") {
        key = EVP_RSA_gen(2048);
    } else {
        // Any kind other than "rsa", "gost2001" and "gost2012-256" gives a 2012-512 key.
        const int nid = kind == "gost2001" ? NID_id_GostR3410_2001
                        : kind == "gost2012-256" ? NID_id_GostR3410_2012_256 : NID_id_GostR3410_2012_512;
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid, nullptr));
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) > 0 && EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") > 0)
            EVP_PKEY_keygen(ctx.get(), &key);
    }
    return PkeyPtr(key);
}

const EVP_MD* digestOf(EVP_PKEY* key) {
    int nid = 0;
    return EVP_PKEY_get_default_digest_nid(key, &nid) > 0 ? EVP_get_digestbynid(nid) : nullptr;
}

// A self-issued certificate for the key; `serial` tells two certificates of one issuer apart.
X509Ptr certMake(EVP_PKEY* key, long serial) {
    // Version 2 encodes a v3 certificate.
    X509Ptr cert(X509_new());
    X509_NAME* name = X509_NAME_new();
    // Every certificate has the subject and issuer "Signer", so only the serial tells them apart;
    // the disguised certificate relies on this.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Signer"), -1, -1, 0);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_set_issuer_name(cert.get(), name);
    X509_set_subject_name(cert.get(), name);
    X509_NAME_free(name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // The certificate is valid from now for 3600 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, digestOf(key));
    return cert;
}

// The result is empty when encoding fails.
Bytes der(X509* cert) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

// PKCS7_BINARY keeps the data's CRLF bytes as they are instead of translating text. A detached
// signature leaves the content out. The result is empty if signing fails.
Bytes sign(X509* cert, EVP_PKEY* key, const std::string& data, bool detached = false) {
    BioPtr in(BIO_new_mem_buf(data.data(), int(data.size())));
    const int flags = PKCS7_BINARY | (detached ? PKCS7_DETACHED : 0);
    Pkcs7Ptr p7(PKCS7_sign(cert, key, nullptr, in.get(), flags));
    unsigned char* p = nullptr;
    const int n = p7 ? i2d_PKCS7(p7.get(), &p) : 0;
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

const unsigned char* bytes(const std::string& data) { return reinterpret_cast<const unsigned char*>(data.data()); }

SignedDataCheck_e check(const Bytes& signature, const std::string& data, const Bytes& certificate,
                        const ContentDigest* known = nullptr) {
    return signedDataCheck(signature.data(), signature.size(), bytes(data), data.size(), certificate, known);
}

class SignedDataCheckTest : public testing::Test {
protected:
    // The GOST engine must be ready before any GOST key is made.
    static void SetUpTestSuite() { ASSERT_TRUE(gostEngineReady()); }
};

TEST_F(SignedDataCheckTest, EveryKeyFamilyVerifiesAndNamesTheCause) {
    const std::string data = "<Invoice number=\"R1\"/>\r\n";
    for (const char* kind : {"gost2001", "gost2012-256", "gost2012-512", "rsa"}) {
        SCOPED_TRACE(kind);
        PkeyPtr key = keyMake(kind), other = keyMake(kind);
        ASSERT_TRUE(key && other);
        X509Ptr cert = certMake(key.get(), 1), otherCert = certMake(other.get(), 2);
        // Issuer and serial of the signer, another key: a module that signed with the wrong key.
        X509Ptr disguised = certMake(other.get(), 1);
        const Bytes certificate = der(cert.get());

        EXPECT_EQ(SIGNED_DATA_OK, check(sign(cert.get(), key.get(), data), data, certificate));
        EXPECT_EQ(SIGNED_DATA_OK, check(sign(cert.get(), key.get(), data, true), data, certificate));
        EXPECT_EQ(SIGNED_DATA_OK, check(sign(cert.get(), key.get(), ""), "", certificate));
        // An attached signature over other data is named OTHER_CONTENT. Against detached data the
        // same change shows only as a bad signature.
        EXPECT_EQ(SIGNED_DATA_OTHER_CONTENT, check(sign(cert.get(), key.get(), data + "!"), data, certificate));
        EXPECT_EQ(SIGNED_DATA_BAD_SIGNATURE, check(sign(cert.get(), key.get(), data + "!", true), data, certificate));
        EXPECT_EQ(SIGNED_DATA_OTHER_SIGNER, check(sign(otherCert.get(), other.get(), data), data, certificate));
        EXPECT_EQ(SIGNED_DATA_BAD_SIGNATURE, check(sign(disguised.get(), other.get(), data), data, certificate));

        // With the data's digest made beforehand, the signed attributes are checked against it.
        const ContentDigest known = contentDigest(contentDigestAlgorithm(certificate), bytes(data), data.size());
        ASSERT_NE(0, known.nid);
        ContentDigest stale = known;
        // Flipping one bit makes the known digest disagree with the data.
        stale.value[0] ^= 1;
        ContentDigest otherAlgorithm = known;  // a digest of another algorithm is not taken for it
        otherAlgorithm.nid = NID_sha1;
        const Bytes good = sign(cert.get(), key.get(), data);
        EXPECT_EQ(SIGNED_DATA_OK, check(good, data, certificate, &known));
        // A known digest of another algorithm is not used, so the good signature still passes.
        EXPECT_EQ(SIGNED_DATA_OK, check(good, data, certificate, &otherAlgorithm));
        EXPECT_EQ(SIGNED_DATA_BAD_SIGNATURE, check(good, data, certificate, &stale));
        EXPECT_EQ(SIGNED_DATA_BAD_SIGNATURE,
                  check(sign(disguised.get(), other.get(), data), data, certificate, &known));
        EXPECT_EQ(SIGNED_DATA_BAD_SIGNATURE,
                  check(sign(cert.get(), key.get(), data + "!", true), data, certificate, &known));
    }
}

// The signing commands hash the data in a second thread while the main thread (and a module in
// the same process) decodes GOST keys and signs: the digest must come out the same, and under the
// sanitizers nothing may leak or race.
TEST_F(SignedDataCheckTest, DigestInASecondThreadBesideKeyWork) {
    // 8 MiB of data keeps the digest thread busy while the key work runs.
    const std::string big(8 << 20, 'x'), data = "<Invoice/>";
    for (const char* kind : {"gost2001", "gost2012-256", "gost2012-512"}) {
        SCOPED_TRACE(kind);
        PkeyPtr key = keyMake(kind);
        ASSERT_TRUE(key);
        X509Ptr cert = certMake(key.get(), 1);
        const Bytes certificate = der(cert.get());
        const int nid = contentDigestAlgorithm(certificate);
        ASSERT_NE(0, nid);
        const ContentDigest expected = contentDigest(nid, bytes(big), big.size());
        std::future<ContentDigest> made = std::async(std::launch::async, [&] {
            ContentDigest digest = contentDigest(nid, bytes(big), big.size());
            // OPENSSL_thread_stop frees the worker thread's OpenSSL state before it ends, so the
            // sanitizers report no leak.
            OPENSSL_thread_stop();
            return digest;
        });
        int rounds = 0;
        do {
            EXPECT_EQ(SIGNED_DATA_OK, check(sign(cert.get(), key.get(), data), data, certificate));
        } while (++rounds < 3 || made.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
        const ContentDigest digest = made.get();
        EXPECT_EQ(expected.nid, digest.nid);
        EXPECT_EQ(expected.value, digest.value);
    }
}

TEST_F(SignedDataCheckTest, WhatIsNoSignedDataIsRefusedAsSuch) {
    const std::string data = "hello";
    PkeyPtr key = keyMake("gost2012-256");
    X509Ptr cert = certMake(key.get(), 1);
    const Bytes certificate = der(cert.get());
    const Bytes good = sign(cert.get(), key.get(), data);
    ASSERT_EQ(SIGNED_DATA_OK, check(good, data, certificate));

    Bytes trailing = good;
    trailing.push_back(0);
    // Each case is refused as not PKCS#7: empty input, half a signature, one trailing byte, an
    // empty SEQUENCE, 64 filler bytes, and a certificate.
    const Bytes cases[] = {{}, Bytes(good.begin(), good.begin() + good.size() / 2), trailing, {0x30, 0x00},
                           Bytes(64, 0x5A), der(cert.get())};
    for (const Bytes& signature : cases) {
        SCOPED_TRACE(signature.size());
        EXPECT_EQ(SIGNED_DATA_NOT_PKCS7, check(signature, data, certificate));
    }
    // A null signature with a nonzero length is also refused as not PKCS#7.
    EXPECT_EQ(SIGNED_DATA_NOT_PKCS7, signedDataCheck(nullptr, 10, nullptr, 0, certificate));
    EXPECT_EQ(SIGNED_DATA_NO_CERTIFICATE, check(good, data, Bytes{}));
    // An empty or truncated certificate gives NO_CERTIFICATE even with a good signature.
    EXPECT_EQ(SIGNED_DATA_NO_CERTIFICATE, check(good, data, Bytes(certificate.begin(), certificate.end() - 1)));
}

TEST_F(SignedDataCheckTest, ContentIsFoundInPlace) {
    PkeyPtr key = keyMake("gost2012-256");
    X509Ptr cert = certMake(key.get(), 1);
    // 70000 is above 65535, so the DER lengths take three bytes.
    const std::string data(70000, 'x');  // lengths in more than one byte
    const Bytes attached = sign(cert.get(), key.get(), data), detached = sign(cert.get(), key.get(), data, true);
    const struct {
        Bytes der;
        bool found;
        bool content;
    } cases[] = {
        {attached, true, true},
        {detached, true, false},
        {Bytes(attached.begin(), attached.begin() + attached.size() / 2), false, false},
        {Bytes(attached.begin(), attached.begin() + 40), false, false},
        {der(cert.get()), false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der.size());
        // The outputs start as nonzero values, so the detached case proves the function writes
        // null and 0.
        const unsigned char* content = reinterpret_cast<const unsigned char*>(1);
        size_t length = 1;
        ASSERT_EQ(c.found, signedDataContentFind(c.der.data(), c.der.size(), &content, &length));
        if (!c.found) continue;
        if (c.content) {
            ASSERT_EQ(data.size(), length);
            EXPECT_EQ(0, memcmp(content, data.data(), length));
            // The content pointer points into the given buffer rather than into a copy.
            EXPECT_TRUE(content > c.der.data() && content + length <= c.der.data() + c.der.size());
        } else {
            EXPECT_EQ(nullptr, content);
            EXPECT_EQ(0u, length);
        }
    }
}

}  // namespace
