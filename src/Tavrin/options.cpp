// The option table: getopt with GNU argument order, long options typed with one dash.
#include "Tavrin/options.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Tavrin/aliases.h"
#include "Tavrin/config.h"
#include "common/secret.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "token/token_uri.h"

namespace {

const char OPTION_STRING[] = "dhp:c:v::n:s:a:f:l::r:t:u:";

bool startsWith(const char* text, const char* prefix) {
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// A word that is an option, not a value: "-" and at least one more character.
bool isOptionWord(const char* word) { return word && word[0] == '-' && word[1] != '\0'; }

void missingValueRecord(const char* name, CommandLine* line) {
    if (line && line->missingValue.empty()) line->missingValue = name;
}

// The command line that parseOptions is reading, for the option helpers that take no `line`.
int parsingArgc = 0;
CommandLine* parsingLine = nullptr;

// The value of the long option just read (its word is argv[optind - 1]), by the rule of
// optionValue; a missing value is reported under the word as it was typed.
const char* nextArgument(int argc, char** argv) {
    return optionValue(argc, argv, optind >= 1 ? argv[optind - 1] : "", parsingLine);
}

// Whether `letter` takes a value in the option string (one colon after it; two: optional).
bool letterTakesValue(int letter) {
    const char* spec = letter > 0 && letter != ':' ? strchr(OPTION_STRING, letter) : nullptr;
    return spec && spec[1] == ':' && spec[2] != ':';
}

void setCodePage(const char* name, CommandLine* line) {
    if (strlen(name) >= sizeof Config.codePageOut) {
        if (line->valueTooLong.empty())
            line->valueTooLong = "Code page name of -co= is longer than " +
                                 std::to_string(sizeof Config.codePageOut - 1) + " characters.";
        return;
    }
    strcpy(Config.codePageOut, name);
}

void optionS(int argc, char** argv, CommandLine* line) {
    if (strcasecmp(optarg, "trtosign") == 0) {
        ++line->strSignCount;
        setCodePage("utf-8", line);
        ++Config.jsonOut;
        Config.strToSign = nextArgument(argc, argv);
    } else if (strcasecmp(optarg, "ignlist") == 0) {
        ++line->signListCount;
        ++Config.jsonOut;
        // The list's name, where "-" stands for standard input.
        line->signList = optionValue(argc, argv, "-signlist", line);
    } else if (strcasecmp(optarg, "ignf") == 0 || strcasecmp(optarg, "ign") == 0) {
        const bool signOnly = strcasecmp(optarg, "ignf") == 0;
        ++line->signCount;
        if (signOnly) {
            ++line->noVerif;
            ++line->noZip;
            ++line->noEnc;
        }
        // The file may also stand as a free argument ("R1.xml -a A1 -sign"); only when none
        // names it is the value missing (checked after the loop).
        const char* name = signOnly ? "-signf" : "-sign";
        if (const char* file = optionValue(argc, argv, name, nullptr))
            line->inputFile = file;
        else if (!line->fileOption)
            line->fileOption = name;
    } else {
        line->findSlot = optionValue(argc, argv, "-s", line);
        if (!line->findSlot) return;
        if (strlen(optarg) > static_cast<size_t>(FIND_SLOT_MAX) && line->valueTooLong.empty())
            line->valueTooLong = "Find-slot text of -s is longer than " + std::to_string(FIND_SLOT_MAX) + " characters.";
    }
}

void optionL(char** argv, token_t* token, CommandLine* line) {
    if (argcmp(argv, "lib", &token->libName)) return;
    ++line->listCount;
    if (optarg && optarg[0] == 'j') {
        Config.jsonOut += optarg[1] == 'j' ? 2 : 1;
        setCodePage("utf-8", line);
    }
}

void optionN(CommandLine* line) {
    if (strstr(optarg, "o_zip"))
        ++line->noZip;
    else if (strstr(optarg, "o_enc"))
        ++line->noEnc;
    else if (strstr(optarg, "o_verif"))
        ++line->noVerif;
    else
        ++line->errorCount;
}

void optionC(int argc, char** argv, CommandLine* line) {
    if (startsWith(optarg, "p=")) {
        // accepted for compatibility; the input code page is not used
    } else if (startsWith(optarg, "o=")) {
        setCodePage(optarg + 2, line);
    } else if (argcmp(argv, "comn", &line->commonName)) {
        // the common name of the request, taken from the next argument
    } else if (strcmp(optarg, "er") == 0) {
        line->inputFile = nextArgument(argc, argv);
    } else if (startsWith(optarg, "md")) {
        Config.cmd = optarg[2] ? optarg + 2 : nextArgument(argc, argv);
    } else {
        ++line->errorCount;
    }
}

// The PIN of -p or of the environment; `source` names it in the message for one too long.
void setPin(const char* pin, const char* source, CommandLine* line) {
    if (strlen(pin) >= sizeof defaultPin) {
        if (line->valueTooLong.empty())
            line->valueTooLong = std::string("PIN of ") + source + " is longer than " +
                                 std::to_string(sizeof defaultPin - 1) + " bytes.";
        return;
    }
    strcpy(defaultPin, pin);
}

void optionP(int argc, char** argv, CommandLine* line) {
    line->pinGiven = 1;
    if (const char* pin = optionValue(argc, argv, "-p", line)) {
        setPin(pin, "-p", line);
        // The argument keeps no copy of the PIN (on Windows it is the program's own copy).
        secretWipe(const_cast<char*>(pin), strlen(pin));
    }
}

void optionR(char** argv, CommandLine* line) {
    const char* value = nullptr;
    if (argcmp(argv, "reqgen", nullptr)) {
        ++line->requestCount;
        ++Config.jsonOut;
        Config.force = FORCE_YES;
    } else if (argcmp(argv, "reqfile", &line->reqFile)) {
        // the request value file, taken from the next argument
    } else if (argcmp(argv, "reqattr", &value) && value) {
        line->reqAttrs.push_back(value);
    }
}

// -tokens (list every token), -token URI (choose one), -try_last_pin (a given PIN may take
// the token's last try).
void optionT(char** argv, token_t* token, CommandLine* line) {
    if (argcmp(argv, "tokens", nullptr)) {
        ++line->tokenListCount;
        ++Config.jsonOut;
    } else if (argcmp(argv, "try_last_pin", nullptr)) {
        Config.tryLastPin = 1;
    } else if (argcmp(argv, "token", &token->tokenUri)) {
        // A URI that cannot choose a token is a command-line error: nothing runs.
        TokenUri uri;
        std::string error;
        if (token->tokenUri && tokenUriParse(token->tokenUri, &uri, &error) != 0 && line->valueTooLong.empty())
            line->valueTooLong = std::string("Token URI of -token: ") + error + ".";
    } else {
        ++line->errorCount;
    }
}

// Number of "v" letters at the start of `text`.
int leadingVs(const char* text) {
    int count = 0;
    while (text && text[count] == 'v') ++count;
    return count;
}

}  // namespace

const char* optionValue(int argc, char** argv, const char* name, CommandLine* line) {
    const bool letter = name && name[0] == '-' && name[1] != '\0' && name[2] == '\0';
    if (letter) {
        // getopt took the value from the option's own word, or from the next word, which
        // must not be an option itself.
        const bool ownWord = optind >= 1 && optarg && optarg != argv[optind - 1];
        if (optarg && (ownWord || !isOptionWord(optarg))) return optarg;
    } else if (optind < argc && !isOptionWord(argv[optind])) {
        return argv[optind++];
    }
    missingValueRecord(name, line);
    return nullptr;
}

int argcmp(char** argv, const char* name, const char** value) {
    if (!optarg || !name || !*name || strcmp(optarg, name + 1) != 0) return 0;
    if (!value) return 1;
    // Outside parseOptions the command line ends at its null pointer.
    int argc = parsingLine ? parsingArgc : optind;
    if (!parsingLine)
        while (argv[argc]) ++argc;
    *value = optionValue(argc, argv, ("-" + std::string(name)).c_str(), parsingLine);
    return 1;
}

int verbosityPreScan(int argc, char** argv) {
    int count = 0;
    for (int i = 0; i < argc; ++i)
        if (startsWith(argv[i], "-v")) count += leadingVs(argv[i] + 1);
    return count;
}

std::vector<std::string> paramsForLog(int argc, char** argv) {
    static const char MASK[] = "****";
    std::vector<std::string> params(argv, argv + argc);
    // Walk the words as getopt will, to find where the PIN stands.
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "--") == 0) break;
        if (word[0] != '-' || word[1] == '\0') continue;
        for (const char* p = word + 1; *p; ++p) {
            const char* spec = *p == ':' ? nullptr : strchr(OPTION_STRING, *p);
            if (!spec || spec[1] != ':') continue;  // a flag or an unknown letter: the next letter follows
            const bool rest = p[1] != '\0';
            if (*p == 'p') {
                if (rest)
                    params[i] = std::string(word, p + 1) + MASK;
                else if (i + 1 < argc)
                    params[i + 1] = MASK;
            }
            // The argument is the rest of the word, or the next word for a required one.
            if (!rest && spec[2] != ':') ++i;
            break;
        }
    }
    // A word meant as the PIN stays hidden also where the parser takes it otherwise: after
    // "-a -p PIN" (an empty alias in a calling script) "-p" is the alias and PIN a second one.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            params[i + 1] = MASK;
        else if (startsWith(argv[i], "-p") && argv[i][2] != '\0' && params[i] != MASK)  // "-p -pX": the PIN is "-pX"
            params[i] = std::string("-p") + MASK;
    }
    return params;
}

