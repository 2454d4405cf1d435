// Base64 decoding of any text, and bytes encoded in the PEM line layout that must decode
// back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "b64/b64.h"
#include "fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runStateReset(nullptr, true);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> out;
    int outLen = -1;
    Base64Decode(text.c_str(), &out, &outLen);
    if (outLen < 0 || out.size() != static_cast<size_t>(outLen) + 1 || out[outLen] != 0) abort();

    std::string line;
    Base64EncodeWithBegEndH(data, static_cast<int>(size), nullptr, nullptr, &line);
    std::string pem;
    for (size_t i = 0; i < line.size(); i += 64) pem += line.substr(i, 64) + "\n";
    Base64Decode(pem.c_str(), &out, &outLen);
    if (static_cast<size_t>(outLen) != size || (size && memcmp(out.data(), data, size) != 0)) abort();
    return 0;
}
