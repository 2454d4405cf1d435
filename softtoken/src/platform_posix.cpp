// The soft token on POSIX systems: mkstemp, fsync, rename and link.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace softtoken {

// Implements the platform primitives with POSIX calls. Paths use only '/', and directories are
// created with mode 0700. A new file is written under a unique mkstemp name, flushed with fsync,
// and then linked to its final name. That link never replaces an existing target, and an EEXIST
// failure is reported through *taken.
bool isPathSeparator(char c) { return c == '/'; }

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool makeDir(const std::string& path) {
  // mkdir fails with EEXIST for any existing entry, so stat must confirm it is a directory; a
  // regular file of that name gives false.
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (!dir) return names;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

std::string writeTempFile(const std::string& dir, const std::vector<unsigned char>& data) {
  // The writer's process number in the name: a store opened later removes what a dead one left.
  std::string tmpl = dir + "/.tmp-" + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkstemp replaces the XXXXXX in place and creates the file exclusively, so it needs this
  // writable, null-terminated copy of the template.
  int fd = mkstemp(name.data());
  if (fd < 0) return "";
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write makes no progress, so it ends the loop like an error, and the size check
    // below then fails.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size() && fsync(fd) == 0;
  // close runs even after a failed write or fsync, and a close error also fails the whole write.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(name.data());
    return "";
  }
  return name.data();
}

bool placeNewFile(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  // link() never replaces an existing file.
  if (link(from.c_str(), to.c_str()) == 0) {
    // After link the data has two names; removing the temporary one leaves only the final name.
    unlink(from.c_str());
    return true;
  }
  *taken = errno == EEXIST;
  return false;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

void prepareEngineSearch() {}

} // namespace softtoken
