// The certificate text report and its JSON form, on certificates made here with OpenSSL.
#include <gtest/gtest.h>
#include <jansson.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "cert/cert_json.h"
#include "cert/cert_print.h"
#include "logger/logger.h"
#include "test_certs.h"

namespace {

// Returns the text that certReport writes into a fresh string for the DER bytes in `der`.
// certReport's return value is ignored, so callers see only the text.
std::string report(const std::string& der, const char* codePage = "utf-8") {
    std::string r;
    certReport(bytes(der), static_cast<int>(der.size()), codePage, &r);
    return r;
}

// Writes each byte as two uppercase hex digits, so {0x01, 0x02} gives "0102", the format of the
// report's "hex:" and key lines. `two` holds the two digits and snprintf's terminator.
std::string hexOf(const unsigned char* p, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02X", p[i]);
        s += two;
    }
    return s;
}

const std::vector<Entry> kCyrillic = {
    {"2.5.4.3", "Иванов Иван Иванович"}, {"2.5.4.11", "Отдел 1"}, {"2.5.4.11", "Отдел 2"},
    {"1.2.840.113549.1.9.2", "КПП=123456789"}, {"2.5.4.5", "12345", V_ASN1_PRINTABLESTRING},
};

// Takes the list by value, so the shared kCyrillic list is never changed; only UTF8String entries
// become BMPString.
std::vector<Entry> asBmp(std::vector<Entry> entries) {
    for (Entry& e : entries)
        if (e.type == V_ASN1_UTF8STRING) e.type = V_ASN1_BMPSTRING;
    return entries;
}

// The whole report must match byte for byte, and the measuring pass of certPrint must count
// exactly its length.
TEST(CertReport, LayoutOfAFullReport) {
    CertSpec spec;
    spec.subject = kCyrillic;
    PkeyPtr key;
    const std::string der = certMake(spec, &key);

    // An uncompressed EC point of this key is 65 bytes; the report prints it without its first two
    // bytes, so 63 bytes become 126 hex digits.
    unsigned char point[65];
    size_t pointLen = 0;
    ASSERT_TRUE(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point),
                                                &pointLen));
    ASSERT_EQ(pointLen, 65u);
    const std::string expected =
        "\n#Serial Number:\n  dec:258\n  hex:0102"
        "\n#Validity:\n  Not Before: Mar  5 09:03:07 2021 GMT\n  Not After : Mar  5 09:03:07 2031 GMT"
        "\n#Issuer:\n  Общее имя=Test CA"
        "\n#Subject:\n  Общее имя=Иванов Иван Иванович\n  Подразделение=Отдел 1\n  Подразделение=Отдел 2"
        "\n  КПП=КПП=123456789\n  2.5.4.5=12345"
        "\n#Public key:" +
        hexOf(point + 2, pointLen - 2) + "\n";
    const std::string r = report(der);
    EXPECT_EQ(r, expected);

    int count = 0;
    // A null output buffer makes certPrint only measure: `count` receives the report's length and
    // nothing is written.
    ASSERT_EQ(certPrint(bytes(der), static_cast<int>(der.size()), nullptr, &count, "utf-8"), 0);
    EXPECT_EQ(count, static_cast<int>(expected.size()));
}

// A BMPString subject must give the same subject section as its UTF-8 twin once both are converted
// to code page 866.
TEST(CertReport, BmpNamesPrintLikeTheirUtf8TwinInCp866) {
    CertSpec utf8, bmp;
    utf8.subject = kCyrillic;
    bmp.subject = asBmp(kCyrillic);
    const std::string a = report(certMake(utf8), "cp866");
    const std::string b = report(certMake(bmp), "cp866");
    // Cuts from "#Subject:" up to, but not including, "#Public key:".
    auto subjectOf = [](const std::string& r) {
        return r.substr(r.find("#Subject:"), r.find("#Public key:") - r.find("#Subject:"));
    };
    EXPECT_EQ(subjectOf(a), subjectOf(b));
    // "Иванов" in code page 866, and the label "Подразделение" converted too.
    EXPECT_NE(a.find("\x88\xA2\xA0\xAD\xAE\xA2 "), std::string::npos);
    EXPECT_NE(a.find("\x8F\xAE\xA4\xE0\xA0\xA7\xA4\xA5\xAB\xA5\xAD\xA8\xA5="), std::string::npos);
}

