#pragma once
#include <cstdio>

// Masked console prompt for the PIN. Writes what was typed (at most `maxLen`
// characters) into `dst` (room for maxLen + 1 bytes) when Enter ends it: 0.
// Esc, or a console that is closed, cancels it: -1, `dst` unchanged. The prompt is written
// to `screen` (standard error while standard output belongs to a JSON answer).
int enterPassword(char* dst, int maxLen, FILE* screen = stdout);
