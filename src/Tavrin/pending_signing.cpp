// Placeholders until the signing code lands; this file is then removed.
#include "Tavrin/sign_file.h"
#include "Tavrin/sign_string.h"

int mainSignFile(token_t*, std::vector<std::string>&, const SignOptions&) { return -1; }
int tokenStrToSign(token_t*, std::string*, int, config_t*, const char*) { return -1; }

// Until the logger lands: messages go to standard error as bare text.
#include <cstdarg>
#include <cstdio>
#include "logger/logger.h"
int verbose = 0;
void log_trace_fmt(int level, const char*, const char*, int, const char* format, ...) {
    if (verbose < level) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}
const char* log_buf_get() { return nullptr; }
