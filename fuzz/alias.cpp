// Alias text: the "hex:" input form turned into bytes, bytes shown in the display form in
// buffers of every small size, and the key folder read from an ID.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_state.h"
#include "token/alias.h"

namespace {

// The display form in a buffer of exactly `size` bytes, so that a write past it is caught.
std::string shown(const std::string& id, size_t size) {
    std::unique_ptr<char[]> buf(new char[size]);
    const size_t n = id.size() < size ? id.size() : size - 1;
    memcpy(buf.get(), id.data(), n);
    buf[n] = '\0';
    if (aliasConvertToHex(buf.get(), size) != 0) return std::string();
    if (strnlen(buf.get(), size) == size) abort();  // left without its terminator
    return buf.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runStateReset(nullptr, true);
    // A command-line word or a CKA_ID read as text ends at its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    aliasKeyFolder(text.c_str());

    std::string typed = text;
    typed.push_back('\0');
    if (aliasConvertToBin(&typed[0]) == 0) typed.resize(strlen(typed.c_str()));

    for (size_t bufSize = 1; bufSize <= 12; ++bufSize) shown(text, bufSize);
    // Shown in full and typed back, an ID gives its own bytes. An ID that begins with "hex:"
    // and is shown unchanged is the one exception: typed back it reads as the hex form.
    if (text.empty() || text.compare(0, 4, "hex:") == 0) return 0;
    std::string back = shown(text, text.size() * 2 + 8);
    back.push_back('\0');
    if (aliasConvertToBin(&back[0]) != 0 || strcmp(back.c_str(), text.c_str()) != 0) abort();
    return 0;
}
