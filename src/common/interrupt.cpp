// Stop requests. The handler runs as a signal handler: it only reads fixed buffers and calls
// the platform's async-signal-safe primitives.
#include "common/interrupt.h"

#include <csignal>
#include <cstring>

#include "common/pending_file.h"
#include "platform/platform.h"

namespace {

// How long a run with an open token may take to reach its close after a stop request: a
// signature or an archive under way ends meanwhile, a stuck device does not hold the exit.
constexpr unsigned GRACE_MS = 1500;
// libzip writes an archive NAME as NAME.XXXXXX and renames it at the end.
constexpr size_t LIBZIP_SUFFIX = 6;

struct Tracked {
    volatile sig_atomic_t used = 0;
    char dir[4096] = {};
    char name[256] = {};      // the temporary file's own name
    char zipPrefix[258] = {};  // its name and "." (libzip's temporaries of it)
};

Tracked tracked[16];
volatile sig_atomic_t requested = 0;
volatile sig_atomic_t tokenOpen = 0;

void removeTracked() {
    for (Tracked& t : tracked) {
        if (!t.used) continue;
        platformRemoveByPrefix(t.dir, t.name, 0);
        platformRemoveByPrefix(t.dir, t.zipPrefix, LIBZIP_SUFFIX);
    }
}

void onSignal(int sig) {
    if (sig == PLATFORM_SIGNAL_TIMER) {
        // The grace is over: the system closes what the run could not.
        removeTracked();
        platformExitBySignal(requested ? static_cast<int>(requested) : SIGTERM);
    }
    // Without an open token, or at a second request, nothing is waited for.
    if (requested || !tokenOpen) {
        if (!requested) requested = sig;
        removeTracked();
        platformExitBySignal(sig);
    }
    requested = sig;
    platformInterruptTimerSet(GRACE_MS);
}

}  // namespace

void interruptSetup() { platformInterruptHandlerSet(onSignal); }

int interruptRequested() { return requested; }

int interruptTrack(const std::string& path) {
    const char* base = pathBaseName(path.c_str());
    const size_t dirLength = size_t(base - path.c_str());
    const size_t nameLength = strlen(base);
    for (int i = 0; i < int(sizeof tracked / sizeof tracked[0]); ++i) {
        Tracked& t = tracked[i];
        if (t.used) continue;
        if (dirLength >= sizeof t.dir || nameLength + 2 > sizeof t.name) return -1;
        memcpy(t.dir, path.data(), dirLength);
        t.dir[dirLength] = '\0';
        memcpy(t.name, base, nameLength + 1);
        memcpy(t.zipPrefix, base, nameLength);
        memcpy(t.zipPrefix + nameLength, ".", 2);
        t.used = 1;  // filled before it counts
        return i;
    }
    return -1;
}

void interruptUntrack(int slot) {
    if (slot >= 0 && slot < int(sizeof tracked / sizeof tracked[0])) tracked[slot].used = 0;
}

void interruptTokenOpened() { tokenOpen = 1; }

void interruptTokenClosed() {
    tokenOpen = 0;
    if (!requested) return;
    platformInterruptTimerSet(0);
    removeTracked();
    platformExitBySignal(requested);
}
