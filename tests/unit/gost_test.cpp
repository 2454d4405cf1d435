/*
 * Tests encryption of a file to one recipient's certificate with the GOST engine. The output is
 * DER, written next to the input as its name plus ".enc". Each result is checked by decrypting it
 * with the openssl command line and the recipient's key from TEST_PKI_DIR, and the directory is
 * checked for leftover temporary files. On failure a distinct negative code is returned, and no
 * output file may be made.
 */
#include "gost/gost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "logger/logger.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// With TEST_PKI_DIR unset, the path becomes "/name".
std::string pki(const std::string& name) {
    const char* dir = getenv("TEST_PKI_DIR");
    return std::string(dir ? dir : "") + "/" + name;
}

// The file's bytes as the recipient gets them back: openssl with the GOST engine and the
// recipient's private key.
std::string decrypt(const std::string& enc) {
    // openssl's messages are discarded, so a failed decryption shows up only as output that
    // differs from the expected bytes.
    return shellOutput("openssl smime -decrypt -engine gost -inform DER -binary -in '" + enc + "' -inkey '" +
                       pki("recipient.key") + "' -recip '" + pki("recipient.pem") + "' 2>/dev/null");
}

// The names in a directory, sorted, separated by spaces.
std::string dirListing(const fs::path& dir) {
    // The set sorts the names, so the listing does not depend on directory order.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace

TEST(GostEncrypt, RecipientDecryptsTheExactBytes) {
    ScratchDir dir;
    std::string in = dir / "R1.xml.sig.zip";
    // The length is given explicitly, so the text is kept past its zero byte: 20 bytes in all.
    std::string data("PK\x03\x04 binary\r\n\x00\xff tail", 20);
    data += std::string(70000, 'z');  // more than one buffer of the copy loop
    writeFile(in, data);
    testing::internal::CaptureStdout();
    int rc = gostEncryptFileByCert(in.c_str(), pki("recipient.pem").c_str());
    // The only text printed at verbosity 0.
    EXPECT_EQ("\r\nEncrypt by gost: OK", testing::internal::GetCapturedStdout());
    ASSERT_EQ(0, rc);
    std::string enc = readFile(in + ".enc");
    ASSERT_FALSE(enc.empty());
    EXPECT_EQ('\x30', enc[0]) << "DER, a SEQUENCE";
    EXPECT_EQ(data, decrypt(in + ".enc"));
    EXPECT_EQ("R1.xml.sig.zip R1.xml.sig.zip.enc", dirListing(dir.path)) << "no temporary file is left";
    // Twice in one run: the engine is reached again.
    ASSERT_EQ(0, gostEncryptFileByCert(in.c_str(), pki("recipient.pem").c_str()));
    EXPECT_EQ(data, decrypt(in + ".enc"));
}

TEST(GostEncrypt, OutputNameAsLongAsADirectoryEntryAllows) {
    ScratchDir dir;
    // 251 + 4 = 255 bytes, the longest name a directory entry allows, so no temporary name longer
    // than the final one may be used.
    const std::string name(251, 'n');  // with ".enc" the 255 bytes of a directory entry
    std::string in = dir / name;
    writeFile(in, "data");
    testing::internal::CaptureStdout();
    int rc = gostEncryptFileByCert(in.c_str(), pki("recipient.pem").c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc);
    EXPECT_EQ("data", decrypt(in + ".enc"));
    EXPECT_EQ(name + " " + name + ".enc", dirListing(dir.path)) << "no temporary file is left";
}

TEST(GostEncrypt, VerbosePrintsTheRecipientKey) {
    ScratchDir dir;
    std::string in = dir / "f";
    writeFile(in, "x");
    int saved = verbose;
    // Saved and restored, so the global does not leak into later tests.
    verbose = 1;
    testing::internal::CaptureStdout();
    int rc = gostEncryptFileByCert(in.c_str(), pki("recipient.pem").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    verbose = saved;
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0u, out.find("\r\nPublic Key: 04 40 "));  // OCTET STRING of a 64-byte key
    // Everything after the prefix may only be hex digits, spaces, colons, line ends and the
    // letters of the two fixed texts.
    EXPECT_EQ(std::string::npos, out.find_first_not_of("\r\nPublic Key0123456789ABCDEF :EncryptbygostOK"));
}

TEST(GostEncrypt, FailuresLeaveNoOutput) {
    ScratchDir dir;
    std::string in = dir / "in";
    writeFile(in, "data");
    std::string pem = readFile(pki("recipient.pem"));
    // A leading newline, a UTF-8 byte order mark, a cut-off header and a body that is not base64
    // must all be refused.
    writeFile(dir / "blank.pem", "\n" + pem);
    writeFile(dir / "bom.pem", "\xEF\xBB\xBF" + pem);
    writeFile(dir / "short.pem", "-----BEGIN CERT");
    writeFile(dir / "garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    fs::create_directory(dir / "blocked");
    writeFile(dir / "blocked/in", "data");
    // The input is fine, but the output cannot be created, and the directory must survive
    // untouched.
    fs::create_directory(dir / "blocked/in.enc");  // the output name is taken by a directory
    struct Case {
        std::string in;
        std::string cert;
        int rc;
    } cases[] = {
        {dir / "missing", pki("recipient.pem"), -36},
        {in, dir / "missing.pem", -48},
        {in, pki("recipient.der"), -60},
        {in, dir / "blank.pem", -60},
        {in, dir / "bom.pem", -60},
        {in, dir / "short.pem", -60},
        {in, dir / "garbage.pem", -61},
        {dir / "blocked/in", pki("recipient.pem"), -142},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        int rc = gostEncryptFileByCert(c.in.c_str(), c.cert.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.rc, rc) << c.in << " " << c.cert;
        // `in` is the same file for most cases, so this checks that none of them left an output
        // next to it.
        EXPECT_FALSE(fs::exists(in + ".enc"));
    }
    EXPECT_EQ("in in.enc", dirListing(dir.path / "blocked")) << "no temporary file is left";
    EXPECT_TRUE(fs::is_directory(dir / "blocked/in.enc"));
    // A null input path is refused with its own code.
    EXPECT_EQ(-41, gostEncryptFileByCert(nullptr, pki("recipient.pem").c_str()));
}
