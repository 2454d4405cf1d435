// The getopt that Windows builds use must read every command line exactly as the GNU C
// library's getopt does: the same letters, arguments, optind, optopt and final argv order.
#include <gtest/gtest.h>

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gnu_getopt.h"

namespace {

// A letter with ':' needs an argument, and one with '::' takes an argument only when it is
// attached.
const char OPTIONS[] = "dhp:c:v::n:s:a:f:l::r:u:";

// Every getopt answer of one scan, then the final optind and the words' final order.
std::string trace(int c, const char* optarg, int optind, int optopt) {
    // One answer as code[optarg]@optind/optopt. optopt is shown only for '?', where it names the
    // unknown letter or the one missing its argument.
    return std::to_string(c) + "[" + (optarg ? optarg : "(null)") + "]@" + std::to_string(optind) + "/" +
           std::to_string(c == '?' ? optopt : 0) + " ";
}

// The final argv shows how getopt reordered the words.
std::string finish(int optind, const std::vector<char*>& argv) {
    std::string out = "end@" + std::to_string(optind) + ":";
    for (char* word : argv)
        if (word) out += std::string(" ") + word;
    return out;
}

// `words` is taken by value, so argv points into strings this call owns. The nullptr ends argv.
std::string scanWithLibc(std::vector<std::string> words, const char* options) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // Setting optind to 0 makes the GNU getopt start over and read POSIXLY_CORRECT again. opterr =
    // 0 keeps it from printing messages.
    optind = 0;  // a fresh scan
    opterr = 0;
    std::string out;
    int c;
    while ((c = getopt(static_cast<int>(words.size()), argv.data(), options)) != -1)
        out += trace(c, optarg, optind, optopt);
    return out + finish(optind, argv);
}

// A fresh state per scan plays the part of resetting optind.
std::string scanWithOurs(std::vector<std::string> words, const char* options) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    GnuGetoptState state;
    state.opterr = 0;
    std::string out;
    int c;
    while ((c = gnuGetopt(state, static_cast<int>(words.size()), argv.data(), options)) != -1)
        out += trace(c, state.optarg, state.optind, state.optopt);
    return out + finish(state.optind, argv);
}

// Words such as "-sign" are read as clustered letters, 's' with "ign" as its argument. The lines
// also cover mixed options and words, "--", a lone "-", unknown and high bytes, and a missing
// argument at the end.
const std::vector<std::vector<std::string>> COMMAND_LINES = {
    {"tavrin"},
    {"tavrin", "-sign", "R1.xml", "-a", "A1", "-p", "1234"},
    {"tavrin", "R1.xml", "-a", "A1", "-p", "1234", "-sign"},
    {"tavrin", "-sign", "-a", "A1"},
    {"tavrin", "-a", "A1", "A2", "A3", "-p", "1", "free", "-lj"},
    {"tavrin", "x", "y", "-d", "z", "-vvv", "w", "-v", "-h"},
    {"tavrin", "-ljj", "-lib", "mod.dll", "-cmd", "42", "-co=cp1251"},
    {"tavrin", "-strtosign", "text", "-a", "A", "-p"},
    {"tavrin", "-x", "-n", "-", "--", "-d", "rest"},
    {"tavrin", "a", "--", "-d", "b"},
    {"tavrin", "a", "b", "--"},
    {"tavrin", "-dhv", "-dpPIN", "-dp", "PIN", "-vv"},
    {"tavrin", "-Q", "-\xff", "-:", "-;", "-c"},
    {"tavrin", "-uploadcert", "-d", "-reqgen", "-comn", "Name", "-cer", "f.cer"},
    {"tavrin", "-", "-l", "-", "x", "-s", "GOST", "-no_zip", "-no_enc", "y"},
};

TEST(GnuGetopt, ReadsEveryCommandLineAsTheGnuLibrary) {
    // With a leading '+' the scan stops at the first word that is not an option. With '-' such
    // words come back as code 1. With ':' a missing argument gives ':' instead of '?'.
    for (const char* options : {OPTIONS, "+ab:c::", "-ab:c::", ":ab:c::"}) {
        for (const auto& words : COMMAND_LINES) {
            std::string shown;
            for (const auto& w : words) shown += w + " ";
            EXPECT_EQ(scanWithOurs(words, options), scanWithLibc(words, options))
                << "options \"" << options << "\", command line: " << shown;
        }
    }
}

TEST(GnuGetopt, PosixlyCorrectStopsAtTheFirstNonOption) {
    // Both scans must see the variable. The GNU getopt reads it because each scan starts over with
    // optind = 0.
    setenv("POSIXLY_CORRECT", "1", 1);
    for (const auto& words : COMMAND_LINES) EXPECT_EQ(scanWithOurs(words, OPTIONS), scanWithLibc(words, OPTIONS));
    unsetenv("POSIXLY_CORRECT");
}

}  // namespace
