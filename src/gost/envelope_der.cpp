// DER head of an EnvelopedData with its encrypted content still to come.
#include "gost/envelope_der.h"

#include <vector>

namespace {

// One element read at `pos`: its tag, the start of its content and its content length.
bool elementRead(const std::string& der, size_t pos, unsigned char* tag, size_t* body, size_t* length) {
    if (pos + 2 > der.size()) return false;
    *tag = static_cast<unsigned char>(der[pos]);
    size_t n = static_cast<unsigned char>(der[pos + 1]);
    pos += 2;
    if (n & 0x80) {
        const size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > sizeof(size_t) || pos + bytes > der.size()) return false;
        n = 0;
        for (size_t i = 0; i < bytes; ++i) n = (n << 8) | static_cast<unsigned char>(der[pos++]);
    }
    if (n > der.size() - pos) return false;
    *body = pos;
    *length = n;
    return true;
}

std::string header(unsigned char tag, size_t length) {
    std::string h(1, static_cast<char>(tag));
    if (length < 0x80) return h + static_cast<char>(length);
    std::string bytes;
    for (size_t n = length; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    return h + static_cast<char>(0x80 | bytes.size()) + bytes;
}

// An element that ends where the whole DER ends, and what its content holds before the
// next such element.
struct Level {
    unsigned char tag;
    std::string before;
};

}  // namespace

std::string envelopeDerHead(const std::string& emptyDer, size_t contentLength) {
    // Each enclosing element ends with the DER, since the content is the last element at
    // every depth: walk down through the last child of each until the empty content.
    std::vector<Level> levels;
    size_t pos = 0;
    for (;;) {
        unsigned char tag = 0;
        size_t body = 0, length = 0;
        if (!elementRead(emptyDer, pos, &tag, &body, &length) || body + length != emptyDer.size()) return {};
        if (length == 0) {
            if (tag != 0x80 || levels.empty()) return {};
            break;
        }
        if (!(tag & 0x20)) return {};  // only constructed elements enclose the content
        size_t child = body, last = body;
        while (child < emptyDer.size()) {
            unsigned char t = 0;
            size_t b = 0, l = 0;
            if (!elementRead(emptyDer, child, &t, &b, &l)) return {};
            last = child;
            child = b + l;
        }
        levels.push_back({tag, emptyDer.substr(body, last - body)});
        pos = last;
    }
    // Lengths from the inside out, each grown by the content and by longer length fields.
    std::string inner = header(0x80, contentLength);
    size_t innerLength = inner.size() + contentLength;
    for (size_t i = levels.size(); i-- > 0;) {
        const size_t length = levels[i].before.size() + innerLength;
        inner = header(levels[i].tag, length) + levels[i].before + inner;
        innerLength = header(levels[i].tag, length).size() + length;
    }
    return inner;
}
