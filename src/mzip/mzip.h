/* The zip step of the signing chain: a plain C interface. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif

/* Packs the file `path` into path.zip as its one entry, named after the base name.
   0 written, -1 input cannot be opened, -2 archive cannot be opened or created,
   -3 the entry cannot be added, -4 the archive cannot be written. */
int zipFile(const char* path);

#ifdef __cplusplus
}
#endif