int parseOptions(int argc, char** argv, token_t* token, CommandLine* line) {
    parsingArgc = argc;
    parsingLine = line;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, OPTION_STRING)) != -1) {
        switch (c) {
        case 's': optionS(argc, argv, line); break;
        case 'a':
        case 'f':
            // The first refusal ends the run: a later list does not make it good.
            if (optionValue(argc, argv, c == 'a' ? "-a" : "-f", line) && !line->aliasRefusal)
                line->aliasRefusal = aliasesParser(argc, argv);
            break;
        case 'p': optionP(argc, argv, line); break;
        case 'l': optionL(argv, token, line); break;
        case 'n': optionN(line); break;
        case 'c': optionC(argc, argv, line); break;
        case 'r': optionR(argv, line); break;
        case 't': optionT(argv, token, line); break;
        case 'u':
            if (argcmp(argv, "uploadcert", &line->uploadText)) ++Config.jsonOut;
            break;
        case 'd':
            ++Config.deleteCount;
            ++Config.jsonOut;
            Config.force = FORCE_YES;
            break;
        case 'h': ++line->helpCount; break;
        case 'v': verbose += 1 + leadingVs(optarg); break;
        default: ++line->errorCount; break;
        }
    }
    parsingLine = nullptr;
    if (!line->inputFile && optind < argc) line->inputFile = argv[optind];
    if (!line->inputFile && line->fileOption) missingValueRecord(line->fileOption, line);
    // A set the system cannot convert to would leave every report's names and values empty.
    if (line->valueTooLong.empty() && !platformCharsetKnown(Config.codePageOut))
        line->valueTooLong = std::string("Code page ") + Config.codePageOut + " of -co= is not known.";
    return line->aliasRefusal;
}

