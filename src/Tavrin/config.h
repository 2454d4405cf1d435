// The run configuration and the other globals of the front end.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "common/secret.h"
#include "token/token.h"

constexpr const char* PROGRAM_NAME = "Tavrin.exe";
constexpr const char* PROGRAM_VERSION = TAVRIN_VERSION;  // from the build (CMakeLists.txt)

// How the yes/no questions are answered: 0 ask at the console, 1 "y", any other value "n".
enum Force_e : int { FORCE_ASK = 0, FORCE_YES = 1, FORCE_NO = 2 };

constexpr int CODE_PAGE_SIZE = 20;   // codePageOut holds at most 19 characters
constexpr int PIN_SIZE = 32;         // defaultPin holds at most 31 bytes
constexpr int PATH_SIZE = 1024;      // the sign command's path buffer

struct config_t {
    char codePageOut[CODE_PAGE_SIZE] = {};  // iconv name of console and report text
    int templateNum = 0;                   // certificate template number for requests
    int force = FORCE_ASK;
    const char* keyAlias = nullptr;        // alias of the key pair of the request command
    const char* strToSign = nullptr;       // the text of -strtosign
    struct tm* runTime = nullptr;          // time taken at the start of the request command
    int folderNdx = 0;                     // highest key folder found on the token
    int deleteCount = 0;                   // number of -d options
    token_t* token = nullptr;
    int jsonOut = 0;                       // JSON output level; 0 = console text
    const char* cmd = nullptr;             // the caller's command identifier
    int tryLastPin = 0;                    // -try_last_pin: a given PIN is tried also at the token's last try
};

extern config_t Config;
extern char fileCert[PATH_SIZE];                 // recipient certificate file, "fsrar.cer"
extern SecretBuffer<PIN_SIZE> defaultPin;        // user PIN, wiped when the run ends; empty: tokenInit asks for it
extern std::vector<std::string> defaultAlias;    // aliases of -a / -f, converted to bytes
extern const char* usage_str;

// Writes the JSON error object ("cmd", "error", "errorStr") when `flag` is non-zero. Always 0.
int jsonOutputError(int flag, int error, const char* cmd);
