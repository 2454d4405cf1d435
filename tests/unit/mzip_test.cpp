#include "mzip/mzip.h"

#include <gtest/gtest.h>

#include <filesystem>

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
