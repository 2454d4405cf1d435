// pkcs11: URIs: what a URI chooses, what it refuses, and the URI written for a token.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "cert/cert_validity.h"
#include "common/openssl_owner.h"
#include "token/token_uri.h"

namespace {

// The label holds ";" and "%", which a URI must percent-encode to name this token.
TokenIdentity tokenA() {
    TokenIdentity t;
    t.slot = 3;
    t.label = "Company A; 50%";
    t.manufacturer = "Tavrin";
    t.model = "JaCarta GOST 2.0";
    t.serial = "A0001";
    return t;
}

// Fills a fixed CK_TOKEN_INFO field with blanks and copies the text without a terminator; the text
// must be no longer than N.
template <size_t N>
void pad(CK_UTF8CHAR (&field)[N], const char* text) {
    memset(field, ' ', N);
    memcpy(field, text, strlen(text));
}

// Every URI must parse; the case then decides whether tokenA is chosen. Object attributes and a
// query after "?" parse without changing the choice.
TEST(TokenUri, Matching) {
    struct Case {
        const char* uri;
        bool matches;
    };
    const Case cases[] = {
        {"pkcs11:", true},  // no attribute: every token
        {"PKCS11:serial=A0001", true},
        {"pkcs11:serial=A0001;model=JaCarta%20GOST%202.0", true},
        {"pkcs11:token=Company%20A%3B%2050%25", true},  // ";" and "%" encoded
        {"pkcs11:manufacturer=Tavrin;slot-id=3", true},
        {"pkcs11:slot-id=4", false},
        {"pkcs11:serial=a0001", false},                // values compare exactly
        {"pkcs11:serial=A000", false},                 // and whole
        {"pkcs11:model=JaCarta GOST 2.0", true},       // a blank typed as it is
        {"pkcs11:serial=A0001;id=%01%02;object=Cert;type=cert", true},  // an object's URI names its token
        {"pkcs11:serial=A0001;library-description=x?pin-value=1234&module-name=y", true},
        {"pkcs11:serial=A0001;;", true},
    };
    for (const Case& c : cases) {
        TokenUri uri;
        std::string error;
        ASSERT_EQ(0, tokenUriParse(c.uri, &uri, &error)) << c.uri << ": " << error;
        EXPECT_EQ(c.matches, tokenUriMatches(uri, tokenA())) << c.uri;
    }
}

// Each URI must fail with -1 and an error text containing the reason; the scheme ignores case
// ("PKCS11:" passes above) but attribute names do not ("Serial" is refused).
TEST(TokenUri, Refusals) {
    struct Case {
        const char* uri;
        const char* reason;
    };
    const Case cases[] = {
        {"serial=A0001", "begins with \"pkcs11:\""},
        {"pkcs11", "begins with \"pkcs11:\""},
        {"pkcs11:serial=A%2", "\"%\" not followed"},
        {"pkcs11:serial=A%G1", "\"%\" not followed"},
        {"pkcs11:serial", "is not NAME=VALUE"},
        {"pkcs11:=A0001", "is not NAME=VALUE"},
        {"pkcs11:serial=A;serial=B", "given twice"},
        {"pkcs11:slot-id=x1", "not a slot number"},
        {"pkcs11:slot-id=-1", "not a slot number"},
        {"pkcs11:slot-id=", "not a slot number"},
        {"pkcs11:slot-description=Reader", "does not choose a token"},
        {"pkcs11:Serial=A0001", "does not choose a token"},
    };
    for (const Case& c : cases) {
        TokenUri uri;
        std::string error;
        EXPECT_EQ(-1, tokenUriParse(c.uri, &uri, &error)) << c.uri;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.uri << ": " << error;
    }
    std::string error;
    TokenUri uri;
    // A null URI is refused too.
    EXPECT_EQ(-1, tokenUriParse(nullptr, &uri, &error));
}

// tokenIdentityOf strips the blank padding; tokenUriOf writes model, manufacturer, serial and
// token in that order and leaves the slot out.
TEST(TokenUri, IdentityFromTheTokenInfoAndBackAsAUri) {
    CK_TOKEN_INFO info{};
    pad(info.label, "Company A; 50%");
    pad(info.manufacturerID, "Tavrin");
    pad(info.model, "JaCarta GOST 2.0");
    pad(info.serialNumber, "A0001");
    const TokenIdentity t = tokenIdentityOf(7, info);
    EXPECT_EQ(7u, t.slot);
    EXPECT_EQ("Company A; 50%", t.label);  // padding gone, inner blanks kept
    EXPECT_EQ("JaCarta GOST 2.0", t.model);
    // Blanks, ";" and "%" are encoded: "Company A; 50%" becomes "Company%20A%3B%2050%25".
    const std::string written = tokenUriOf(t);
    EXPECT_EQ("pkcs11:model=JaCarta%20GOST%202.0;manufacturer=Tavrin;serial=A0001;token=Company%20A%3B%2050%25",
              written);
    // The URI written for a token chooses it again.
    TokenUri uri;
    std::string error;
    ASSERT_EQ(0, tokenUriParse(written.c_str(), &uri, &error)) << error;
    EXPECT_TRUE(tokenUriMatches(uri, t));
    // Changing only the serial breaks the match, so the written URI fixes the serial.
    TokenIdentity other = t;
    other.serial = "B0002";
    EXPECT_FALSE(tokenUriMatches(uri, other));
}

// Whole days left round down, so that a certificate is at -1 from its first second past expiry.
TEST(CertValidity, DaysLeftAndState) {
    // Only the two times are set; certValidityAt reads nothing else.
    X509Ptr cert(X509_new());
    const time_t notBefore = 1767225600;  // 2026-01-01T00:00:00Z
    const time_t notAfter = notBefore + 10 * 86400;
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter);
    struct Case {
        time_t now;
        CertValidityState state;
        long daysLeft;
    };
    // daysLeft is (notAfter - now) / 86400 rounded down: at notAfter + 86400 + 1 that is -86401 /
    // 86400, floor -2; before notBefore it still counts to notAfter, giving 10.
    const Case cases[] = {
        {notBefore - 1, CERT_NOT_YET_VALID, 10},
        {notBefore, CERT_VALID, 10},
        {notAfter - 86400 - 1, CERT_VALID, 1},
        {notAfter - 1, CERT_VALID, 0},
        {notAfter, CERT_VALID, 0},
        {notAfter + 1, CERT_EXPIRED, -1},
        {notAfter + 86400, CERT_EXPIRED, -1},
        {notAfter + 86400 + 1, CERT_EXPIRED, -2},
    };
    for (const Case& c : cases) {
        const CertValidity v = certValidityAt(cert.get(), c.now);
        EXPECT_EQ(c.state, v.state) << c.now;
        EXPECT_EQ(c.daysLeft, v.daysLeft) << c.now;
        // The times are written the same way whatever now is.
        EXPECT_EQ("2026-01-01T00:00:00Z", v.notBefore);
        EXPECT_EQ("2026-01-11T00:00:00Z", v.notAfter);
    }
    // A null certificate has no dates to read.
    EXPECT_EQ(CERT_DATES_UNREADABLE, certValidityAt(nullptr, notBefore).state);
}

}  // namespace
