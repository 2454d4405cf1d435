// The command line: the input's zero bytes separate the words after the program name. The
// words go through the option parser as main runs it, and through the "#Params" line, which
// must show no PIN that getopt takes from them.
#include <getopt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tavrin/options.h"
#include "fuzz_state.h"

namespace {

constexpr size_t MAX_WORDS = 64;
// The program's option letters, for an independent scan of where getopt finds the PIN.
constexpr char OPTIONS[] = "dhp:c:v::n:s:a:f:l::r:t:u:";

struct Pin {
    size_t word;    // index in argv
    size_t offset;  // where the PIN starts in the word
};

// Every PIN getopt takes from the words, found by a getopt scan of a copy of argv.
std::vector<Pin> pinsOf(std::vector<char*> argv) {
    std::vector<Pin> pins;
    const int argc = static_cast<int>(argv.size()) - 1;
    std::vector<char*> original = argv;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv.data(), OPTIONS)) != -1) {
        if (c != 'p' || !optarg) continue;
        for (size_t k = 0; k < original.size() - 1; ++k) {
            const size_t len = strlen(original[k]);
            if (optarg >= original[k] && optarg <= original[k] + len) pins.push_back({k, size_t(optarg - original[k])});
        }
    }
    return pins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"tavrin"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < MAX_WORDS; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < MAX_WORDS && (!word.empty() || (size && data[size - 1] != 0))) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    token_t token;
    token.libName = DEFAULT_LIB_NAME;
    runStateReset(&token, false);

    const std::vector<std::string> params = paramsForLog(argc, argv.data());
    if (params.size() != words.size()) abort();
    for (const Pin& pin : pinsOf(argv)) {
        const std::string value = words[pin.word].substr(pin.offset);
        // A PIN of mask characters only cannot be told from the mask.
        if (value.empty() || value.find_first_not_of('*') == std::string::npos) continue;
        if (params[pin.word].find(value, pin.offset) != std::string::npos) {
            fprintf(stderr, "the PIN \"%s\" of word %zu shows in the #Params line as \"%s\"\n", value.c_str(),
                    pin.word, params[pin.word].c_str());
            abort();
        }
    }

    runStateReset(&token, false);
    verbose = verbosityPreScan(argc, argv.data());
    verbose = 0;
    CommandLine line;
    if (parseOptions(argc, argv.data(), &token, &line) != 0) return 0;
    if (reportCommandLineError(line)) return 0;
    if (line.inputFile) inputFileFits(line.inputFile, defaultAlias.size());
    return 0;
}
