// Everything that differs between operating systems: module loading, console keys,
// the sleep and the millisecond tick, character sets, file primitives and locks between
// processes. A port to another system only touches this layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The attribute that exports a function from a module (the soft token's entry points).
#if defined(_WIN32)
#define PLATFORM_EXPORT extern "C" __declspec(dllexport)
#else
#define PLATFORM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Called first by main: standard streams in binary mode, and whatever else the system
// needs before the run. On Windows the arguments are read again from the system as UTF-8
// (the C runtime's are in the ANSI code page, which loses every character it lacks), so
// texts and file names are UTF-8 there as on Linux (a lone surrogate, which a Windows file
// name may hold, kept as its own three bytes, so that such a file can be named too); and
// OpenSSL finds its engines beside the program.
void platformStartup(int* argc, char*** argv);

using ModuleHandle = void*;

// Loads a shared module by file name (the loader's search rules apply). On Linux a name
// ending in ".dll" that does not load is tried again as "lib" + its stem + ".so"
// (jcPKCS11-2.dll -> libjcPKCS11-2.so). Null when it cannot be loaded.
ModuleHandle platformModuleLoad(const char* name);
// Why the last platformModuleLoad failed (the loader's message for the name as given).
const char* platformModuleError();
void* platformModuleSymbol(ModuleHandle module, const char* name);
void platformModuleUnload(ModuleHandle module);

// Console keys without echo. While a ConsoleRawMode object lives, keys are read one at
// a time and not echoed (no effect when standard input is not a terminal).
struct ConsoleRawMode {
    ConsoleRawMode();
    ~ConsoleRawMode();
    ConsoleRawMode(const ConsoleRawMode&) = delete;
    ConsoleRawMode& operator=(const ConsoleRawMode&) = delete;
private:
    bool active_ = false;
    unsigned char saved_[64] = {};  // the terminal settings to restore
};

constexpr int KEY_NONE = -1;    // no key waiting
constexpr int KEY_CLOSED = -2;  // standard input is closed: no key will ever come

// 1 when a key is waiting (or input is closed, so that a read returns at once), else 0.
int platformKeyWaiting();
// Reads one key without echo, waiting for it: its code, or KEY_CLOSED.
int platformReadKey();

void platformSleepMs(unsigned milliseconds);

// Milliseconds since system start, 32 bits, wrapping.
uint32_t platformTickMs();

// True when the system can convert text to and from the character set `name`
// ("utf-8", "utf-16", "utf-16be", "cp866", "cp1251", ...).
bool platformCharsetKnown(const char* name);
// Converts `length` bytes at `src` from `fromCode` to `toCode` into `dst` (`dstSize` > 0
// bytes), always zero-terminated: as much as fits in whole characters, stopping at an invalid
// or incomplete input sequence or a character the target lacks. 0, or -3 when a set is unknown.
int platformConvert(const char* src, size_t length, const char* fromCode, char* dst, size_t dstSize,
                    const char* toCode);

// What stands under a name, the name itself examined (a symbolic link is FILE_KIND_OTHER,
// whatever it points to). A name that cannot be examined for another reason than its
// absence counts as FILE_KIND_OTHER.
enum PlatformFileKind : int { FILE_KIND_NONE = 0, FILE_KIND_REGULAR = 1, FILE_KIND_OTHER = 2 };
int platformFileKind(const char* path);

// Creates `path` as a new file open for binary writing. Fails (null, errno set) when anything
// exists under that name; a symbolic link there is never followed. Not inherited by programs
// the process starts.
FILE* platformFileCreateNew(const char* path);

// Renames `from` to `to`, replacing at `to` a regular file or nothing: a directory, device,
// pipe, symbolic link or other special file there is left as it is.
enum PlatformRename : int { RENAME_DONE = 0, RENAME_NOT_REGULAR = -1, RENAME_FAILED = -2 };
int platformRenameOverRegular(const char* from, const char* to);

// A file name read from a text (a -signlist line) as the program names files. On Linux the
// bytes as they are, whatever their character set. On Windows, where the program's names are
// UTF-8 (a lone surrogate of a system name kept as its three bytes), a text that is not in
// that form is read in the system's ANSI code page, as Notepad saves "ANSI" text.
std::string platformNameFromText(const std::string& text);

