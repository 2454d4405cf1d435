// Certificate reports cut into sections, compared, and read back for the public key:
// tables over small report texts, and the report of a certificate made here.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cert/cert_compare.h"
#include "cert/cert_print.h"
#include "logger/logger.h"
#include "test_certs.h"

namespace {

// A report as the certificate report lays it out.
std::string reportText(const std::string& notBefore = "Mar  5 09:03:07 2021 GMT",
                       const std::string& issuer = "Test CA", const std::string& subject = "User",
                       const std::string& key = "0A0B0C", const std::string& serial = "258") {
    // Sections come in the order serial, validity, issuer, subject, public key, each title on its
    // own line after a '#'. The key's hex digits follow the colon directly and end in LF, which
    // the parser requires. Each parameter changes one piece of the default report.
    return "\n#Serial Number:\n  dec:" + serial + "\n  hex:0102" + "\n#Validity:\n  Not Before: " + notBefore +
           "\n  Not After : Mar  5 09:03:07 2031 GMT" + "\n#Issuer:\n  Общее имя=" + issuer +
           "\n#Subject:\n  Общее имя=" + subject + "\n#Public key:" + key + "\n";
}

// The big-endian modulus of an RSA key (empty when it has none).
std::vector<unsigned char> rsaModulus(const EVP_PKEY* pkey) {
    // EVP_PKEY_get_bn_param allocates the BIGNUM, which is freed here, and fails for a key that is
    // not RSA. BN_bn2bin writes BN_num_bytes bytes with no leading zero, so a 1024-bit modulus
    // gives 128.
    BIGNUM* n = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n)) return {};
    std::vector<unsigned char> modulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    return modulus;
}

// Sends log output to a buffer for this scope so a test can search it, and resets the logger on
// exit so later tests do not inherit the buffer.
struct LogCapture {
    LogCapture() {
        log_reset();
        log_buf_init(0, 0);
    }
    ~LogCapture() { log_reset(); }
    std::string text() const { return log_buf_get() ? log_buf_get() : ""; }
};

TEST(CertificateParse, CutsTheFourPieces) {
    std::string text = reportText();
    char *validity = nullptr, *issuer = nullptr, *subject = nullptr, *key = nullptr;
    // certificateParse takes writable text: it ends each piece in place and hands back pointers
    // into text, so text must outlive the checks. Each piece stops before the LF that precedes the
    // next title or that closes the key line.
    ASSERT_EQ(certificateParse(&text[0], static_cast<int>(text.size()), &validity, &issuer, &subject, &key), 0);
    // The validity piece starts with its colon; the others just past theirs.
    EXPECT_STREQ(validity, ":\n  Not Before: Mar  5 09:03:07 2021 GMT\n  Not After : Mar  5 09:03:07 2031 GMT");
    EXPECT_STREQ(issuer, "Общее имя=Test CA");
    EXPECT_STREQ(subject, "Общее имя=User");
    EXPECT_STREQ(key, "0A0B0C");
}

TEST(CertificateParse, FailuresInOrder) {
    const struct {
        const char* text;
        // Titles are looked for first: validity, issuer, subject, then the key after the subject
        // (-1 to -4). Next, each of the first three must follow a '#' (-5 to -7). Last, the key
        // line must end in LF (-8). The text with no '#' at all gives -5, its first failure in
        // that order.
        int result;
    } cases[] = {
        {"#Issuer:I#Subject:S#Public key:AB\n", -1},
        {"#Validity:V#Subject:S#Public key:AB\n", -2},
        {"#Validity:V#Issuer:I#Public key:AB\n", -3},
        {"#Validity:V#Public key:AB\n#Issuer:I#Subject:S", -4},  // the key must follow the subject
        {"Validity:V Issuer:I Subject:S Public key:AB\n", -5},
        {"#Validity:V#Issuer:I Subject:S Public key:AB\n", -6},
        {"#Validity:V#Issuer:I#Subject:S Public key:AB\n", -7},
        {"#Validity:V#Issuer:I#Subject:S#Public key:AB", -8},
        {"#Validity:V#Subject:S#Public key:AB\n#Issuer", -6},  // a title at the very end: an empty piece
        {"", -1},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // All four outputs alias one sentinel, so the sentinel still holding 1 shows that no piece
        // was stored.
        char* piece = reinterpret_cast<char*>(1);
        EXPECT_EQ(certificateParse(&text[0], static_cast<int>(text.size()), &piece, &piece, &piece, &piece), c.result)
            << c.text;
        EXPECT_EQ(piece, reinterpret_cast<char*>(1)) << "nothing is stored on failure: " << c.text;
    }
}