// From verbosity 2 each value is prefixed with its ASN.1 string type number: 12 UTF8String, 19
// PrintableString, 30 BMPString.
TEST(CertReport, TypeBracketFromVerbosityTwo) {
    CertSpec spec;
    spec.subject = {{"2.5.4.3", "Name"}, {"2.5.4.6", "RU", V_ASN1_PRINTABLESTRING}, {"2.5.4.7", "Город", V_ASN1_BMPSTRING}};
    const std::string der = certMake(spec);
    struct Case {
        int verbose;
        bool bracket;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}}) {
        verbose = c.verbose;
        const std::string r = report(der);
        // The global is restored before the checks, so later tests run at verbosity 0 whatever
        // this one finds.
        verbose = 0;
        if (c.bracket) {
            EXPECT_NE(r.find("Общее имя=[12]Name\n  Страна=[19]RU\n  Город=[30]Город\n"), std::string::npos) << r;
        } else {
            EXPECT_NE(r.find("Общее имя=Name\n  Страна=RU\n  Город=Город\n"), std::string::npos) << r;
        }
    }
}

// With an empty issuer the section headers follow each other directly.
TEST(CertReport, EmptyIssuerZeroSerialAndRsaModulus) {
    CertSpec spec;
    spec.issuer.clear();
    spec.serialDec = "0";
    spec.rsaBits = 1024;
    PkeyPtr key;
    const std::string r = report(certMake(spec, &key));
    EXPECT_NE(r.find("\n#Issuer:\n#Subject:\n#Public key:"), std::string::npos) << r;
    // The 34 characters run through "hex:0", then a newline and the next '#'. A zero serial prints
    // as a single "0" in both bases, not as "00".
    EXPECT_EQ(r.substr(0, 34), "\n#Serial Number:\n  dec:0\n  hex:0\n#");

    BIGNUM* n = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n));
    char* nHex = BN_bn2hex(n);
    // 12 is the length of "#Public key:". For RSA the key line is the modulus as BN_bn2hex writes
    // it: 1024 bits are 256 hex digits plus the newline, so 257.
    const std::string keyLine = r.substr(r.find("#Public key:") + 12);
    EXPECT_EQ(keyLine, std::string(nHex) + "\n");
    EXPECT_EQ(keyLine.size(), 257u);
    OPENSSL_free(nHex);
    BN_free(n);
}

TEST(CertReport, UndecodableBytesGiveNothing) {
    CertSpec spec;
    const std::string der = certMake(spec);
    // The inputs are one byte short of a real certificate, plain text, and nothing at all.
    for (const std::string& bad : {der.substr(0, der.size() - 1), std::string("not a certificate"), std::string()}) {
        int count = 0;
        // certPrint reports the failure as -11 and leaves the count at 0. certReport still returns
        // 0 for the same bytes.
        EXPECT_EQ(certPrint(bytes(bad), static_cast<int>(bad.size()), nullptr, &count, "utf-8"), -11);
        EXPECT_EQ(count, 0);
        std::string r = "old";
        EXPECT_EQ(certReport(bytes(bad), static_cast<int>(bad.size()), "utf-8", &r), 0);
    }
}

