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
#include <sys/syscall.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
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

bool platformDirList(const char* dir, std::vector<std::string>* names) {
    names->clear();
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir && *dir ? dir : "."), closedir);
    if (!d) return false;
    while (const dirent* e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    }
    return true;
}

unsigned long platformProcessId() { return static_cast<unsigned long>(getpid()); }

bool platformProcessExists(unsigned long pid) {
    if (pid == 0 || pid > 0x7FFFFFFFUL) return true;  // no process number: nothing can be said
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

namespace {

volatile PlatformSignalHandler interruptHandler = nullptr;
const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onInterrupt(int sig) {
    const int saved = errno;
    if (PlatformSignalHandler handler = interruptHandler) handler(sig == SIGALRM ? PLATFORM_SIGNAL_TIMER : sig);
    errno = saved;
}

}  // namespace

void platformInterruptHandlerSet(PlatformSignalHandler handler) {
    interruptHandler = handler;
    struct sigaction action{};
    action.sa_handler = handler ? onInterrupt : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The other stop requests wait while one is handled; interrupted calls go on.
    for (int sig : interruptSignals) sigaddset(&action.sa_mask, sig);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    for (int sig : interruptSignals) sigaction(sig, &action, nullptr);
    sigaction(SIGALRM, &action, nullptr);
}

void platformInterruptTimerSet(unsigned ms) {
    itimerval timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void platformExitBySignal(int sig) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // a signal whose default is not to end the process
}

namespace {

// One directory entry as the getdents64 call returns it.
struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

bool nameMatches(const char* name, const char* prefix, size_t prefixLength, size_t suffixLength) {
    return strncmp(name, prefix, prefixLength) == 0 && strlen(name) == prefixLength + suffixLength;
}

void removeIfRegular(int dirFd, const char* name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) unlinkat(dirFd, name, 0);
}

}  // namespace

void platformRemoveByPrefix(const char* dir, const char* prefix, size_t suffixLength) {
    // Plain system calls only: this runs in signal handlers.
    const int dirFd = open(dir && *dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    const size_t prefixLength = strlen(prefix);
    if (suffixLength == 0) {
        removeIfRegular(dirFd, prefix);
    } else {
        alignas(8) char buffer[4096];
        long n;
        while ((n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const LinuxDirent64* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                if (nameMatches(e->name, prefix, prefixLength, suffixLength)) removeIfRegular(dirFd, e->name);
                at += e->reclen;
            }
        }
    }
    close(dirFd);
}

namespace {

// A folder of this user's own that no one else can write into.
bool privateDir(const std::string& dir) {
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// The folder made (mode 0700) or found; a folder of the user's own that others may write
// into is closed to them first.
bool ownDirMade(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
    return privateDir(dir);
}

}  // namespace

std::string platformUserRuntimeDir() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && privateDir(runtime)) return std::string(runtime) + "/";
    // The shared temporary folder holds a folder per account; when another account took
    // that name first, the home folder serves.
    const std::string mine = "/tmp/tavrin-" + std::to_string(static_cast<unsigned long>(geteuid()));
    if (ownDirMade(mine)) return mine + "/";
    const char* home = getenv("HOME");
    if (home && home[0] == '/' && privateDir(home)) {
        const std::string inHome = std::string(home) + "/.tavrin";
        if (ownDirMade(inHome)) return inHome + "/";
    }
    return "";
}

namespace {

// The name of each lock held, removed when it is let go.
std::map<int, std::string> lockNames;

bool sameFile(int fd, const std::string& path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Takes the lock on `fd`, waiting up to `waitMs`; false when it stays taken.
bool lockWithin(int fd, unsigned waitMs) {
    const unsigned stepMs = 20;
    for (unsigned waited = 0;; waited += stepMs) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs) return false;
        platformSleepMs(stepMs);
    }
}

}  // namespace

PlatformLock platformLockAcquire(const char* key, unsigned waitMs) {
    const std::string dir = platformUserRuntimeDir();
    if (dir.empty()) return PLATFORM_NO_LOCK;
    std::string name = dir + "tavrin-";
    for (const char* p = key ? key : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        name += (isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    }
    name += ".lock";
    // A holder removes the file as it lets go: a lock taken on a file no longer under the name
    // is let go and taken again on the new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never through a link, never waiting on a pipe or device; only the user's own file.
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return PLATFORM_NO_LOCK;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || !lockWithin(fd, waitMs)) {
            close(fd);
            return PLATFORM_NO_LOCK;
        }
        if (sameFile(fd, name)) {
            lockNames[fd] = name;
            return fd;
        }
        close(fd);
    }
    return PLATFORM_NO_LOCK;
}

void platformLockRelease(PlatformLock lock) {
    if (lock == PLATFORM_NO_LOCK) return;
    const int fd = static_cast<int>(lock);
    // Removed while still held, so that no one takes the lock on a file that then goes.
    auto it = lockNames.find(fd);
    if (it != lockNames.end()) {
        if (sameFile(fd, it->second)) unlink(it->second.c_str());
        lockNames.erase(it);
    }
    flock(fd, LOCK_UN);
    close(fd);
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

std::string platformTempFileWrite(const std::string& dir, const std::vector<unsigned char>& data) {
    // The writer's process number in the name: a store opened later removes what a dead one left.
    std::string tmpl = dir + "/.tmp-" + std::to_string(getpid()) + "-XXXXXX";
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

