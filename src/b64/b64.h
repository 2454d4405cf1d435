// Base64 (RFC 4648 alphabet, "=" padding) and the armoured signature file.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Writes `data` as Base64 to the file `path` in lines of `lineLen` characters, each ended
// by "\r\n", with `header` before and `footer` after when given.
// 0, -1 (the file cannot be created), -2 (writing failed).
int encode_base64(const unsigned char* data, int dataLen, const char* path, int lineLen,
                  const char* header, const char* footer);
// The same written to a file open for writing, left open (its last data may still be
// buffered). 0, -2 (writing failed).
int encode_base64_to(const unsigned char* data, int dataLen, FILE* file, int lineLen, const char* header,
                     const char* footer);

// `header`, the Base64 of `data` on one line, `footer`. 0.
int Base64EncodeWithBegEndH(const unsigned char* data, int dataLen, const char* header,
                            const char* footer, std::string* out);

// Decodes Base64 text with or without line breaks, lines of any length. `out` gets the bytes
// and one zero byte more; `outLen` their number. 0, or -1 when the text is not Base64 (a
// character outside the alphabet, padding before the end, a digit count that no bytes
// give): then `out` holds only the zero byte and `outLen` is 0.
int Base64Decode(const char* text, std::vector<unsigned char>* out, int* outLen);
