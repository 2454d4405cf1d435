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
#include "logger/logger.h"

namespace {

const char OPTION_STRING[] = "dhp:c:v::n:s:a:f:l::r:u:";

bool startsWith(const char* text, const char* prefix) {
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// The argument getopt will look at next, or none at the end of the command line.
const char* nextArgument(int argc, char** argv) { return optind < argc ? argv[optind] : nullptr; }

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
    } else if (strcasecmp(optarg, "ignf") == 0) {
        ++line->signCount;
        ++line->noVerif;
        ++line->noZip;
        ++line->noEnc;
        line->inputFile = nextArgument(argc, argv);
    } else if (strcasecmp(optarg, "ign") == 0) {
        ++line->signCount;
        line->inputFile = nextArgument(argc, argv);
    } else {
        line->findSlot = optarg;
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

void optionP(CommandLine* line) {
    line->pinGiven = 1;
    setPin(optarg, "-p", line);
}

// Notes an option whose value (the next argument) is missing.
void valueRequired(const char* value, const char* option, CommandLine* line) {
    if (value || !line->valueMissing.empty()) return;
    line->valueMissing = std::string("Option -") + option + " requires a value.";
}

void optionR(char** argv, CommandLine* line) {
    const char* value = nullptr;
    if (argcmp(argv, "reqgen", nullptr)) {
        ++line->requestCount;
        ++Config.jsonOut;
        Config.force = FORCE_YES;
    } else if (argcmp(argv, "reqfile", &value)) {
        valueRequired(value, "reqfile", line);
        line->reqFile = value;
    } else if (argcmp(argv, "reqattr", &value)) {
        valueRequired(value, "reqattr", line);
        if (value) line->reqAttrs.push_back(value);
    }
}

// Number of "v" letters at the start of `text`.
int leadingVs(const char* text) {
    int count = 0;
    while (text && text[count] == 'v') ++count;
    return count;
}

}  // namespace

int argcmp(char** argv, const char* name, const char** value) {
    if (!optarg || !name || !*name || strcmp(optarg, name + 1) != 0) return 0;
    if (!value) return 1;
    const char* next = argv[optind];  // argv ends with a null pointer
    *value = next && next[0] != '-' ? next : nullptr;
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
    return params;
}

int parseOptions(int argc, char** argv, token_t* token, CommandLine* line) {
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, OPTION_STRING)) != -1) {
        switch (c) {
        case 's': optionS(argc, argv, line); break;
        case 'a':
        case 'f':
            if (aliasesParser(argc, argv) != 0) return -1;
            break;
        case 'p': optionP(line); break;
        case 'l': optionL(argv, token, line); break;
        case 'n': optionN(line); break;
        case 'c': optionC(argc, argv, line); break;
        case 'r': optionR(argv, line); break;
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
    return 0;
}

void pinFromEnvironment(CommandLine* line) {
    if (line->pinGiven) return;
    const char* pin = getenv(PIN_ENVIRONMENT);
    if (pin && *pin) setPin(pin, PIN_ENVIRONMENT, line);
}

int reportCommandLineError(const CommandLine& line) {
    if (line.errorCount) {
        // getopt hands a byte above 0x7F over as a negative char.
        const unsigned char option = static_cast<unsigned char>(optopt);
        if (option == 'c')
            LOG(LOG_ERROR, "Option -%c requires an argument.", option);
        else if (isprint(option))
            LOG(LOG_ERROR, "Unknown option `-%c'.", option);
        else
            LOG(LOG_ERROR, "Unknown option character `\\x%x'.", static_cast<unsigned>(option));
        return 1;
    }
    for (const std::string* message : {&line.valueTooLong, &line.valueMissing}) {
        if (message->empty()) continue;
        LOG(LOG_ERROR, "%s", message->c_str());
        return 1;
    }
    return 0;
}

int inputFileFits(const char* name, size_t aliasCount) {
    const size_t needed = strlen(name) + 4 * aliasCount + strlen(".zip") + strlen(".enc") + 1;
    return needed <= static_cast<size_t>(PATH_SIZE) ? 1 : 0;
}
