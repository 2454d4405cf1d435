// A libzip source that hands libzip a file's content already deflated, compressed on every core.
#pragma once
#include <zip.h>

// A source for zip_file_add that serves the file `path` as raw deflate at `level` (libzip
// stores it as it comes, method deflate, with the file's size, CRC-32, time and attributes).
// The file is cut into chunks of a few MiB that are compressed side by side in threads of their
// own, each chunk primed with the 32 KiB before it (as pigz does), so the stream is one valid
// deflate stream and nearly as small as a single-threaded one; only a few chunks are held at a
// time, never the whole file. NULL, with the archive's error set, when the file cannot be
// opened. The archive owns the source once it is added; until then zip_source_free frees it.
zip_source_t* deflatedFileSource(zip_t* archive, const char* path, int level);
