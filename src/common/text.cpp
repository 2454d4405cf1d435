// Character-set conversion, trimming and the case-blind search of the slot selection.
#include "common/text.h"

#include <iconv.h>
#include <strings.h>

#include <cctype>
#include <cstring>

int convStr(const char* src, int srcLen, const char* fromCode, char* dst, size_t dstSize, const char* toCode) {
    if (!src || !dst || dstSize == 0) return -1;
    if (!fromCode || !toCode) return -3;
    const size_t length = srcLen > 0 ? static_cast<size_t>(srcLen) : strlen(src);
    if (strcasecmp(fromCode, toCode) == 0) {
        const size_t n = length < dstSize - 1 ? length : dstSize - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
        return 0;
    }
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -3;
    char* in = const_cast<char*>(src);
    size_t inLeft = length;
    char* out = dst;
    size_t outLeft = dstSize - 1;  // one byte stays for the terminator
    // Stops at an invalid or incomplete sequence or a full buffer; what was converted stays.
    iconv(cd, &in, &inLeft, &out, &outLeft);
    *out = '\0';
    iconv_close(cd);
    return 0;
}

static bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int strTrim(char** text) {
    if (!text || !*text || !**text) return -1;
    char* start = *text;
    while (isTrimmed(*start)) ++start;
    char* end = start + strlen(start);
    while (end > start && isTrimmed(end[-1])) *--end = '\0';
    *text = start;
    return 0;
}

const char* stristr3(const char* haystack, const char* needle) {
    if (!haystack || !needle) return nullptr;
    for (const char* start = haystack;; ++start) {
        const char* h = start;
        const char* n = needle;
        while (*n && tolower(static_cast<unsigned char>(*h)) == tolower(static_cast<unsigned char>(*n))) {
            ++h;
            ++n;
        }
        if (!*n) return start;
        if (!*start) return nullptr;
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0 when none starts there.
size_t utf8SequenceLength(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

}  // namespace

std::string utf8Escaped(const char* data, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (!data) return out;
    out.reserve(len);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len;) {
        const size_t n = utf8SequenceLength(p + i, len - i);
        if (n) {
            out.append(data + i, n);
            i += n;
        } else {
            out += "\\x";
            out += digits[p[i] >> 4];
            out += digits[p[i] & 0x0F];
            ++i;
        }
    }
    return out;
}
