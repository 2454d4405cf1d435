// Character-set conversion, trimming and the case-blind search of the slot selection.
#include "common/text.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// With equal code names (case-blind) the text is copied and silently cut to dstSize - 1 bytes:
// "hello" into 4 bytes gives "hel". A srcLen of 0 or less means the source is read up to its
// terminator. -1 for a null buffer or no room, -3 for a missing code name.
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
    return platformConvert(src, length, fromCode, dst, dstSize, toCode);
}

static bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text is changed in place: trailing blanks are overwritten with terminators and *text moves
// past the leading ones. A text of only blanks ends as "" and still gives 0; only a null or empty
// text gives -1.
int strTrim(char** text) {
    if (!text || !*text || !**text) return -1;
    char* start = *text;
    while (isTrimmed(*start)) ++start;
    char* end = start + strlen(start);
    while (end > start && isTrimmed(end[-1])) *--end = '\0';
    *text = start;
    return 0;
}

// Each start position is tried in turn, with bytes compared through tolower. An empty needle
// matches at the haystack's start. The search stops at the haystack's terminator, so the needle
// can never match across it.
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

// Gives the sequence length and sets *codePoint, or gives 0 without setting it. For example, C3 A9
// builds (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and so is accepted. C0 A9 builds 0x29,
// which is below that minimum and so is refused as overlong.
size_t utf8Decode(const unsigned char* p, size_t left, unsigned long* codePoint) {
    if (left == 0) return 0;
    const unsigned char lead = p[0];
    size_t len;
    unsigned long cp;
    unsigned long min;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return len;
}

// C0 controls, DEL and C1 controls.
bool codePointIsControl(unsigned long cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// These characters are invisible themselves but can reorder, join or break the text around them.
bool codePointChangesDisplay(unsigned long cp) {
    return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

// Counts characters, not bytes. "..." is added only when more text follows the maxChars-th
// character. For example, "a\tb" is shown as "a\x09b".
std::string textShow(const std::string& text, size_t maxChars) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string shown;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) {
        if (chars == maxChars) return shown + "...";
        unsigned long cp = 0;
        size_t len = utf8Decode(p + i, text.size() - i, &cp);
        // A stray byte counts as one character. It is spelt out because cp stays 0.
        if (len == 0) len = 1;
        if (len == 1 && cp >= 0x20 && cp != 0x7F) {
            shown += text[i];
        } else if (len > 1 && !codePointIsControl(cp) && !codePointChangesDisplay(cp)) {
            shown.append(text, i, len);
        } else {
            // Every byte of the character (or the stray byte) spelt out.
            for (size_t k = 0; k < len; ++k) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", p[i + k]);
                shown += hex;
            }
        }
        i += len;
    }
    return shown;
}

// Unlike textShow, valid control characters pass through unchanged and nothing is cut. Only bytes
// that start no valid sequence become \xHH, and decoding resumes at the next byte. For example,
// "A\xFFB" gives A, then \xFF spelt out, then B.
std::string utf8Escaped(const char* data, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (!data) return out;
    out.reserve(len);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len;) {
        unsigned long cp;
        const size_t n = utf8Decode(p + i, len - i, &cp);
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
