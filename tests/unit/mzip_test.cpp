#include "mzip/mzip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "mzip/deflated_source.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Entry names of an archive as `unzip -Z1` lists them, one per line.
std::string entries(const std::string& archive) { return shellOutput("unzip -Z1 '" + archive + "' 2>&1"); }
std::string entryData(const std::string& archive, const std::string& entry) {
    return shellOutput("unzip -p '" + archive + "' '" + entry + "'");
}

}  // namespace

TEST(Zip, OneEntryNamedAfterTheBaseName) {
    struct Case {
        std::string dir;   // directory the file lies in, relative to the scratch directory
        std::string file;  // the file's own name there
        std::string entry;
    } cases[] = {
        {"dir", "R1.xml.sig", "R1.xml.sig"},
        {".", "C:\\out\\R1.xml.sig", "R1.xml.sig"},  // a Windows path is one name on Linux
        {"a\\b", "c.sig", "c.sig"},
        {".", "plain.sig", "plain.sig"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        fs::create_directories(scratch.path / c.dir);
        std::string path = scratch / (c.dir + "/" + c.file);
        std::string data = "signature of " + c.file + "\r\n" + std::string(3000, 'x');
        writeFile(path, data);
        ASSERT_EQ(0, zipFile(path.c_str())) << path;
        EXPECT_EQ(c.entry + "\n", entries(path + ".zip")) << path;
        EXPECT_EQ(data, entryData(path + ".zip", c.entry)) << path;
        EXPECT_EQ(data, readFile(path)) << "the input is left to the caller";
    }
}

TEST(Zip, EmptyInputGivesOneEmptyEntry) {
    ScratchDir scratch;
    std::string path = scratch / "empty.sig";
    writeFile(path, "");
    ASSERT_EQ(0, zipFile(path.c_str()));
    EXPECT_EQ("empty.sig\n", entries(path + ".zip"));
    EXPECT_EQ("", entryData(path + ".zip", "empty.sig"));
}

TEST(Zip, PackingTwiceReplacesTheEntry) {
    ScratchDir scratch;
    std::string path = scratch / "R1.xml.sig";
    writeFile(path, "first");
    ASSERT_EQ(0, zipFile(path.c_str()));
    writeFile(path, "second");
    ASSERT_EQ(0, zipFile(path.c_str()));
    EXPECT_EQ("R1.xml.sig\n", entries(path + ".zip"));
    EXPECT_EQ("second", entryData(path + ".zip", "R1.xml.sig"));
}

TEST(Zip, Failures) {
    ScratchDir scratch;
    std::string missing = scratch / "missing.sig";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, zipFile(missing.c_str()));
    EXPECT_EQ("\r\nError: no found file " + missing + "\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(fs::exists(missing + ".zip"));

    std::string path = scratch / "R1.xml.sig";
    writeFile(path, "data");
    fs::create_directory(path + ".zip");
    writeFile(path + ".zip/kept", "x");
    EXPECT_EQ(-2, zipFile(path.c_str())) << "a directory in the way";
    EXPECT_EQ("x", readFile(path + ".zip/kept")) << "left unchanged";
    EXPECT_EQ(2, std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()))
        << "no temporary file is left";
}

TEST(Zip, AnExistingFileIsReplacedByANewArchive) {
    ScratchDir scratch;
    std::string path = scratch / "R1.xml.sig";
    writeFile(path, "signature");
    // A planted archive with another entry, and a file that is no archive at all.
    writeFile(scratch / "other.txt", "planted");
    shellOutput("cd '" + scratch.path.string() + "' && zip -q R1.xml.sig.zip other.txt");
    ASSERT_EQ("other.txt\n", entries(path + ".zip"));
    ASSERT_EQ(0, zipFile(path.c_str()));
    EXPECT_EQ("R1.xml.sig\n", entries(path + ".zip")) << "exactly the one entry";
    writeFile(path + ".zip", "not an archive");
    ASSERT_EQ(0, zipFile(path.c_str()));
    EXPECT_EQ("signature", entryData(path + ".zip", "R1.xml.sig"));
}

