// The GNU getopt scan for short options, kept to the same steps so that both systems read
// a command line alike (the Linux build uses the C library's own).
#include "platform/gnu_getopt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// PERMUTE moves non-options behind the options, REQUIRE_ORDER stops at the first non-option,
// RETURN_IN_ORDER returns each non-option as code 1 with optarg set to it.
enum Ordering { PERMUTE, REQUIRE_ORDER, RETURN_IN_ORDER };

// A lone "-" counts as a non-option; "--" passes this test and is caught separately.
bool isNonOption(const char* word) { return word[0] != '-' || word[1] == '\0'; }

// Moves the skipped non-options [firstNonopt, lastNonopt) behind the options that followed
// them [lastNonopt, optind), keeping the order within each group.
void exchange(char* const* argv, GnuGetoptState& s) {
    char** words = const_cast<char**>(argv);
    // Example: words a, b, -x at 1..3 with optind 4: the rotation gives -x, a, b, firstNonopt
    // becomes 2 and lastNonopt 4.
    std::rotate(words + s.firstNonopt, words + s.lastNonopt, words + s.optind);
    s.firstNonopt += s.optind - s.lastNonopt;
    s.lastNonopt = s.optind;
}

const char* initialize(GnuGetoptState& s, const char* optstring) {
    // An optind of 0 asks for a restart; the scan begins at 1, after the program name.
    if (s.optind == 0) s.optind = 1;
    s.firstNonopt = s.lastNonopt = s.optind;
    s.nextchar = nullptr;
    if (optstring[0] == '-') {
        s.ordering = RETURN_IN_ORDER;
        ++optstring;
    } else if (optstring[0] == '+') {
        s.ordering = REQUIRE_ORDER;
        ++optstring;
    } else if (std::getenv("POSIXLY_CORRECT")) {
        s.ordering = REQUIRE_ORDER;
    } else {
        s.ordering = PERMUTE;
    }
    s.initialized = true;
    return optstring;
}

}  // namespace

int gnuGetopt(GnuGetoptState& s, int argc, char* const* argv, const char* optstring) {
    if (argc < 1) return -1;
    s.optarg = nullptr;
    // On later calls the ordering sign is still skipped, so that strchr never matches '+' or '-'
    // as an option letter.
    if (s.optind == 0 || !s.initialized)
        optstring = initialize(s, optstring);
    else if (optstring[0] == '-' || optstring[0] == '+')
        ++optstring;
    // A leading ':' silences the messages and makes a missing argument return ':'.
    const bool printErrors = s.opterr && optstring[0] != ':';

    if (!s.nextchar || !*s.nextchar) {
        // Between words: skip (and later move) non-options, stop at "--" or the end.
        if (s.lastNonopt > s.optind) s.lastNonopt = s.optind;
        if (s.firstNonopt > s.optind) s.firstNonopt = s.optind;
        if (s.ordering == PERMUTE) {
            if (s.firstNonopt != s.lastNonopt && s.lastNonopt != s.optind)
                exchange(argv, s);
            else if (s.lastNonopt != s.optind)
                s.firstNonopt = s.optind;
            while (s.optind < argc && isNonOption(argv[s.optind])) ++s.optind;
            s.lastNonopt = s.optind;
        }
        // Everything after "--" joins the non-option group (lastNonopt = argc) and is never
        // scanned.
        if (s.optind != argc && std::strcmp(argv[s.optind], "--") == 0) {
            ++s.optind;
            if (s.firstNonopt != s.lastNonopt && s.lastNonopt != s.optind)
                exchange(argv, s);
            else if (s.firstNonopt == s.lastNonopt)
                s.firstNonopt = s.optind;
            s.lastNonopt = argc;
            s.optind = argc;
        }
        if (s.optind == argc) {
            // Leaves optind on the first non-option, where the caller finds the operands.
            if (s.firstNonopt != s.lastNonopt) s.optind = s.firstNonopt;
            return -1;
        }
        if (isNonOption(argv[s.optind])) {
            if (s.ordering == REQUIRE_ORDER) return -1;
            s.optarg = argv[s.optind++];
            return 1;
        }
        s.nextchar = argv[s.optind] + 1;
    }

    char c = *s.nextchar++;
    const char* spec = std::strchr(optstring, c);
    // optind moves past the word when this letter ends it, so that a separate argument is then
    // argv[optind].
    if (*s.nextchar == '\0') ++s.optind;
    // ':' and ';' are refused even when the option string holds them.
    if (!spec || c == ':' || c == ';') {
        if (printErrors) std::fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], c);
        s.optopt = c;
        return '?';
    }
    if (spec[1] == ':') {
        if (spec[2] == ':') {
            // Optional argument: only the rest of the same word.
            if (*s.nextchar != '\0') {
                s.optarg = const_cast<char*>(s.nextchar);
                ++s.optind;
            } else {
                s.optarg = nullptr;
            }
        } else if (*s.nextchar != '\0') {
            s.optarg = const_cast<char*>(s.nextchar);
            ++s.optind;
        } else if (s.optind == argc) {
            if (printErrors) std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], c);
            s.optopt = c;
            c = optstring[0] == ':' ? ':' : '?';
        } else {
            s.optarg = argv[s.optind++];
        }
        // The argument took the rest of the word, so the next call starts on a new word.
        s.nextchar = nullptr;
    }
    return c;
}
