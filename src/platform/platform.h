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

// The process number, for names that must differ between concurrent runs.
unsigned long platformProcessId();

// An advisory lock between processes, named by `key` (letters, digits, "-" and "_"; other
// characters are replaced). Waits up to `waitMs` milliseconds for a holder to let go.
// The lock is released by platformLockRelease or when the process ends.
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
// The names in a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> platformDirList(const std::string& path);
// Writes `data` to a fresh temporary file in `dir` and flushes it to disk; its path, or ""
// (no file left behind) on failure.
std::string platformTempFileWrite(const std::string& dir, const std::vector<unsigned char>& data);
// Gives `from` the new name `to` unless `to` exists (then *taken is true and `from` stays).
bool platformFilePlaceNew(const std::string& from, const std::string& to, bool* taken);

// Lets OpenSSL find its engines beside the module this code is linked into (Windows, where
// the folder fixed when OpenSSL was built is not on the machine); nothing elsewhere.
void platformEnginesBesideModule();
