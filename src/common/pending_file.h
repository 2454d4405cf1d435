// A product written under a temporary name beside its final name and renamed into place
// only when whole, so that no run ever leaves a partial file under a product's name and two
// runs never write into the same file.
#pragma once
#include <cstdio>
#include <string>

struct PendingFile {
    std::string name;      // the temporary name; empty when there is nothing to remove
    FILE* file = nullptr;  // open for writing until closed or committed
    int tracked = -1;      // its slot among the files a stop request removes

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    // A file that was not committed is closed and removed.
    ~PendingFile();
};

// Creates a new, empty temporary file in the directory of `finalName` (never through a
// link, never an existing file), open for binary writing. 0, or -1 (also once the run was
// asked to stop). The first file made in a directory first clears it of the temporary files
// that earlier runs left there when they ended abruptly.
int pendingFileCreate(PendingFile* pending, const std::string& finalName);

// Closes the file, and reports a write that failed only when the last buffered data went
// out. 0, or -1. Closing a closed file is 0.
int pendingFileClose(PendingFile* pending);

// Closes the file and renames it to `finalName`, which may hold a regular file of an earlier
// run (replaced) or nothing. 0; RENAME_NOT_REGULAR when something else stands there (left
// as it is); RENAME_FAILED. A failure is logged at level 0 and the temporary file removed.
int pendingFileCommit(PendingFile* pending, const std::string& finalName);

// Removes from `dir` ("" for the current directory, else ending with its separator) the
// temporary files of this program, ".tavrin-PID-N.tmp" and libzip's ".tavrin-PID-N.tmp.XXXXXX",
// whose process no longer exists. Nothing else is touched. The count removed.
int pendingFilesRemoveStale(const std::string& dir);

// The base name of a path: the text after the last "/" or "\\", or the whole name.
const char* pathBaseName(const char* path);
