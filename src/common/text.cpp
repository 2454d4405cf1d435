// Character-set conversion, trimming and the case-blind search of the slot selection.
#include "common/text.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/platform.h"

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
