// The zip step of the signing chain: one file into an archive of its own.
#include "mzip/mzip.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_owner.h"
#include "common/pending_file.h"
#include "logger/logger.h"
#include "mzip/deflated_source.h"
#include "platform/platform.h"

extern "C" int zipFileAs(const char* path, const char* entryName, const char* archivePath) {
    if (!path || !entryName || !archivePath) return -1;
    // Only a regular file that can be read is packed (opened without waiting, so a pipe
    // cannot hold the run); it is read and compressed a few chunks at a time while the archive
    // is written, so the data is never held in memory whole.
    if (!FilePtr(platformFileOpenRegular(path))) {
        CONSOLE_AS(LOG_ERROR, "zipFile", "\r\nError: no found file %s\n", path);
        return -1;
    }

    // Always a new archive: whatever a file of that name held is not carried over.
    int error = 0;
    zip_t* archive = zip_open(archivePath, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return -2;

    // Deflate at the zip tool's usual level 6 (libzip's own default, 9, takes twice the time on
    // a large signature for a few per cent of size), on every core.
    zip_source_t* source = deflatedFileSource(archive, path, 6);
    zip_int64_t index = -1;
    // The entry keeps the name's bytes as they are. libzip flags a name as UTF-8 only when it
    // is UTF-8 (an ASCII name needs no flag) and stores any other name unflagged, as zip tools
    // store names in the system's code page: a CP1251 name copied from Windows, say.
    if (source) index = zip_file_add(archive, entryName, source, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
    if (index < 0) {
        if (source) zip_source_free(source);
        CONSOLE_AS(LOG_ERROR, "zipFile", "error adding file: %s\n", zip_strerror(archive));
        zip_discard(archive);
        return -3;
    }
    // The archive reaches the disk only here (written aside and renamed by libzip), so a
    // failure leaves no partial archive and is reported: the caller keeps the input then.
    if (zip_close(archive) < 0) {
        CONSOLE_AS(LOG_ERROR, "zipFile", "error writing archive: %s\n", zip_strerror(archive));
        zip_discard(archive);
        return -4;
    }
    return 0;
}

extern "C" int zipFile(const char* path) {
    if (!path) return -1;
    const std::string archiveName = std::string(path) + ".zip";
    PendingFile archive;
    if (pendingFileCreate(&archive, archiveName) != 0 || pendingFileClose(&archive) != 0) return -2;
    const int rc = zipFileAs(path, pathBaseName(path), archive.name.c_str());
    if (rc != 0) return rc;
    return pendingFileCommit(&archive, archiveName) == 0 ? 0 : -2;
}
