// Everything that differs between operating systems: module loading, console keys,
// the sleep, the millisecond tick and character sets. A port to another system only
// touches this layer.
#pragma once
#include <cstddef>
#include <cstdint>

// Called first by main: standard streams in binary mode, and whatever else the system
// needs before the run (on Windows, OpenSSL finds its engines beside the program).
void platformStartup();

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
