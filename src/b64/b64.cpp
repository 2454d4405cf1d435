// Base64 (RFC 4648 alphabet, "=" padding): the line-broken file with armour lines, the
// one-line text for JSON answers, and the decoder of Base64 in any line layout.
#include "b64/b64.h"
#include "common/file_owner.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "logger/logger.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One group of 1 to 3 bytes as 4 characters ("=" for the missing bytes).
void encodeGroup(const unsigned char* in, int n, char* out) {
    unsigned b0 = in[0], b1 = n > 1 ? in[1] : 0, b2 = n > 2 ? in[2] : 0;
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = n > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out[3] = n > 2 ? kAlphabet[b2 & 0x3F] : '=';
}

// Appends the Base64 of `len` bytes to `out`; with `groupsPerLine` > 0 every line of that
// many groups, and the last one, ends with "\r\n".
void encodeTo(const unsigned char* data, size_t len, size_t groupsPerLine, std::string* out) {
    size_t groups = (len + 2) / 3;
    size_t lines = groupsPerLine ? (groups + groupsPerLine - 1) / groupsPerLine : 0;
    size_t start = out->size();
    out->resize(start + groups * 4 + lines * 2);
    char* p = &(*out)[start];
    size_t onLine = 0;
    for (size_t i = 0; i < len; i += 3) {
        encodeGroup(data + i, len - i >= 3 ? 3 : int(len - i), p);
        p += 4;
        if (groupsPerLine && ++onLine == groupsPerLine) {
            *p++ = '\r';
            *p++ = '\n';
            onLine = 0;
        }
    }
    if (groupsPerLine && onLine) {
        *p++ = '\r';
        *p++ = '\n';
    }
}

}  // namespace

int encode_base64(const unsigned char* data, int dataLen, const char* path, int lineLen,
                  const char* header, const char* footer) {
    FilePtr file(path ? fopen(path, "wb") : nullptr);
    if (!file) {
        // In JSON mode standard output belongs to the JSON answer.
        if (log_buf_get())
            LOG(LOG_ERROR, "Failed to create csr file.");
        else
            fputs("Failed to create csr file.", stdout);
        return -1;
    }
    int rc = encode_base64_to(data, dataLen, file.get(), lineLen, header, footer);
    // Data still buffered can fail to reach the disk only at close.
    if (fileClose(&file) != 0) rc = -2;
    return rc;
}

int encode_base64_to(const unsigned char* data, int dataLen, FILE* file, int lineLen, const char* header,
                     const char* footer) {
    size_t groupsPerLine = lineLen < 4 ? 1 : size_t(lineLen / 4);
    size_t len = data && dataLen > 0 ? size_t(dataLen) : 0;

    // The text is made and written in slices of whole lines, so a large signature does
    // not need a second copy of itself in memory.
    const size_t sliceBytes = groupsPerLine * 3 * ((size_t(1) << 20) / (groupsPerLine * 3) + 1);
    std::string text;
    bool failed = false;
    if (header && fputs(header, file) == EOF) failed = true;
    for (size_t off = 0; off < len; off += sliceBytes) {
        text.clear();
        encodeTo(data + off, len - off < sliceBytes ? len - off : sliceBytes, groupsPerLine, &text);
        if (fwrite(text.data(), 1, text.size(), file) != text.size()) failed = true;
    }
    if (footer && fputs(footer, file) == EOF) failed = true;
    return failed ? -2 : 0;
}

int Base64EncodeWithBegEndH(const unsigned char* data, int dataLen, const char* header,
                            const char* footer, std::string* out) {
    out->clear();
    if (header) out->append(header);
    if (data && dataLen > 0) encodeTo(data, size_t(dataLen), 0, out);
    if (footer) out->append(footer);
    return 0;
}

namespace {

// The value of a Base64 character, -1 for a character outside the alphabet.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isLineBreakOrBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

int Base64Decode(const char* text, std::vector<unsigned char>* out, int* outLen) {
    out->clear();
    if (outLen) *outLen = 0;
    // Line breaks and blanks may stand anywhere, lines may have any length; padding only at the end.
    std::string digits;
    size_t padding = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (isLineBreakOrBlank(*p)) continue;
        if (*p == '=') {
            ++padding;
        } else if (padding || base64Value(static_cast<unsigned char>(*p)) < 0) {
            out->assign(1, 0);
            return -1;
        } else {
            digits += *p;
        }
    }
    // A last group of one digit holds no byte; padding, when given, completes the last group.
    const size_t rest = digits.size() % 4;
    const bool malformed = rest == 1 || padding > 2 || (padding && (rest + padding) % 4 != 0) ||
                           digits.size() / 4 * 3 + 3 > size_t(INT_MAX);
    if (malformed) {
        out->assign(1, 0);
        return -1;
    }
    out->reserve(digits.size() / 4 * 3 + 3);
    unsigned bits = 0;
    int held = 0;
    for (unsigned char c : digits) {
        bits = (bits << 6) | unsigned(base64Value(c));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out->push_back(static_cast<unsigned char>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    const int got = int(out->size());
    out->push_back(0);
    if (outLen) *outLen = got;
    return 0;
}
