// -signlist: every file named in a list signed as -sign signs one, under one login.
#pragma once
#include <string>
#include <vector>

#include "Tavrin/sign_file.h"
#include "token/token.h"

// The names of a list text: one a line, a carriage return before the line feed dropped,
// blank lines (nothing but spaces and tabs) skipped, a UTF-8 byte order mark at the start
// ignored. A line is kept whole, a NUL byte in it included (the batch refuses such a line).
std::vector<std::string> signListParse(const std::string& text);

// The batch command: reads the list (`listName`, "-" for standard input), opens the token
// once, runs the sign chain for each file in list order (a failing file does not stop the
// others), closes the token and writes one JSON answer with "files". Its "error": 0 when
// every file was signed, else the first failing file's code (or the failure that stopped
// the whole run).
int mainSignList(token_t* token, const char* listName, std::vector<std::string>& aliases,
                 const SignOptions& options, const char* cmd);
