// The masked PIN prompt: a spinner while waiting, one '*' per typed character.
#include "common/password.h"

#include <cstdio>
#include <cstring>

#include "common/secret.h"
#include "platform/platform.h"

namespace {
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_LF = 10;
constexpr int KEY_CR = 13;
constexpr int KEY_ESC = 27;
constexpr int TEXT_SIZE = 42;  // the typed text, terminator included
}  // namespace

int enterPassword(char* dst, int maxLen, FILE* screen) {
    if (!screen) screen = stdout;
    static const char spinner[] = {'/', '-', '\\', '|'};
    if (maxLen > TEXT_SIZE - 1) maxLen = TEXT_SIZE - 1;
    if (maxLen < 0) maxLen = 0;

    // No echo from the first key on: the prompt appears only once keys are read raw.
    ConsoleRawMode raw;
    fprintf(screen, "\r\n%s", "Enter the Password:");
    fflush(screen);
    char text[TEXT_SIZE] = {};
    int length = 0;
    for (unsigned turn = 0;; ++turn) {
        fprintf(screen, "%c\b", spinner[turn % 4]);
        fflush(screen);
        platformSleepMs(200);
        if (!platformKeyWaiting()) continue;
        const int key = platformReadKey();
        if (key == KEY_NONE) continue;
        if (key == KEY_BACKSPACE) {
            if (length > 0) {
                text[--length] = '\0';
                fputs(" \b\b", screen);  // the spinner then overwrites the last '*'
            }
        } else if (key == KEY_CR || key == KEY_LF) {
            fputs(" \b", screen);
            fflush(screen);
            if (dst) memcpy(dst, text, static_cast<size_t>(length) + 1);
            secretWipe(text, sizeof text);
            return 0;
        } else if (key == KEY_ESC || key == KEY_CLOSED) {
            // A closed console can never end the prompt with Enter: give up like Esc.
            fputs(" \b", screen);
            fflush(screen);
            secretWipe(text, sizeof text);
            return -1;
        } else if (length < maxLen) {
            fputc('*', screen);
            text[length++] = static_cast<char>(key);
        }
    }
}
