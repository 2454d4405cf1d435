// Text and character-set helpers shared by the certificate code and the slot search.
#pragma once
#include <cstddef>
#include <string>

// Converts `src` (`srcLen` bytes; -1 or 0: up to its terminating zero) from the character
// set `fromCode` to `toCode` ("utf-8", "utf-16be", "cp866", ...) into `dst` of `dstSize`
// bytes, always zero-terminated. 0 (also when the conversion stopped early), -1 when src or
// dst is null, -3 when the system has no conversion between the two sets.
int convStr(const char* src, int srcLen, const char* fromCode, char* dst, size_t dstSize, const char* toCode);

// Cuts spaces, tabs, line feeds and carriage returns from both ends of *text, in place,
// and moves *text to its first kept character. 0, or -1 when the text is null or empty.
int strTrim(char** text);

// Case-blind search (ASCII letters only): the first place of `needle` in `haystack`, or null.
const char* stristr3(const char* haystack, const char* needle);

// The code point of the well-formed UTF-8 sequence (RFC 3629) at p, at most `left` bytes:
// its length in bytes, or 0 when none starts there (overlong forms, surrogates and code
// points above U+10FFFF are not well-formed).
size_t utf8Decode(const unsigned char* p, size_t left, unsigned long* codePoint);

// A control character: C0, DEL or C1.
bool codePointIsControl(unsigned long cp);
// A character that changes how the text around it displays without showing itself: the
// zero-width spaces, joiners and direction marks (U+200B-U+200F, U+061C), the embeddings,
// overrides and isolates (U+202A-U+202E, U+2066-U+2069), the word joiner, invisible
// operators and deprecated format characters (U+2060-U+2065, U+206A-U+206F), the line and
// paragraph separators (U+2028, U+2029) and the zero-width no-break space (U+FEFF). A name
// holding one can read as another name.
bool codePointChangesDisplay(unsigned long cp);

// The text as a message may show it: valid UTF-8 as it is, except that every byte of an
// invalid sequence, a control character or a display-changing character is written as
// \xNN; at most `maxChars` characters, then "...".
std::string textShow(const std::string& text, size_t maxChars = 64);

// `len` bytes as valid UTF-8 (RFC 3629): well-formed sequences are kept, every other byte
// is written as the four characters \xNN (upper-case hexadecimal). JSON text is always
// UTF-8, whatever bytes a log line or a token object holds.
std::string utf8Escaped(const char* data, size_t len);
