// Products written aside and renamed into place.
#include "common/pending_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "logger/logger.h"
#include "platform/platform.h"

namespace {

// The directory part of a name, with its separator ("" for a bare name).
std::string directoryPart(const std::string& name) {
    const size_t cut = name.size() - strlen(pathBaseName(name.c_str()));
    return name.substr(0, cut);
}

}  // namespace

const char* pathBaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    return last ? last + 1 : path;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : name(std::move(other.name)), file(other.file) {
    other.name.clear();
    other.file = nullptr;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        PendingFile old(std::move(*this));  // removed when it goes
        name = std::move(other.name);
        file = other.file;
        other.name.clear();
        other.file = nullptr;
    }
    return *this;
}

PendingFile::~PendingFile() {
    if (file) fclose(file);
    if (!name.empty()) remove(name.c_str());
}

int pendingFileCreate(PendingFile* pending, const std::string& finalName) {
    *pending = PendingFile();
    // A short name of fixed form: the final name may already be as long as a directory
    // entry can be. The process number keeps concurrent runs apart, the counter the files
    // of one run; a name left by an earlier run that ended abruptly is stepped over.
    static unsigned counter = 0;
    const std::string dir = directoryPart(finalName);
    const std::string prefix = dir + ".tavrin-" + std::to_string(platformProcessId()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + std::to_string(counter++) + ".tmp";
        FILE* file = platformFileCreateNew(name.c_str());
        if (file) {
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
    if (rc == RENAME_DONE)
        pending->name.clear();  // it is the product now
    else if (rc == RENAME_NOT_REGULAR)
        LOG(LOG_ERROR, "Error: %s is not a regular file; it is left as it is.", finalName.c_str());
    else
        LOG(LOG_ERROR, "Error: can't put %s in place.", finalName.c_str());
    return rc;
}
