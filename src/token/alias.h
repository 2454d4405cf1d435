// Aliases (a CKA_ID taken as text) and key folders.
#pragma once
#include <string>

#include "token/token.h"

// The display form of an ID's bytes (any bytes, zero bytes included): the ID itself when
// every byte lies in 0x20..0x7A, else "hex:" and two upper-case digits per byte.
std::string aliasDisplayForm(const std::string& id);

// The ID that an input-form text stands for: "hex:" + digits spells the bytes (any bytes,
// zero bytes included), any other text is the ID itself. 0, -2 (empty text),
// -3 (a character after "hex:" is not a hex digit; `id` unchanged).
int aliasInputForm(const std::string& text, std::string* id);

// Turns an ID text into its display form in place: unchanged when every byte lies in
// 0x20..0x7A, else "hex:" and two upper-case digits per byte. `size` is the buffer's
// size; a display form that does not fit is cut to it. 0, -1 (null), -2 (empty).
int aliasConvertToHex(char* text, size_t size);

// Turns an input-form text ("hex:" + digits stands for those bytes) into the ID, in
// place. 0, -1 (null), -2 (empty), -3 (a character after "hex:" is not a hex digit).
int aliasConvertToBin(char* text);

// The key folder of an ID: the number before its first "_", or -1 (no "_", above 100).
int aliasKeyFolder(const char* id);

// Finds the object of `objectClass` with the highest key folder. 0 or -1.
// `folder` and `handle` are left untouched when no object has a folder.
int tokenGetLastNdxFolder(token_t* token, int* folder, CK_OBJECT_HANDLE* handle, CK_OBJECT_CLASS objectClass);
