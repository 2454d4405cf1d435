/*
 * Checks the Base64 encoder and decoder against OpenSSL's EVP_EncodeBlock. encode_base64 writes a
 * file of CR LF-ended lines made of whole four-character groups, between an optional header and
 * footer. It returns 0, or -1 if the file cannot be created, or -2 if a write fails.
 * Base64EncodeWithBegEndH gives one unbroken line instead. Base64Decode gets padded, unpadded,
 * line-broken and ragged text, and malformed text it must refuse.
 */
#include "b64/b64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "scratch_dir.h"

namespace {

// Each string carries its own CR LF, and the expected files hold them unchanged around the data,
// so the encoder adds no line break of its own after the header or before the footer.
const char* kBegin = "----- BEGIN PKCS7 SIGNED -----\r\n";
const char* kEnd = "----- END PKCS7 SIGNED -----\r\n";

// Reproducible data: byte i is i*37+11 cut to a char, so bytes(3) is 11, 48, 85. Separate calls
// with the same n give equal strings.
std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 37 + 11);
    return s;
}

// Base64 of `data` by OpenSSL's own encoder, no line breaks.
std::string reference(const std::string& data) {
    // Four characters per started group of three bytes, plus EVP_EncodeBlock's terminating zero:
    // 55 bytes need 4*19+1 = 77, and resizing to the returned 76 drops the zero.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    out.resize(n);
    return out;
}

std::string encodeFile(const std::string& data, int lineLen, const char* header, const char* footer) {
    ScratchDir dir;
    std::string path = dir / "out.b64";
    EXPECT_EQ(0, encode_base64(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()),
                               path.c_str(), lineLen, header, footer));
    return readFile(path);
}

}  // namespace

TEST(Base64, FileLayout) {
    // At 72 characters a line holds 18 groups, or 54 bytes. So 54 bytes fill one line, and 55
    // spill one padded group onto a second line. That is why the 55-byte case expects the 54-byte
    // encoding plus the 55-byte encoding from character 72 on. Empty data with no header gives an
    // empty file, not a bare CR LF.
    struct Case {
        std::string data;
        int lineLen;
        const char* header;
        const char* footer;
        std::string expected;
    } cases[] = {
        {"M", 72, nullptr, nullptr, "TQ==\r\n"},
        {"Ma", 72, nullptr, nullptr, "TWE=\r\n"},
        {"Man", 72, nullptr, nullptr, "TWFu\r\n"},
        {"", 72, kBegin, kEnd, std::string(kBegin) + kEnd},
        {"", 72, nullptr, nullptr, ""},
        {bytes(54), 72, nullptr, nullptr, reference(bytes(54)) + "\r\n"},
        {bytes(55), 72, nullptr, nullptr,
         reference(bytes(54)) + "\r\n" + reference(bytes(55)).substr(72) + "\r\n"},
        {"Man!", 2, nullptr, nullptr, "TWFu\r\nIQ==\r\n"},
        {"ManMan", 10, nullptr, nullptr, "TWFuTWFu\r\n"},  // 10 / 4 = 2 groups per line
        {"Man", 72, kBegin, kEnd, std::string(kBegin) + "TWFu\r\n" + kEnd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, encodeFile(c.data, c.lineLen, c.header, c.footer))
            << "data length " << c.data.size() << ", line " << c.lineLen;
}

TEST(Base64, FileMatchesOpenSslForEveryLengthAndSlice) {
    // Lengths around a line, and one that spans the writer's internal slices.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(53), size_t(107), size_t(108), size_t(109),
                     size_t(3 << 20) + 7}) {
        std::string data = bytes(n);
        std::string file = encodeFile(data, 72, nullptr, nullptr);
        std::string joined, ref = reference(data);
        size_t pos = 0;
        // Every line must end in CR LF, and all but the last must hold exactly 72 characters; 109
        // bytes make 37 groups, giving lines of 72, 72 and 4. Empty input gives an empty file, so
        // the loop never runs and joined stays empty like the reference.
        while (pos < file.size()) {
            size_t end = file.find("\r\n", pos);
            ASSERT_NE(std::string::npos, end);
            ASSERT_LE(end - pos, 72u);
            if (end + 2 < file.size()) {
                ASSERT_EQ(72u, end - pos) << "only the last line is short";
            }
            joined += file.substr(pos, end - pos);
            pos = end + 2;
        }
        EXPECT_EQ(ref, joined) << "length " << n;
    }
}

TEST(Base64, FileCannotBeCreated) {
    ScratchDir dir;
    // The missing parent directories make the create fail; the message goes to standard output
    // without a newline, and the result is -1.
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, encode_base64(reinterpret_cast<const unsigned char*>("x"), 1,
                                (dir / "no/such/dir/f").c_str(), 72, nullptr, nullptr));
    EXPECT_EQ("Failed to create csr file.", testing::internal::GetCapturedStdout());
}

