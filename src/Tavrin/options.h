// Reading the command line into the run configuration and the parse state of main.
#pragma once
#include <string>
#include <vector>

#include "token/token.h"

// What main keeps only while choosing the command.
struct CommandLine {
    int listCount = 0;
    int tokenListCount = 0;  // -tokens
    int signCount = 0;
    int signListCount = 0;
    int strSignCount = 0;
    int requestCount = 0;
    int helpCount = 0;
    int noZip = 0;
    int noEnc = 0;
    int noVerif = 0;
    int errorCount = 0;
    const char* inputFile = nullptr;
    const char* findSlot = nullptr;
    const char* commonName = nullptr;
    const char* uploadText = nullptr;
    const char* reqFile = nullptr;        // request value file of -reqfile
    std::vector<const char*> reqAttrs;    // "NAME=VALUE" of each -reqattr, in order
    const char* signList = nullptr;  // -signlist: the list of files, "-" for standard input
    int pinGiven = 0;          // "-p" was given, even empty: the environment is not asked
    std::string valueTooLong;  // message for a value that does not fit its buffer or is unknown; empty: none
    std::string missingValue;  // the first option whose value is missing; empty: none
    const char* fileOption = nullptr;  // "-sign"/"-signf" given without a file: a free argument may name it
    int aliasRefusal = 0;      // the first refusal of aliasesParser (-1, -2); 0: none
};

// The value of an option that takes one: every option of the table that takes a value gets
// it here (directly, or through argcmp). A long option
// ("-strtosign TEXT") takes the next word, which then belongs to it: getopt steps past it. A
// letter option ("-p PIN", "-pPIN") has it from getopt. A value is never an option word (one
// that begins with "-" and has more after it) nor the end of the command line: then the
// value is missing, `name` is recorded in line->missingValue for the error message (exit 1,
// nothing runs), and none is returned (`line` may be null: then nothing is recorded). A
// letter option's value written in its own word ("-p-12") may begin with "-".
const char* optionValue(int argc, char** argv, const char* name, CommandLine* line);

// Matches a long option whose first letter getopt has taken: 1 when optarg is `name`
// without its first letter, else 0. With `value` given, *value becomes the option's value
// through optionValue: the next word, taken from getopt, or none when it is missing (which
// parseOptions then reports as "Option -NAME requires an argument.").
int argcmp(char** argv, const char* name, const char** value);

// The verbosity the "-v..." words ask for, counted before parsing (the program name included).
int verbosityPreScan(int argc, char** argv);

// The command line as the "#Params: " line shows it: every argument, with the word the
// parser takes as the PIN masked, and so is every word given after a "-p" or joined to it.
std::vector<std::string> paramsForLog(int argc, char** argv);

// Runs the getopt loop over the option table; then the first free argument is the input
// file when no option named one. 0, or the refusal of aliasesParser (also in
// line->aliasRefusal: the run reports it and ends with status 0 once the output mode is known).
int parseOptions(int argc, char** argv, token_t* token, CommandLine* line);

// The environment variable a calling program passes the PIN in, out of the process list.
constexpr const char* PIN_ENVIRONMENT = "TAVRIN_PIN";

// Without "-p": the PIN of TAVRIN_PIN when it is set and not empty, under the length rule of "-p".
void pinFromEnvironment(CommandLine* line);

// Logs the message of a command-line error at level 0. 1 when there was one.
int reportCommandLineError(const CommandLine& line);

// 1 when `name` with one ".sig" per alias, ".zip", ".enc" and the terminator fits the path buffer.
int inputFileFits(const char* name, size_t aliasCount);
