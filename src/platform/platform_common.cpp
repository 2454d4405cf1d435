// The parts of the platform layer that the system calls below them make the same everywhere.
#include "platform/platform.h"

#include <memory>

int platformFileReadRegular(const char* path, size_t maxBytes, std::vector<unsigned char>* data) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(platformFileOpenRegular(path), fclose);
    if (!file) return -1;
    data->clear();
    unsigned char buffer[16384];
    size_t n;
    // Read in pieces and bounded as it goes: the file may grow while it is read.
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (n > maxBytes - data->size()) {
            data->clear();
            return -2;
        }
        data->insert(data->end(), buffer, buffer + n);
    }
    return ferror(file.get()) ? -3 : 0;
}
