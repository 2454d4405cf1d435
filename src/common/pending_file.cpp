// Products written aside and renamed into place.
#include "common/pending_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace {

// The directory part of a name, with its separator ("" for a bare name).
std::string directoryPart(const std::string& name) {
    const size_t cut = name.size() - strlen(pathBaseName(name.c_str()));
    return name.substr(0, cut);
}

const char* const kPrefix = ".tavrin-";
const char* const kSuffix = ".tmp";

// Reads decimal digits at `*p` up to `stop`; false when there are none or too many.
bool digitsUpTo(const char** p, char stop, unsigned long* value) {
    const char* start = *p;
    unsigned long v = 0;
    while (isdigit(static_cast<unsigned char>(**p)) && *p - start < 10) v = v * 10 + unsigned(*(*p)++ - '0');
    if (*p == start || **p != stop) return false;
    *value = v;
    return true;
}

// The process number in a temporary name of ours: ".tavrin-PID-N.tmp", or libzip's
// ".tavrin-PID-N.tmp." followed by six letters or digits. 0 for any other name.
unsigned long temporaryOwner(const std::string& name) {
    const size_t prefixLength = strlen(kPrefix);
    if (name.compare(0, prefixLength, kPrefix) != 0) return 0;
    const char* p = name.c_str() + prefixLength;
    unsigned long pid = 0, counter = 0;
    if (!digitsUpTo(&p, '-', &pid)) return 0;
    ++p;
    if (!digitsUpTo(&p, '.', &counter) || strncmp(p, kSuffix, strlen(kSuffix)) != 0) return 0;
    p += strlen(kSuffix);
    if (*p == '\0') return pid;
    if (*p++ != '.' || strlen(p) != 6) return 0;
    for (; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p))) return 0;
    return pid;
}

}  // namespace

int pendingFilesRemoveStale(const std::string& dir) {
    std::vector<std::string> names;
    if (!platformDirList(dir.c_str(), &names)) return 0;
    const unsigned long self = platformProcessId();
    int removed = 0;
    for (const std::string& name : names) {
        const unsigned long pid = temporaryOwner(name);
        if (pid == 0 || pid == self || platformProcessExists(pid)) continue;
        const std::string path = dir + name;
        if (platformFileKind(path.c_str()) == FILE_KIND_REGULAR && platformFileRemove(path.c_str()) == 0) ++removed;
    }
    if (removed) LOG(LOG_TRACE, "\r\nRemoved %d temporary files of ended runs in \"%s\"", removed, dir.c_str());
    return removed;
}

const char* pathBaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    return last ? last + 1 : path;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : name(std::move(other.name)), file(other.file), tracked(other.tracked) {
    other.name.clear();
    other.file = nullptr;
    other.tracked = -1;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        PendingFile old(std::move(*this));  // removed when it goes
        name = std::move(other.name);
        file = other.file;
        tracked = other.tracked;
        other.name.clear();
        other.file = nullptr;
        other.tracked = -1;
    }
    return *this;
}

PendingFile::~PendingFile() {
    if (file) fclose(file);
    if (!name.empty()) platformFileRemove(name.c_str());
    interruptUntrack(tracked);
}

int pendingFileCreate(PendingFile* pending, const std::string& finalName) {
    *pending = PendingFile();
    if (interruptRequested()) return -1;
    const std::string dir = directoryPart(finalName);
    static std::set<std::string> cleared;
    if (cleared.insert(dir).second) pendingFilesRemoveStale(dir);
    // A short name of fixed form: the final name may already be as long as a directory
    // entry can be. The process number keeps concurrent runs apart, the counter the files
    // of one run; a name left by an earlier run that ended abruptly is stepped over.
    static unsigned counter = 0;
    const std::string prefix = dir + kPrefix + std::to_string(platformProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + std::to_string(counter++) + kSuffix;
        FILE* file = platformFileCreateNew(name.c_str());
        if (file) {
            pending->tracked = interruptTrack(name);
            pending->name = std::move(name);
            pending->file = file;
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int pendingFileClose(PendingFile* pending) {
    if (!pending->file) return 0;
    FILE* file = pending->file;
    pending->file = nullptr;
    return fclose(file) == 0 ? 0 : -1;
}

int pendingFileCommit(PendingFile* pending, const std::string& finalName) {
    if (pending->name.empty() || pendingFileClose(pending) != 0) {
        LOG(LOG_ERROR, "Error: can't write %s", finalName.c_str());
        return RENAME_FAILED;
    }
    const int rc = platformRenameOverRegular(pending->name.c_str(), finalName.c_str());
    if (rc == RENAME_DONE) {
        pending->name.clear();  // it is the product now
        interruptUntrack(pending->tracked);
        pending->tracked = -1;
    }
    else if (rc == RENAME_NOT_REGULAR)
        LOG(LOG_ERROR, "Error: %s is not a regular file; it is left as it is.", finalName.c_str());
    else
        LOG(LOG_ERROR, "Error: can't put %s in place.", finalName.c_str());
    return rc;
}
