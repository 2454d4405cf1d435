// The yes/no questions of the delete and request commands.
#pragma once

constexpr int KEY_ESC = 27;

// The answer by the answer mode `force` (Force_e): 'y' or 'n' without asking, or the key
// read from the console without echo (KEY_ESC also when the console is closed).
int answerQuestion(int force);
