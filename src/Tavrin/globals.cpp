// The globals of the front end: the run configuration, the PIN, the aliases, the usage text.
#include "Tavrin/config.h"

// main overwrites codePageOut with "cp866" and templateNum with 12 before it parses the options.
config_t Config;
// Given to the sign commands as their certificate file through signOptions.
char fileCert[PATH_SIZE] = "fsrar.cer";
SecretBuffer<PIN_SIZE> defaultPin;
// aliasesParser fills this list, and main clears it after the sign commands and after a refused
// list.
std::vector<std::string> defaultAlias;

// TAVRIN_VERSION is pasted in by string-literal concatenation, so it must expand to a string
// literal. main prints this text on standard error for -h.
const char* usage_str =
    "\r\n"
    "[Version: " TAVRIN_VERSION "]\r\n"
    "Usage: \r\n"
    "   or: Tavrin.exe\t[-hv]\r\n"
    "   or: Tavrin.exe\t-sign FILE -a ALIAS -p PASSWORD\r\n"
    "\r\n"
    "Parameters:\r\n"
    "\t-sign FILE - File name for sign, encrypt and zip\r\n"
    "\t-p PIN     - Input user pin\r\n"
    "\t-a ALIAS1 ALIAS2 ...\r\n"
    "\t           - Aliases in token\r\n"
    "\t-l[jj]      - Certificate list (j - json output)\r\n"
    "\t-lib X     - X library of token\r\n"
    "\t-no_zip    - Without zipping\r\n"
    "\t-no_enc    - Without encoding\r\n"
    "\t-v[vv]\t   - Verbose\r\n"
    "\t-h\t   - Help\r\n"
    "\r\n"
    "For example:\r\n"
    "\tFile R1.xml that will be signed, encrypted and zipping:\r\n"
    "\t\tTavrin.exe -sign R1.xml -a 1_201510121319 -p 58697041 \r\n"
    "\r\n"
    "\r\n";