TEST(CertificateParse, ReportWithoutSubjectStaysUncut) {
    const std::string original = "\n#Validity:\n  Not Before: A\n#Issuer:\n  CN=I\n#Public key:AB\n";
    std::string text = original;
    // Null output pointers are accepted, and a failing parse leaves the text unchanged byte for
    // byte.
    EXPECT_EQ(certificateParse(&text[0], static_cast<int>(text.size()), nullptr, nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(text, original);
}

TEST(CertificateCompare, Table) {
    const std::string base = reportText();
    const struct {
        const char* name;
        std::string report1, report2;
        int result;
    } cases[] = {
        {"same report", base, base, 1},
        {"subject and serial differ", base, reportText("Mar  5 09:03:07 2021 GMT", "Test CA", "Other", "0A0B0C", "9"), 1},
        {"validity differs", base, reportText("Mar  6 09:03:07 2021 GMT"), 0},
        {"issuer differs", base, reportText("Mar  5 09:03:07 2021 GMT", "Other CA"), 0},
        {"key differs", base, reportText("Mar  5 09:03:07 2021 GMT", "Test CA", "User", "0A0B0D"), 0},
        // Pieces are compared as substrings: an empty key in report 1 occurs in any key.
        {"empty key in report 1", reportText("Mar  5 09:03:07 2021 GMT", "Test CA", "User", ""), base, 1},
        {"empty key in report 2", base, reportText("Mar  5 09:03:07 2021 GMT", "Test CA", "User", ""), 0},
    };
    // 1 means the validity, issuer and key pieces of report 1 each occur in the matching piece of
    // report 2; 0 means one does not. Subject and serial are not compared, so the second case
    // still gives 1.
    for (const auto& c : cases) {
        EXPECT_EQ(certificateCompare(c.report1.c_str(), static_cast<int>(c.report1.size()), c.report2.c_str(),
                                     static_cast<int>(c.report2.size())),
                  c.result)
            << c.name;
    }
}

TEST(CertificateCompare, ReportThatCannotBeCut) {
    const std::string good = reportText();
    const std::string noSubject = "\n#Validity:\n  A\n#Issuer:\n  I\n#Public key:AB\n";
    const int goodLen = static_cast<int>(good.size());
    const int badLen = static_cast<int>(noSubject.size());
    {
        LogCapture log;
        // A report that cannot be cut returns certificateParse's own code, here -3 for the missing
        // subject, and the log names which of the two reports failed.
        EXPECT_EQ(certificateCompare(noSubject.c_str(), badLen, good.c_str(), goodLen), -3);
        EXPECT_NE(log.text().find("certificateParse for cert 1"), std::string::npos);
    }
    {
        LogCapture log;
        EXPECT_EQ(certificateCompare(good.c_str(), goodLen, noSubject.c_str(), badLen), -3);
        EXPECT_NE(log.text().find("certificateParse for cert 2"), std::string::npos);
    }
    // Only the given number of characters is compared: cut before its line feed, the key
    // line of report 2 is no longer a piece.
    EXPECT_EQ(certificateCompare(good.c_str(), goodLen, good.c_str(), goodLen - 1), -8);
    // The callers' reports are left whole.
    EXPECT_EQ(good, reportText());
}

TEST(CertificatePublicKeyParse, Table) {
    const struct {
        const char* text;
        int result;
        std::vector<unsigned char> key;
    } cases[] = {
        {"\n#Public key:0A0B\n", 0, {0x0A, 0x0B}},
        {"\n#Public key:ab10 \t\r\n", 0, {0xAB, 0x10}},
        {"\n#Public key:ABC\n", 0, {0xAB, 0x0C}},  // an odd last digit pairs with the line feed
        {"\n#Public key:\n", 0, {}},
        {"\n#Public key:   \r\n", 0, {}},
        {"\n#Public key\n", 0, {}},  // no colon: the digits would start past the line end
        {"\n#Subject:\n", -4, {}},
        {"\n Public key:0A\n", -5, {}},
        {"Public key:0A\n", -5, {}},
        {"\n#Public key:0A0B", -55, {}},
    };
    for (const auto& c : cases) {
        // count goes in as the room in key, 8 bytes, and comes out as the number of bytes read; on
        // failure it stays 8. A title without '#' before it gives -5, and a key line without LF
        // gives -55. Trailing spaces, tabs and CR are skipped, and digits may be lower case.
        unsigned char key[8] = {};
        int count = sizeof key;
        EXPECT_EQ(certificatePublicKeyParse(c.text, 0, key, &count), c.result) << c.text;
        if (c.result == 0) EXPECT_EQ(std::vector<unsigned char>(key, key + count), c.key) << c.text;
        else EXPECT_EQ(count, static_cast<int>(sizeof key)) << c.text;
    }
}

TEST(CertificatePublicKeyParse, AtMost130BytesAndTheCallersCapacity) {
    std::string hex;
    for (int i = 0; i < 140; ++i) {
        char two[3];
        // Byte i is written as two hexadecimal digits of i, 00 through 8B, so each decoded byte
        // equals its position.
        snprintf(two, sizeof two, "%02X", i);
        hex += two;
    }
    const std::string text = "\n#Public key:" + hex + "\n";

    unsigned char key[200];
    memset(key, 0xEE, sizeof key);
    // The capacity of 128 is below the 140 bytes on offer: 128 bytes are written, key[128] keeps
    // its 0xEE fill, and count is left unchanged. With room for 200, reading stops at
    // PUBLIC_KEY_PARSE_MAX, 130 bytes, so key[129] is written and key[130] is not.
    int count = 128;
    ASSERT_EQ(certificatePublicKeyParse(text.c_str(), 0, key, &count), 0);
    EXPECT_EQ(count, 128);  // more bytes than room: the count stays
    for (int i = 0; i < 128; ++i) ASSERT_EQ(key[i], i);
    EXPECT_EQ(key[128], 0xEE);

    count = 200;
    ASSERT_EQ(certificatePublicKeyParse(text.c_str(), 0, key, &count), 0);
    EXPECT_EQ(count, PUBLIC_KEY_PARSE_MAX);
    EXPECT_EQ(key[129], 129);
    EXPECT_EQ(key[130], 0xEE);

    memset(key, 0xEE, sizeof key);
    // With a null count, still only 130 bytes are written. A null key only reports the count. A
    // negative count writes nothing and stays -1.
    ASSERT_EQ(certificatePublicKeyParse(text.c_str(), 0, key, nullptr), 0);
    EXPECT_EQ(key[129], 129);
    EXPECT_EQ(key[130], 0xEE);

    count = 200;
    EXPECT_EQ(certificatePublicKeyParse(text.c_str(), 0, nullptr, &count), 0);
    EXPECT_EQ(count, PUBLIC_KEY_PARSE_MAX);

    memset(key, 0xEE, sizeof key);
    count = -1;
    EXPECT_EQ(certificatePublicKeyParse(text.c_str(), 0, key, &count), 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(key[0], 0xEE);
}

TEST(GetCertInfo, ReportOfACertificateAndItsKey) {
    CertSpec spec;
    spec.rsaBits = 1024;
    PkeyPtr pkey;
    const std::string der = certMake(spec, &pkey);

    std::string report;
    int reportLen = 0;
    // The report from getCertInfo equals certReport's output for the same bytes and code page, and
    // reportLen is its length. Its key line carries the modulus, read back here using the report's
    // length.
    ASSERT_EQ(getCertInfo(bytes(der), static_cast<int>(der.size()), &report, &reportLen, "utf-8"), 0);
    std::string expected;
    certReport(bytes(der), static_cast<int>(der.size()), "utf-8", &expected);
    EXPECT_EQ(report, expected);
    EXPECT_EQ(reportLen, static_cast<int>(report.size()));

    // The key line gives back the modulus, all 128 bytes of a 1024-bit key.
    const std::vector<unsigned char> modulus = rsaModulus(pkey.get());
    ASSERT_FALSE(modulus.empty());
    unsigned char key[128];
    int count = sizeof key;
    ASSERT_EQ(certificatePublicKeyParse(report.c_str(), reportLen, key, &count), 0);
    EXPECT_EQ(std::vector<unsigned char>(key, key + count), modulus);

    EXPECT_EQ(certificateCompare(report.c_str(), reportLen, report.c_str(), reportLen), 1);
}

TEST(GetCertInfo, NamesThatLookLikeTheKeySectionDoNotHideTheKey) {
    // A name may hold the words "Public key", even a line feed and a forged key line; the key
    // section still closes the report, so its key is the one read back and compared.
    CertSpec spec;
    spec.rsaBits = 1024;
    spec.subject = {{"2.5.4.3", "Public key test"}, {"2.5.4.10", "Org\n#Public key:DEADBEEF"}};
    PkeyPtr pkey;
    const std::string der = certMake(spec, &pkey);
    std::string report;
    int reportLen = 0;
    ASSERT_EQ(getCertInfo(bytes(der), static_cast<int>(der.size()), &report, &reportLen, "utf-8"), 0);
    ASSERT_NE(report.find("#Public key:DEADBEEF\n"), std::string::npos);

    const std::vector<unsigned char> modulus = rsaModulus(pkey.get());
    ASSERT_FALSE(modulus.empty());
    unsigned char key[128];
    int count = sizeof key;
    // The key read back is still the modulus, not DEADBEEF. certificateParse's key piece is 256
    // hex digits, the 128-byte modulus, so both readers take the key section that closes the
    // report.
    ASSERT_EQ(certificatePublicKeyParse(report.c_str(), reportLen, key, &count), 0);
    EXPECT_EQ(std::vector<unsigned char>(key, key + count), modulus);

    std::string copy = report;
    char* keyPiece = nullptr;
    ASSERT_EQ(certificateParse(&copy[0], reportLen, nullptr, nullptr, nullptr, &keyPiece), 0);
    EXPECT_EQ(std::string(keyPiece).size(), 256u);
}

TEST(GetCertInfo, BytesThatDoNotDecode) {
    const std::string der = certMake(CertSpec());
    const std::string cut = der.substr(0, der.size() / 2);
    for (const std::string& bad : {cut, std::string("not a certificate"), std::string()}) {
        LogCapture log;
        std::string report = "untouched";
        int reportLen = 7;
        // Half a DER, plain text and no bytes at all each give -1, leave the report and its length
        // untouched, and log the error.
        EXPECT_EQ(getCertInfo(bytes(bad), static_cast<int>(bad.size()), &report, &reportLen, "utf-8"), -1);
        EXPECT_EQ(report, "untouched");
        EXPECT_EQ(reportLen, 7);
        EXPECT_NE(log.text().find("Error getCertificateInfo"), std::string::npos);
    }
}

}  // namespace
