// getopt with the GNU C library's argument order: options and non-option arguments may be
// mixed, and the non-options are moved behind the options as the scan goes on, so that
// optind names the first of them at the end. Built for systems whose C library lacks that
// order; it answers exactly as the GNU getopt does for short options (the option string's
// leading "+", "-" and ":", "::" optional arguments, "--", POSIXLY_CORRECT).
#pragma once

struct GnuGetoptState {
    int optind = 1;
    int opterr = 1;
    int optopt = '?';
    char* optarg = nullptr;
    // The scan's own position: set up when optind is 0 or on the first call.
    bool initialized = false;
    const char* nextchar = nullptr;  // the next letter in the current option word
    int ordering = 0;                // permute, require order or return in order
    int firstNonopt = 1;             // the non-options skipped so far: [firstNonopt, lastNonopt)
    int lastNonopt = 1;
};

int gnuGetopt(GnuGetoptState& state, int argc, char* const* argv, const char* optstring);