TEST(Base64, WriteFailureIsReported) {
    // /dev/full accepts the open and refuses every byte.
    std::string data = bytes(1000);
    EXPECT_EQ(-2, encode_base64(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()),
                                "/dev/full", 72, kBegin, kEnd));
}

TEST(Base64, OneLineText) {
    std::string out;
    // 100 bytes make 34 groups, 136 characters, with no line breaks; delimiters sit directly
    // before and after the text. A null pointer with length 0 gives an empty string, replacing the
    // earlier result in out.
    EXPECT_EQ(0, Base64EncodeWithBegEndH(reinterpret_cast<const unsigned char*>(bytes(100).data()), 100,
                                         nullptr, nullptr, &out));
    EXPECT_EQ(136u, out.size());
    EXPECT_EQ(reference(bytes(100)), out);
    EXPECT_EQ(0, Base64EncodeWithBegEndH(reinterpret_cast<const unsigned char*>("Man"), 3, "<", ">", &out));
    EXPECT_EQ("<TWFu>", out);
    EXPECT_EQ(0, Base64EncodeWithBegEndH(nullptr, 0, nullptr, nullptr, &out));
    EXPECT_EQ("", out);
}

TEST(Base64, Decode) {
    std::string der = bytes(300);
    std::string b64 = reference(der), pem, pemNoFinalLf;
    // 300 bytes give 400 characters, cut into six lines of 64 and one of 16, each ending in LF;
    // the second text drops the last LF.
    for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    pemNoFinalLf = pem.substr(0, pem.size() - 1);
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"TWFu\n", "Man"},
        {"TQ==\n", "M"},
        {"TWE=\n", "Ma"},
        {"", ""},
        {pem, der},
        {pemNoFinalLf, der},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out;
        int len = -1;
        EXPECT_EQ(0, Base64Decode(c.text.c_str(), &out, &len));
        ASSERT_EQ(int(c.expected.size()), len) << c.text;
        // On success out holds the decoded bytes followed by one zero byte, so its size is len +
        // 1.
        ASSERT_EQ(c.expected.size() + 1, out.size());
        EXPECT_EQ(c.expected, std::string(out.begin(), out.begin() + len));
        EXPECT_EQ(0, out[len]) << "a zero byte follows the data";
    }
}

TEST(Base64, DecodeAnyLayout) {
    // One line of any length, lines of any length, blanks and CR LF between them.
    const std::string der = bytes(3000);
    const std::string b64 = reference(der);
    std::string crlf76, ragged;
    for (size_t i = 0; i < b64.size(); i += 76) crlf76 += b64.substr(i, 76) + "\r\n";
    // Line lengths run 1, 4, 13, 40, 24, 73 and onward by n*3%97+1, and each line is followed by a
    // space, an LF and a tab.
    for (size_t i = 0, n = 1; i < b64.size(); i += n, n = n * 3 % 97 + 1) ragged += b64.substr(i, n) + " \n\t";
    for (const std::string& text : {b64, crlf76, ragged}) {
        std::vector<unsigned char> out;
        int len = -1;
        EXPECT_EQ(0, Base64Decode(text.c_str(), &out, &len));
        ASSERT_EQ(int(der.size()), len);
        EXPECT_EQ(der, std::string(out.begin(), out.begin() + len));
        EXPECT_EQ(0, out[len]);
    }
}

TEST(Base64, DecodeRefusesWhatIsNotBase64) {
    // Padding in the middle or beyond the last group, a lone last digit, stray characters.
    for (std::string text : {std::string("AAAAAAAA=="), std::string("AAAA==AAAA"), std::string("=="),
                             std::string("!!!!\n"), std::string(5001, 'A'), std::string(5000, 'A') + "==",
                             std::string("AAAA\nAAAA\nA="), std::string("TWFu,TWFu"), std::string("TQ===")}) {
        std::vector<unsigned char> out;
        int len = -1;
        // Refusal gives -1, len 0, and out holding only the zero byte. 5001 digits leave a lone
        // last digit, 5000 digits plus "==" put padding past the last full group, and "TQ===" has
        // three padding characters.
        EXPECT_EQ(-1, Base64Decode(text.c_str(), &out, &len)) << text.substr(0, 20);
        EXPECT_EQ(0, len);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(0, out[0]);
    }
    // Padding may be left out; a text of 5000 digits is 3750 bytes.
    std::vector<unsigned char> out;
    int len = -1;
    EXPECT_EQ(0, Base64Decode("TWE", &out, &len));
    EXPECT_EQ(std::string("Ma"), std::string(out.begin(), out.begin() + len));
    EXPECT_EQ(0, Base64Decode(std::string(5000, 'A').c_str(), &out, &len));
    EXPECT_EQ(3750, len);
}