void pinFromEnvironment(CommandLine* line) {
    if (line->pinGiven) return;
    char* pin = getenv(PIN_ENVIRONMENT);
    if (pin && *pin) {
        setPin(pin, PIN_ENVIRONMENT, line);
        // The environment keeps no copy of the PIN for the rest of the run either.
        secretWipe(pin, strlen(pin));
    }
}

int reportCommandLineError(const CommandLine& line) {
    if (line.errorCount) {
        // getopt hands a byte above 0x7F over as a negative char.
        const unsigned char option = static_cast<unsigned char>(optopt);
        if (letterTakesValue(option))
            LOG(LOG_ERROR, "Option -%c requires an argument.", option);
        else if (isprint(option))
            LOG(LOG_ERROR, "Unknown option `-%c'.", option);
        else
            LOG(LOG_ERROR, "Unknown option character `\\x%x'.", static_cast<unsigned>(option));
        return 1;
    }
    if (!line.missingValue.empty()) {
        LOG(LOG_ERROR, "Option %s requires an argument.", line.missingValue.c_str());
        return 1;
    }
    if (!line.valueTooLong.empty()) {
        LOG(LOG_ERROR, "%s", line.valueTooLong.c_str());
        return 1;
    }
    return 0;
}

int inputFileFits(const char* name, size_t aliasCount) {
    const size_t needed = strlen(name) + 4 * aliasCount + strlen(".zip") + strlen(".enc") + 1;
    return needed <= static_cast<size_t>(PATH_SIZE) ? 1 : 0;
}
