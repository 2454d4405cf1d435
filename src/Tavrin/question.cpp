// Answers to the yes/no questions: fixed by the answer mode, or read from the console.
#include "Tavrin/question.h"

#include "Tavrin/config.h"
#include "platform/platform.h"

int answerQuestion(int force) {
    if (force == FORCE_YES) return 'y';
    if (force != FORCE_ASK) return 'n';
    ConsoleRawMode raw;
    const int key = platformReadKey();
    // A closed console cannot answer: treat it like Esc.
    return key == KEY_CLOSED ? KEY_ESC : key;
}
