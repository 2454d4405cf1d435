// The file primitives and the lock of the platform layer: what each one refuses matters as
// much as what it does, on every system.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/pending_file.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// What may stand at a name, made in the scratch directory.
enum class Thing { nothing, file, link, dangling, directory, pipe };

// Builds the given kind of thing at name. A link points at a regular file "target" containing
// "target", a dangling link points at "nowhere", which is never made, and a pipe is a FIFO with
// mode 0600.
void make(const ScratchDir& dir, const std::string& name, Thing thing) {
    const std::string path = dir / name;
    switch (thing) {
    case Thing::nothing: break;
    case Thing::file: writeFile(path, "old"); break;
    case Thing::link: writeFile(dir / "target", "target"); fs::create_symlink(dir / "target", path); break;
    case Thing::dangling: fs::create_symlink(dir / "nowhere", path); break;
    case Thing::directory: fs::create_directory(path); break;
    case Thing::pipe: mkfifo(path.c_str(), 0600); break;
    }
}

}  // namespace

// Only an empty name or a regular file is replaced. platformFileKind does not follow links, so
// even a link to a regular file is FILE_KIND_OTHER. Every such case gives RENAME_NOT_REGULAR and
// leaves both names unchanged.
TEST(PlatformFiles, RenameReplacesOnlyARegularFileOrNothing) {
    struct Case {
        Thing there;
        int kind;
        int rename;
    } cases[] = {
        {Thing::nothing, FILE_KIND_NONE, RENAME_DONE},
        {Thing::file, FILE_KIND_REGULAR, RENAME_DONE},
        {Thing::link, FILE_KIND_OTHER, RENAME_NOT_REGULAR},
        {Thing::dangling, FILE_KIND_OTHER, RENAME_NOT_REGULAR},
        {Thing::directory, FILE_KIND_OTHER, RENAME_NOT_REGULAR},
        {Thing::pipe, FILE_KIND_OTHER, RENAME_NOT_REGULAR},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make(dir, "to", c.there);
        writeFile(dir / "from", "new");
        EXPECT_EQ(c.kind, platformFileKind((dir / "to").c_str())) << int(c.there);
        EXPECT_EQ(c.rename, platformRenameOverRegular((dir / "from").c_str(), (dir / "to").c_str())) << int(c.there);
        if (c.rename == RENAME_DONE) {
            EXPECT_EQ("new", readFile(dir / "to"));
        } else {
            EXPECT_EQ("new", readFile(dir / "from")) << "the source stays when refused";
            EXPECT_EQ(FILE_KIND_OTHER, platformFileKind((dir / "to").c_str()));
        }
        // The target must keep its content, so the rename never writes through the link.
        if (c.there == Thing::link) {
            EXPECT_EQ("target", readFile(dir / "target"));
        }
    }
}

// Anything already at the name fails with EEXIST. That includes a dangling link: creating the file
// must not follow it and make "nowhere".
TEST(PlatformFiles, CreateNewNeverOpensWhatExists) {
    for (Thing there : {Thing::file, Thing::link, Thing::dangling, Thing::directory, Thing::pipe}) {
        ScratchDir dir;
        make(dir, "new", there);
        errno = 0;
        EXPECT_EQ(nullptr, platformFileCreateNew((dir / "new").c_str())) << int(there);
        EXPECT_EQ(EEXIST, errno) << int(there);
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link's target is not created";
    }
    ScratchDir dir;
    FILE* f = platformFileCreateNew((dir / "new").c_str());
    ASSERT_NE(nullptr, f);
    fputs("data", f);
    fclose(f);
    EXPECT_EQ("data", readFile(dir / "new"));
}

// A regular file and a link to one open. A directory, a FIFO, a missing name and the /dev/null
// device are refused, and the FIFO is refused without waiting for a writer.
TEST(PlatformFiles, OpenRegularRefusesAtOnce) {
    ScratchDir dir;
    make(dir, "file", Thing::file);
    make(dir, "link", Thing::link);
    make(dir, "directory", Thing::directory);
    make(dir, "pipe", Thing::pipe);  // no writer: a blocking open would wait for ever
    for (const char* name : {"file", "link"}) {
        FILE* f = platformFileOpenRegular((dir / name).c_str());
        ASSERT_NE(nullptr, f) << name;
        fclose(f);
    }
    for (const char* name : {"directory", "pipe", "missing"})
        EXPECT_EQ(nullptr, platformFileOpenRegular((dir / name).c_str())) << name;
    EXPECT_EQ(nullptr, platformFileOpenRegular("/dev/null"));
}

// A pending file dropped without a commit removes itself at the end of its scope. A committed file
// appears at its name only on commit, and the count of 1 shows that no temporary file is left
// beside it.
TEST(PlatformFiles, PendingFileGoesUnlessCommitted) {
    ScratchDir dir;
    {
        PendingFile pending;
        ASSERT_EQ(0, pendingFileCreate(&pending, dir / "product"));
        fputs("half", pending.file);
    }
    EXPECT_TRUE(fs::is_empty(dir.path)) << "dropped: nothing left";
    PendingFile pending;
    ASSERT_EQ(0, pendingFileCreate(&pending, dir / "product"));
    fputs("whole", pending.file);
    EXPECT_FALSE(fs::exists(dir / "product")) << "not in place before it is whole";
    ASSERT_EQ(0, pendingFileCommit(&pending, dir / "product"));
    EXPECT_EQ("whole", readFile(dir / "product"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()));
}

TEST(PlatformLock, OneHolderAtATime) {
    // The key includes the process ID, so runs of this test in parallel do not contend for one
    // lock.
    const std::string key = "unit-test-" + std::to_string(getpid());
    PlatformLock first = platformLockAcquire(key.c_str(), 0);
    ASSERT_NE(PLATFORM_NO_LOCK, first);
    // While the first holder keeps the lock, a second acquire with a wait of 60 gives up and
    // returns PLATFORM_NO_LOCK.
    EXPECT_EQ(PLATFORM_NO_LOCK, platformLockAcquire(key.c_str(), 60)) << "held: the wait runs out";
    const std::string other = key + "-other";
    PlatformLock unrelated = platformLockAcquire(other.c_str(), 0);
    EXPECT_NE(PLATFORM_NO_LOCK, unrelated) << "another key is another lock";
    platformLockRelease(unrelated);
    platformLockRelease(first);
    PlatformLock again = platformLockAcquire(key.c_str(), 0);
    EXPECT_NE(PLATFORM_NO_LOCK, again);
    platformLockRelease(again);
    // Lock files stay by design (removing one would race with a waiting run); these are the test's.
    std::error_code ec;
    // The lock files lie at /tmp/tavrin-<key>.lock. The error_code overload keeps a missing file
    // from throwing.
    for (const std::string& k : {key, other}) fs::remove("/tmp/tavrin-" + k + ".lock", ec);
}
