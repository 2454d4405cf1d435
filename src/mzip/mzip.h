/* The zip step of the signing chain: a plain C interface. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif

/* Packs the file `path` into a new archive path.zip as its one entry, named after the base
   name (the text after the last "/" or "\"). The archive is written aside and put in place
   when whole; it replaces a regular file of that name, never anything else.
   0 written, -1 input cannot be opened (or is not a regular file), -2 archive cannot be
   created or put in place, -3 the entry cannot be added, -4 the archive cannot be written. */
int zipFile(const char* path);

/* Packs the file `path` as the one entry `entryName` of a new archive written to
   `archivePath`; a file there is replaced, whatever it held. Results as zipFile. */
int zipFileAs(const char* path, const char* entryName, const char* archivePath);

#ifdef __cplusplus
}
#endif