// A serial number whose decimal text exceeds the bound of one piece: the writing pass
// appends exactly what the measuring pass counted, so the caller's array always holds it.
TEST(CertReport, WritingPassNeverExceedsTheMeasuredCount) {
    // A 3001-digit serial, far longer than one piece may be.
    CertSpec spec;
    spec.serialDec = "1" + std::string(3000, '7');
    const std::string der = certMake(spec);
    int count = 0;
    ASSERT_EQ(certPrint(bytes(der), static_cast<int>(der.size()), nullptr, &count, "utf-8"), 0);
    // The array holds `count` characters, the terminator and 64 guard bytes of 'G'. The guard loop
    // below proves nothing is written past the terminator.
    std::vector<char> out(static_cast<size_t>(count) + 1 + 64, 'G');
    // certPrint appends to the text already in the array, so it must start as an empty string.
    out[0] = '\0';
    int written = 0;
    ASSERT_EQ(certPrint(bytes(der), static_cast<int>(der.size()), out.data(), &written, "utf-8"), 0);
    EXPECT_EQ(written, count);
    EXPECT_EQ(strlen(out.data()), static_cast<size_t>(count));
    for (size_t i = static_cast<size_t>(count) + 1; i < out.size(); ++i) ASSERT_EQ(out[i], 'G');
    const std::string r(out.data());
    const std::string dec = r.substr(r.find("dec:") + 4, r.find('\n', r.find("dec:")) - r.find("dec:") - 4);
    // One piece holds REPORT_PIECE_MAX - 1 characters, and "\n  dec:" takes 7 of them, so the
    // decimal text is cut to REPORT_PIECE_MAX - 8 digits.
    EXPECT_EQ(dec.size(), static_cast<size_t>(REPORT_PIECE_MAX - 1 - 7));  // "\n  dec:" is in the piece
    EXPECT_EQ(dec, spec.serialDec.substr(0, dec.size()));
}

// sprinf_n appends the formatted text to `out` and adds its length to `counter`. A null `out` only
// counts, and a null counter only appends.
TEST(SprinfN, AppendsOrCountsOnePiece) {
    char out[64] = "ab";
    int counter = 5;
    // 5 + strlen("x-42") = 9, then 9 + strlen("four") = 13 below.
    sprinf_n(out, &counter, "%s-%d", "x", 42);
    EXPECT_STREQ(out, "abx-42");
    EXPECT_EQ(counter, 9);
    sprinf_n(nullptr, &counter, "%s", "four");
    EXPECT_EQ(counter, 13);
    EXPECT_STREQ(out, "abx-42");
    sprinf_n(out, nullptr, "!");
    EXPECT_STREQ(out, "abx-42!");

    // A 5000-character argument is cut to REPORT_PIECE_MAX - 1 characters, and writing adds
    // exactly what measuring counted. The zero-filled buffer starts empty, so the appended text is
    // the whole string.
    const std::string big(5000, 'z');
    int measured = 0;
    sprinf_n(nullptr, &measured, "%s", big.c_str());
    std::vector<char> buf(REPORT_PIECE_MAX + 16, '\0');
    int written = 0;
    sprinf_n(buf.data(), &written, "%s", big.c_str());
    EXPECT_EQ(measured, REPORT_PIECE_MAX - 1);
    EXPECT_EQ(written, measured);
    EXPECT_EQ(strlen(buf.data()), static_cast<size_t>(measured));
}

// The day is padded with a space ("Mar  5"), as ASN1_TIME_print writes it. Years from 2050 are
// stored as GeneralizedTime, and the text has the same form.
TEST(CertReport, TimeText) {
    ASN1_TIME* t = ASN1_TIME_new();
    ASN1_TIME_set_string(t, "20210305090307Z");
    EXPECT_EQ(convertASN1TIME(t), "Mar  5 09:03:07 2021 GMT");
    ASN1_TIME_set_string(t, "20511231235959Z");  // a GeneralizedTime
    EXPECT_EQ(convertASN1TIME(t), "Dec 31 23:59:59 2051 GMT");
    ASN1_TIME_free(t);
    log_reset();
    // Sends log lines to a buffer so log_buf_get can show what convertASN1TIME logged for a null
    // time.
    log_buf_init(0, 0);
    EXPECT_EQ(convertASN1TIME(nullptr), "");
    EXPECT_NE(std::string(log_buf_get()).find("ASN1_TIME_print failed or wrote no data."), std::string::npos);
    log_reset();
}

