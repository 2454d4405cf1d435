// The one owner of a C file stream: closed when it goes (fclose's result is lost then; a
// writer that must know it closes with fileClose).
#pragma once
#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Closes the stream now; 0, or EOF when buffered data could not be written.
inline int fileClose(FilePtr* file) { return *file ? fclose(file->release()) : 0; }