// The entry name keeps the name's bytes; only a UTF-8 name beyond ASCII is flagged as UTF-8
// (general purpose bit 11), in the local header and in the central directory alike.
TEST(Zip, EntryNameBytesAreKeptAndFlaggedAsUtf8OnlyWhenValid) {
    struct Case {
        std::string name;
        bool flagged;
    } cases[] = {
        {"\xD0\xA1\xD1\x87\xD1\x91\xD1\x82.xml.sig", true},  // "Счёт" in UTF-8
        {"\xD1\xF7\xB8\xF2.xml.sig", false},                  // "Счёт" in CP1251
        {"caf\xE9.xml.sig", false},                           // Latin-1
        {"R1.xml.sig", false},                                // ASCII reads the same in every code page
    };
    const auto u16 = [](const std::string& s, size_t at) {
        return unsigned(static_cast<unsigned char>(s[at])) | unsigned(static_cast<unsigned char>(s[at + 1])) << 8;
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        const std::string path = scratch / c.name;
        writeFile(path, "signature");
        ASSERT_EQ(0, zipFile(path.c_str())) << c.name;
        const std::string zip = readFile(path + ".zip");
        ASSERT_GT(zip.size(), 30u);
        ASSERT_EQ(0, zip.compare(0, 4, "PK\x03\x04"));
        EXPECT_EQ(c.flagged, (u16(zip, 6) & 0x800) != 0) << c.name;
        ASSERT_EQ(c.name.size(), u16(zip, 26));
        EXPECT_EQ(c.name, zip.substr(30, c.name.size()));
        const size_t central = zip.find("PK\x01\x02");
        ASSERT_NE(std::string::npos, central);
        EXPECT_EQ(c.flagged, (u16(zip, central + 8) & 0x800) != 0) << c.name;
        EXPECT_EQ(c.name, zip.substr(central + 46, u16(zip, central + 28)));
    }
}

// Large inputs are deflated in chunks of a few MiB on several threads; the pieces make one
// deflate stream whatever the length against the chunk size, with the whole input's CRC-32
// (unzip -t checks it) and a size that shows the pieces were compressed.
TEST(Zip, ChunkedDeflateReadsBackWhole) {
    const size_t mib = size_t(1) << 20;
    std::string text;  // armoured-Base64-like lines, varying
    for (unsigned i = 0; text.size() < 10 * mib; ++i)
        text += "MIIG" + std::to_string(i * 2654435761u) + std::string(60, char('A' + i % 26)) + "\r\n";
    for (size_t size : {4 * mib - 1, 4 * mib, 4 * mib + 1, 9 * mib + 12345}) {
        SCOPED_TRACE(size);
        ScratchDir scratch;
        const std::string path = scratch / "big.sig";
        const std::string data = text.substr(0, size);
        writeFile(path, data);
        ASSERT_EQ(0, zipFile(path.c_str()));
        EXPECT_NE(std::string::npos, shellOutput("unzip -t '" + path + ".zip' 2>&1").find("No errors detected"));
        EXPECT_TRUE(entryData(path + ".zip", "big.sig") == data);
        EXPECT_LT(fs::file_size(path + ".zip"), size / 4);
    }
}

// A file that ends before the size it had when the archive began is no archive of it.
TEST(Zip, AnInputThatShrinksGivesNoArchive) {
    ScratchDir scratch;
    const std::string path = scratch / "big.sig", archivePath = path + ".zip";
    writeFile(path, std::string(6 << 20, 'x'));
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(nullptr, archive);
    zip_source_t* source = deflatedFileSource(archive, path.c_str(), 6);
    ASSERT_NE(nullptr, source);
    ASSERT_GE(zip_file_add(archive, "big.sig", source, 0), 0);
    fs::resize_file(path, 5 << 20);
    EXPECT_LT(zip_close(archive), 0);
    zip_discard(archive);
    EXPECT_FALSE(fs::exists(archivePath));
}