TEST(CertReport, PrintListLogsTheBannerAtLevelOne) {
    log_reset();
    log_buf_init(0, 0);
    // At verbosity 0 nothing is logged. At 1 the banner with the certificate number and the report
    // text are logged.
    certificatePrintList(0, "REPORT", 6, "utf-8");
    EXPECT_STREQ(log_buf_get(), "");
    verbose = 1;
    certificatePrintList(3, "REPORT", 6, "utf-8");
    EXPECT_NE(std::string(log_buf_get()).find("Certificate #3"), std::string::npos);
    EXPECT_NE(std::string(log_buf_get()).find("REPORT"), std::string::npos);
    log_reset();
}

using JsonPtr = std::unique_ptr<json_t, decltype(&json_decref)>;

// The array is released through json_decref when the JsonPtr goes. A decodable certificate must
// append exactly one object.
JsonPtr jsonOf(const std::string& der, const char* codePage = "utf-8") {
    JsonPtr arr(json_array(), json_decref);
    EXPECT_EQ(certPrintJson(bytes(der), static_cast<int>(der.size()), arr.get(), codePage), 0);
    EXPECT_EQ(json_array_size(arr.get()), 1u);
    return arr;
}

// json_string_value gives null for a missing member, so a missing member fails EXPECT_STREQ
// instead of crashing.
const char* member(json_t* o, const char* name) { return json_string_value(json_object_get(o, name)); }

TEST(CertJson, MembersOfTheCertificateObject) {
    for (bool bmp : {false, true}) {
        CertSpec spec;
        spec.subject = bmp ? asBmp(kCyrillic) : kCyrillic;
        const std::string der = certMake(spec);
        JsonPtr arr = jsonOf(der);
        json_t* c = json_array_get(arr.get(), 0);
        EXPECT_STREQ(member(c, "SerialNumber"), "258");
        EXPECT_STREQ(member(c, "SerialNumberHex"), "0102");
        EXPECT_STREQ(member(c, "NotBefore"), "Mar  5 09:03:07 2021 GMT");
        EXPECT_STREQ(member(c, "NotAfter"), "Mar  5 09:03:07 2031 GMT");
        EXPECT_STREQ(member(json_object_get(c, "Issuer"), "Общее имя"), "Test CA");
        json_t* subject = json_object_get(c, "Subject");
        EXPECT_EQ(json_object_size(subject), 4u);
        EXPECT_STREQ(member(subject, "Общее имя"), "Иванов Иван Иванович");
        EXPECT_STREQ(member(subject, "Подразделение"), "Отдел 2");  // the later entry wins
        EXPECT_STREQ(member(subject, "КПП"), "123456789");          // only what follows "="
        EXPECT_STREQ(member(subject, "2.5.4.5"), "12345");
        const std::string r = report(der);
        // The JSON "Public key" member must be the same text as the report's key line.
        EXPECT_EQ("\n#Public key:" + std::string(member(c, "Public key")) + "\n", r.substr(r.find("\n#Public key:")));
    }
}

// A 1.2.840.113549.1.9.2 value without "=" is kept whole, and a zero serial is "0" in both
// members.
TEST(CertJson, KppWithoutEqualsAndAZeroSerial) {
    CertSpec spec;
    spec.serialDec = "0";
    spec.subject = {{"1.2.840.113549.1.9.2", "987654321"}};
    JsonPtr arr = jsonOf(certMake(spec));
    json_t* c = json_array_get(arr.get(), 0);
    EXPECT_STREQ(member(json_object_get(c, "Subject"), "КПП"), "987654321");
    EXPECT_STREQ(member(c, "SerialNumber"), "0");
    EXPECT_STREQ(member(c, "SerialNumberHex"), "0");
}

TEST(CertJson, UndecodableBytesAppendNothing) {
    JsonPtr arr(json_array(), json_decref);
    const std::string bad = "nope";
    // On undecodable bytes certPrintJson returns -11 and appends no object.
    EXPECT_EQ(certPrintJson(bytes(bad), 4, arr.get(), "utf-8"), -11);
    EXPECT_EQ(json_array_size(arr.get()), 0u);
}

}  // namespace
