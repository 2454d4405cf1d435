// The zip step of the signing chain: one file into an archive of its own, path.zip.
#include "mzip/mzip.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "logger/logger.h"

namespace {

// The entry name: the text after the last "\" or "/", or the whole name.
const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    return last ? last + 1 : path;
}

}  // namespace

extern "C" int zipFile(const char* path) {
    if (!path) return -1;
    // Only a file that can be read is packed; libzip reads it while the archive is written,
    // so the data is never held in memory whole.
    FILE* input = fopen(path, "rb");
    if (!input) {
        log_console(LOG_ERROR, "zipFile", "\r\nError: no found file %s\n", path);
        return -1;
    }
    fclose(input);

    std::string archiveName = std::string(path) + ".zip";
    int error = 0;
    zip_t* archive = zip_open(archiveName.c_str(), ZIP_CREATE, &error);
    if (!archive) return -2;

    zip_source_t* source = zip_source_file(archive, path, 0, -1);
    zip_int64_t index = -1;
    if (source) index = zip_file_add(archive, baseName(path), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        if (source) zip_source_free(source);
        log_console(LOG_ERROR, "zipFile", "error adding file: %s\n", zip_strerror(archive));
        zip_discard(archive);
        return -3;
    }
    // Deflate at the zip tool's usual level 6: libzip's own default (9) takes twice the time
    // on a large signature for a few per cent of size.
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    // The archive reaches the disk only here (written aside and renamed by libzip), so a
    // failure leaves no partial archive and is reported: the caller keeps the input then.
    if (zip_close(archive) < 0) {
        log_console(LOG_ERROR, "zipFile", "error writing archive: %s\n", zip_strerror(archive));
        zip_discard(archive);
        return -4;
    }
    return 0;
}
