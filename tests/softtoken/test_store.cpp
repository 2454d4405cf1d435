// The store's own rules, called directly: key pairs that dead writers left half-made, stale
// temporaries, and the files it refuses to read.
#include "softtoken_test.h"

#include "platform/platform.h"
#include "store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using softtoken::Attrs;

// The number of a process that has ended.
unsigned long deadPid() {
  // The child exits at once and waitpid reaps it, so the returned number names a process that has
  // already ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<unsigned long>(child);
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> found;
  platformDirList(dir.c_str(), &found);
  return found;
}

softtoken::Bytes text(const std::string& s) { return softtoken::Bytes(s.begin(), s.end()); }

// Builds the attributes of one half of a pair; the pending mark holds the writer's pid and the
// partner handle in decimal, so pid 4321 and partner 0x100 give "4321:256".
Attrs key(CK_OBJECT_CLASS cls, unsigned long pid, CK_OBJECT_HANDLE partner, bool pending) {
  Attrs a;
  softtoken::Bytes c(sizeof cls);
  // CKA_CLASS is stored as the raw bytes of a CK_OBJECT_CLASS value.
  std::memcpy(c.data(), &cls, sizeof cls);
  a[CKA_CLASS] = c;
  a[CKA_ID] = text("K");
  if (pending) a[softtoken::ATTR_PAIR_PENDING] = text(std::to_string(pid) + ":" + std::to_string(partner));
  return a;
}

class StoreTest : public sttest::TokenTest {
 public:
  std::string store;
  void SetUp() override {
    TokenTest::SetUp();
    store = dir + "/store";
    // Each test starts with an empty objects folder inside its own store.
    ASSERT_TRUE(softtoken::makeDirs(softtoken::objectsDir(store)));
  }
};

TEST_F(StoreTest, HalfMadePairsOfDeadWritersGoAndFinishedOnesStay) {
  // The parent of the test process is still running while the test runs, so its pid stands for a
  // writer at work.
  const unsigned long dead = deadPid(), live = static_cast<unsigned long>(getppid());
  struct Case {
    const char* what;
    unsigned long pid;
    bool pubStored, pubPending, privStored, privPending;
    size_t loaded;  // objects seen
    size_t files;   // object files left
  };
  // A pair is kept only when its public half is no longer pending; the halves of a live writer are
  // hidden, but their files stay.
  const Case cases[] = {
      {"killed after the public key", dead, true, true, false, false, 0, 0},
      {"killed after both halves", dead, true, true, true, true, 0, 0},
      {"killed after the pair was made", dead, true, false, true, true, 2, 2},
      {"private key whose partner is gone", dead, false, false, true, true, 0, 0},
      {"a writer still at work", live, true, true, true, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the objects folder so each case starts from nothing.
    for (const std::string& name : names(softtoken::objectsDir(store)))
      std::remove((softtoken::objectsDir(store) + "/" + name).c_str());
    CK_OBJECT_HANDLE pub = 0x100;  // a handle no object has unless the public key is stored
    // The public key is stored with no partner.
    if (c.pubStored) pub = softtoken::storeNewObject(store, key(CKO_PUBLIC_KEY, c.pid, 0, c.pubPending), 0);
    if (c.privStored) {
      ASSERT_NE(0u, softtoken::storeNewObject(store, key(CKO_PRIVATE_KEY, c.pid, pub, c.privPending), pub));
    }
    auto objects = softtoken::loadObjects(store);
    EXPECT_EQ(c.loaded, objects.size());
    // Loaded objects never carry the pending mark, whether the pair was finished or not.
    for (const auto& [h, a] : objects) EXPECT_EQ(0u, a.count(softtoken::ATTR_PAIR_PENDING));
    size_t files = 0;
    for (const std::string& name : names(softtoken::objectsDir(store)))
      files += name.size() == 12 && name.compare(8, 4, ".obj") == 0;
    EXPECT_EQ(c.files, files);
  }
}

TEST_F(StoreTest, APairIsStoredWhole) {
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_TRUE(softtoken::storeNewPair(store, key(CKO_PUBLIC_KEY, 0, 0, false), key(CKO_PRIVATE_KEY, 0, 0, false), 0,
                                      pub, priv));
  // The public key gets the lower handle.
  EXPECT_LT(pub, priv);
  auto objects = softtoken::loadObjects(store);
  ASSERT_EQ(2u, objects.size());
  for (const auto& [h, a] : objects) EXPECT_EQ(0u, a.count(softtoken::ATTR_PAIR_PENDING));
  const std::string stamp = softtoken::storeGeneration(store);
  EXPECT_FALSE(stamp.empty());
  softtoken::removeObject(store, pub);
  EXPECT_NE(stamp, softtoken::storeGeneration(store)) << "every change gives a new stamp";
}

TEST_F(StoreTest, TemporariesOfEndedProcessesGo) {
  const std::string objects = softtoken::objectsDir(store);
  const unsigned long dead = deadPid(), live = static_cast<unsigned long>(getppid());
  // (name, removed)
  const std::pair<std::string, bool> cases[] = {
      {".tmp-" + std::to_string(dead) + "-aB3xYz", true},
      {".tmp-aB3xYz", true},  // made by earlier versions, which named no process
      {".tmp-" + std::to_string(live) + "-aB3xYz", false},
      {"tmp-" + std::to_string(dead) + "-aB3xYz", false},
  };
  for (const auto& [name, removed] : cases) {
    // The same names go into both folders, since loading cleans both.
    sttest::writeBytes(objects + "/" + name, {1});
    sttest::writeBytes(store + "/" + name, {1});
  }
  // Removing temporaries is a side effect of loading; the loaded objects are not looked at.
  softtoken::loadObjects(store);
  for (const auto& [name, removed] : cases)
    for (const std::string& folder : {objects, store})
      EXPECT_EQ(!removed, access((folder + "/" + name).c_str(), F_OK) == 0) << folder << "/" << name;
}

TEST_F(StoreTest, OnlyBoundedRegularFilesAreRead) {
  const std::string fifo = dir + "/fifo", big = dir + "/big", small = dir + "/small";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  { std::ofstream(big).close(); }
  // truncate makes the file one byte over the limit without writing its data.
  ASSERT_EQ(0, truncate(big.c_str(), softtoken::STORE_FILE_MAX + 1));
  sttest::writeBytes(small, {1, 2, 3});
  softtoken::Bytes data;
  EXPECT_FALSE(softtoken::readFile(fifo, data));
  // /dev/zero is not a regular file and has no end, so it is refused like the FIFO.
  EXPECT_FALSE(softtoken::readFile("/dev/zero", data));
  EXPECT_FALSE(softtoken::readFile(big, data));
  // A regular file under the limit is read whole.
  EXPECT_TRUE(softtoken::readFile(small, data));
  EXPECT_EQ(3u, data.size());
}

} // namespace

namespace {

TEST_F(StoreTest, AConfigurationThatIsNoRegularFileFailsTheStartAtOnce) {
  const std::string fifo = dir + "/conf.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string& conf : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(conf);
    std::string out;
    // A FIFO without a writer would hold the open, /dev/zero the read, for ever.
    EXPECT_EQ(0, sttest::run("timeout 20 env SOFTTOKEN_CONF=" + sttest::quote(conf) + " " +
                         sttest::quote(sttest::envPath("TAVRIN_BIN")) + " -lj -lib " +
                         sttest::quote(sttest::envPath("SOFTTOKEN_LIB")),
                     &out));
    // The failure is reported on the output instead of being waited out.
    EXPECT_NE(std::string::npos, out.find("softtoken: cannot read")) << out;
  }
}

} // namespace