// Removes a file; 0 when it was removed.
int platformFileRemove(const char* path);

// Opens an input for binary reading only when it is a regular file (a symbolic link to one
// will do). The open itself never waits: a pipe without a writer or a device is refused at
// once. Null (errno set) when it cannot be opened or is not a regular file.
FILE* platformFileOpenRegular(const char* path);

// Reads a whole file into `data` only when it is a regular file (a symbolic link to one will
// do) of at most `maxBytes` bytes; the open never waits (a pipe or device is refused at once).
// 0; -1 when it cannot be opened or is not a regular file; -2 when it is larger; -3 read error.
int platformFileReadRegular(const char* path, size_t maxBytes, std::vector<unsigned char>* data);

// The names in a directory, without "." and ".."; false when it cannot be read.
bool platformDirList(const char* dir, std::vector<std::string>* names);

// The process number, for names that must differ between concurrent runs.
unsigned long platformProcessId();
// True while a process with this number exists (also one of another account); false only when
// the system says there is none.
bool platformProcessExists(unsigned long pid);

// Requests to stop the run: SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl-C,
// Ctrl-Break and close, given as SIGINT, SIGBREAK and SIGTERM). On POSIX `handler` runs as a
// signal handler and may do only async-signal-safe work (the calls marked so below); on
// Windows it runs on a thread of its own.
using PlatformSignalHandler = void (*)(int signal);
void platformInterruptHandlerSet(PlatformSignalHandler handler);
// The handler is called with PLATFORM_SIGNAL_TIMER once `ms` milliseconds have passed (0 cancels).
constexpr int PLATFORM_SIGNAL_TIMER = -1;
void platformInterruptTimerSet(unsigned ms);
// Ends the process at once as `signal` ends it by default (shells see 128 + the signal).
// Async-signal-safe.
[[noreturn]] void platformExitBySignal(int signal);
// Removes the files in `dir` ("" for the current directory) whose names are `prefix`
// followed by exactly `suffixLength` more characters (0: the name `prefix` itself). Only
// regular files go. Async-signal-safe; `dir` and `prefix` are zero-terminated.
void platformRemoveByPrefix(const char* dir, const char* prefix, size_t suffixLength);

// A folder that only this user (or the administrator) can write, for files that runs of the
// user share: $XDG_RUNTIME_DIR when it is such a folder, else a per-user folder made with
// mode 0700 and checked (on Windows the user's temporary folder). Its name ends with the
// separator; "" when none can be had.
std::string platformUserRuntimeDir();

// An advisory lock between the runs of one user, named by `key` (letters, digits, "-" and "_";
// other characters are replaced), kept in platformUserRuntimeDir(). Waits up to `waitMs`
// milliseconds for a holder to let go and on nothing else; a file in its place that is not
// the user's own regular file makes it fail at once. The lock is released by
// platformLockRelease or when the process ends; its file goes with the last holder.
using PlatformLock = intptr_t;
constexpr PlatformLock PLATFORM_NO_LOCK = -1;
PlatformLock platformLockAcquire(const char* key, unsigned waitMs);
void platformLockRelease(PlatformLock lock);

// Paths and directories, as the soft token keeps its stores.
bool platformIsPathSeparator(char c);
bool platformPathIsAbsolute(const std::string& path);
bool platformPathExists(const std::string& path);
// Creates the directory, or finds it there already.
bool platformDirMake(const std::string& path);
// Writes `data` to a fresh temporary file in `dir` and flushes it to disk; its path, or ""
// (no file left behind) on failure.
std::string platformTempFileWrite(const std::string& dir, const std::vector<unsigned char>& data);
// Gives `from` the new name `to` unless `to` exists (then *taken is true and `from` stays).
bool platformFilePlaceNew(const std::string& from, const std::string& to, bool* taken);

// Lets OpenSSL find its engines beside the module this code is linked into (Windows, where
// the folder fixed when OpenSSL was built is not on the machine); nothing elsewhere.
void platformEnginesBesideModule();
