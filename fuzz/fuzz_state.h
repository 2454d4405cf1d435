// What the harnesses share: the program's global state put back as main starts it, so that
// no input sees what the one before it left behind.
#pragma once
#include <getopt.h>

#include <cstring>

#include "Tavrin/config.h"
#include "logger/logger.h"

// Config, the PIN, the aliases, the recipient file, getopt and the logger as at the start of
// main, with `token` as the run's token. With `diagnosticBuffer` the messages are collected as
// in JSON mode instead of going to standard error.
inline void runStateReset(token_t* token, bool diagnosticBuffer) {
    log_reset();
    Config = config_t();
    strcpy(Config.codePageOut, "cp866");
    Config.templateNum = 12;
    Config.token = token;
    if (token) token->codePage = Config.codePageOut;
    strcpy(fileCert, "fsrar.cer");
    memset(defaultPin, 0, sizeof defaultPin);
    defaultAlias.clear();
    optind = 0;  // glibc's getopt starts afresh, forgetting where the last scan stopped
    opterr = 0;
    if (diagnosticBuffer) log_buf_init(0, LOG_INFO_MESSAGE);
}
