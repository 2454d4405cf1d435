// The POSIX side of the platform layer: dlopen, termios, poll, nanosleep, clock_gettime,
// iconv, open/rename/flock.
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

static_assert(sizeof(termios) <= 64, "ConsoleRawMode keeps the terminal settings in 64 bytes");

void platformStartup(int*, char***) {}

namespace {

std::string lastLoadError;

// The vendor's Windows name "jcPKCS11-2.dll" stands for "libjcPKCS11-2.so" here;
// a directory part stays in front.
std::string soNameForDll(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, base) + "lib" + name.substr(base, name.size() - base - 4) + ".so";
}

bool endsWithDll(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0;
}

}  // namespace

namespace {

// A name with a directory part is opened by the loader as it is: only a regular file (a link
// to one will do) may go there, since opening a pipe or a device would wait for ever. A bare
// name is searched for among the system's libraries.
bool loadableFile(const std::string& name) {
    if (name.find('/') == std::string::npos) return true;
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void* loadFile(const std::string& name) {
    if (!loadableFile(name)) {
        errno = 0;
        return nullptr;
    }
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

ModuleHandle platformModuleLoad(const char* name) {
    // dlopen(NULL) would hand back the program itself.
    if (!name || !*name) {
        lastLoadError = "no module name";
        return nullptr;
    }
    void* module = loadFile(name);
    if (module) return module;
    const char* error = loadableFile(name) ? dlerror() : "not a regular file";
    lastLoadError = error ? error : "unknown loader error";
    if (endsWithDll(name)) {
        module = loadFile(soNameForDll(name));
        dlerror();  // the first error explains the name the user gave; keep that one
    }
    return module;
}

const char* platformModuleError() { return lastLoadError.c_str(); }

void* platformModuleSymbol(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

void platformModuleUnload(ModuleHandle module) {
    if (module) dlclose(module);
}

namespace {

// The settings to put back when a signal ends the process while the terminal is raw,
// so that Ctrl-C at the PIN prompt does not leave the shell without echo.
termios rawSaved;
volatile sig_atomic_t rawActive = 0;
const int rawSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction rawOldActions[sizeof(rawSignals) / sizeof(rawSignals[0])];

void restoreAndReraise(int sig) {
    if (rawActive) tcsetattr(STDIN_FILENO, TCSANOW, &rawSaved);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

ConsoleRawMode::ConsoleRawMode() {
    termios saved{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::memcpy(saved_, &saved, sizeof saved);
    rawSaved = saved;
    rawActive = 1;
    struct sigaction action{};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(rawSignals) / sizeof(rawSignals[0]); ++i)
        sigaction(rawSignals[i], &action, &rawOldActions[i]);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        rawActive = 0;
        for (size_t i = 0; i < sizeof(rawSignals) / sizeof(rawSignals[0]); ++i)
            sigaction(rawSignals[i], &rawOldActions[i], nullptr);
        return;
    }
    active_ = true;
}

ConsoleRawMode::~ConsoleRawMode() {
    if (!active_) return;
    termios saved{};
    std::memcpy(&saved, saved_, sizeof saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    rawActive = 0;
    for (size_t i = 0; i < sizeof(rawSignals) / sizeof(rawSignals[0]); ++i)
        sigaction(rawSignals[i], &rawOldActions[i], nullptr);
}

int platformKeyWaiting() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int n;
    do n = poll(&fd, 1, 0);
    while (n < 0 && errno == EINTR);
    // A hang-up or error counts as waiting: the read then reports the closed input at once.
    return n > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

int platformReadKey() {
    unsigned char c = 0;
    ssize_t n;
    do n = read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return KEY_CLOSED;
    // Terminals send DEL for the Backspace key; the prompt knows Backspace as 8,
    // as the Windows console reports it.
    return c == 127 ? 8 : c;
}

void platformSleepMs(unsigned milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint32_t platformTickMs() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // wraps like the Windows tick count
}

bool platformCharsetKnown(const char* name) {
    if (!name) return false;
    iconv_t to = iconv_open(name, "utf-8");
    if (to == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(to);
    iconv_t from = iconv_open("utf-8", name);
    if (from == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(from);
    return true;
}

int platformConvert(const char* src, size_t length, const char* fromCode, char* dst, size_t dstSize,
                    const char* toCode) {
    if (dstSize == 0) return -3;
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -3;
    char* in = const_cast<char*>(src);
    size_t inLeft = length;
    char* out = dst;
    size_t outLeft = dstSize - 1;  // one byte stays for the terminator
    // Stops at an invalid or incomplete sequence or a full buffer; what was converted stays.
    iconv(cd, &in, &inLeft, &out, &outLeft);
    *out = '\0';
    iconv_close(cd);
    return 0;
}

int platformFileKind(const char* path) {
    struct stat st;
    if (path && lstat(path, &st) == 0) return S_ISREG(st.st_mode) ? FILE_KIND_REGULAR : FILE_KIND_OTHER;
    return path && errno == ENOENT ? FILE_KIND_NONE : FILE_KIND_OTHER;
}

FILE* platformFileCreateNew(const char* path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    int fd;
    do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        close(fd);
        unlink(path);
        errno = saved;
    }
    return file;
}

int platformRenameOverRegular(const char* from, const char* to) {
    if (!from || !to) return RENAME_FAILED;
    // What is at the destination is examined first; between the look and the rename only a
    // process that may change the directory anyway could put something else there.
    if (platformFileKind(to) == FILE_KIND_OTHER) return RENAME_NOT_REGULAR;
    return rename(from, to) == 0 ? RENAME_DONE : RENAME_FAILED;
}

// A name is the bytes it is: every byte but "/" and NUL may stand in one.
std::string platformNameFromText(const std::string& text) { return text; }

int platformFileRemove(const char* path) { return path && remove(path) == 0 ? 0 : -1; }

FILE* platformFileOpenRegular(const char* path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    int fd;
    do fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // Reads of a regular file do not wait anyway; the flag only kept the open from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

unsigned long platformProcessId() { return static_cast<unsigned long>(getpid()); }

namespace {

// The lock file: one per key in the shared temporary directory, readable by everyone so that
// runs under other accounts can take the same lock (a lock needs only a read descriptor).
int lockFileOpen(const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // An existing file is opened without O_CREAT: a sticky directory may refuse O_CREAT on a
        // file another account owns.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) fchmod(fd, 0644);  // readable by others whatever the creator's umask
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

PlatformLock platformLockAcquire(const char* key, unsigned waitMs) {
    std::string name = "/tmp/tavrin-";
    for (const char* p = key ? key : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        name += (isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    }
    name += ".lock";
    const int fd = lockFileOpen(name);
    if (fd < 0) return PLATFORM_NO_LOCK;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return PLATFORM_NO_LOCK;
    }
    const unsigned stepMs = 20;
    for (unsigned waited = 0;; waited += stepMs) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs) break;
        platformSleepMs(stepMs);
    }
    close(fd);
    return PLATFORM_NO_LOCK;
}

void platformLockRelease(PlatformLock lock) {
    if (lock == PLATFORM_NO_LOCK) return;
    flock(static_cast<int>(lock), LOCK_UN);
    close(static_cast<int>(lock));
}

// The soft token's stores: mkstemp, fsync, link.

bool platformIsPathSeparator(char c) { return c == '/'; }

bool platformPathIsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool platformPathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool platformDirMake(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> platformDirList(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir) return names;
    while (dirent* e = readdir(dir.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

std::string platformTempFileWrite(const std::string& dir, const std::vector<unsigned char>& data) {
    std::string tmpl = dir + "/.tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return "";
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == data.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(name.data());
        return "";
    }
    return name.data();
}

bool platformFilePlaceNew(const std::string& from, const std::string& to, bool* taken) {
    *taken = false;
    // link() never replaces an existing file.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    *taken = errno == EEXIST;
    return false;
}

void platformEnginesBesideModule() {}

