// Stop requests (SIGINT, SIGTERM, SIGHUP; Ctrl-C and the like on Windows): the run's
// temporary files go, the token is closed, and the process ends with the signal's usual status.
#pragma once
#include <string>

// Installs the handlers; called once by main before any command runs.
void interruptSetup();

// The signal that asked the run to stop, or 0. Work that has not begun yet is not begun.
int interruptRequested();

// A temporary file of the run, removed when a stop request ends the run (with the temporary
// files libzip makes beside it, NAME.XXXXXX). The tracking slot, or -1 when none is free.
int interruptTrack(const std::string& path);
void interruptUntrack(int slot);

// Between these the token is open. A stop request that comes then lets the run go on to
// close the token (for a short while at most); the process ends as the token is closed.
void interruptTokenOpened();
void interruptTokenClosed();
