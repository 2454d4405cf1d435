// The logger: verbosity filter, optional header on standard error, diagnostic buffer.
#include "logger/logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/platform.h"

// Starts at 0, so only LOG_ERROR messages pass until the verbosity is raised.
int verbose = 0;
log_full_info_e log_full_info = LOG_INFO_MESSAGE;
char* log_buf = nullptr;
// The buffer's whole capacity, its terminating zero included; 0 while no buffer is active.
int log_buf_ndx_max = 0;

namespace {
constexpr int DEFAULT_BUF_SIZE = 4096;
// Filled with zeros by log_buf_init, so log_buf is a terminated string from the start; log_buf
// points into this vector and is set again whenever it is reassigned.
std::vector<char> bufferStorage;  // owns what log_buf points to

void writeHeader(const char* function, const char* file, int line) {
    time_t now = time(nullptr);
    tm local{};
    // When localtime_r fails, neither the time stamp nor the tick is written and only the location
    // part follows.
    if (localtime_r(&now, &local)) {
        char stamp[50];
        // strftime returns 0 when the text does not fit, so the stamp is emptied rather than
        // printed undefined.
        if (strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0) stamp[0] = '\0';
        fprintf(stderr, "\r\n%s:", stamp);
        fprintf(stderr, "%012lu ", static_cast<unsigned long>(platformTickMs()));
    }
    fprintf(stderr, "%s() (%s:%d) ", function ? function : "", file ? file : "", line);
}
}  // namespace

void log_trace_fmt(int level, const char* function, const char* file, int line, const char* format, ...) {
    // With verbose 1, for example, LOG_ERROR (0) and LOG_TRACE (1) pass and LOG_DETAIL (3) is
    // dropped.
    if (verbose < level || !format) return;
    // The header always goes to standard error, even while the message itself is collected in the
    // buffer.
    if (log_full_info == LOG_INFO_FULL) {
        writeHeader(function, file, line);
        fflush(stderr);
    }
    va_list args;
    va_start(args, format);
    if (log_buf) {
        // Append what fits; once the buffer is full further text is dropped.
        const size_t used = strnlen(log_buf, static_cast<size_t>(log_buf_ndx_max));
        // With a size of 4096 and 4095 bytes used, only the terminator's room is left and nothing
        // is added; otherwise vsnprintf cuts the text to the room left and terminates it.
        if (used + 1 < static_cast<size_t>(log_buf_ndx_max))
            vsnprintf(log_buf + used, static_cast<size_t>(log_buf_ndx_max) - used, format, args);
    } else {
        vfprintf(stderr, format, args);
        fflush(stderr);
    }
    va_end(args);
}

void log_console(int level, const char* function, const char* file, int line, const char* format, ...) {
    if (!format) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 bytes.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (log_buf)
        log_trace_fmt(level, function, file, line, "%s", text);
    else
        fputs(text, stdout);
}

// Calling it again drops whatever the buffer held; any `info` other than LOG_INFO_FULL gives
// message mode.
int log_buf_init(int size, int info) {
    if (size <= 0) size = DEFAULT_BUF_SIZE;
    bufferStorage.assign(static_cast<size_t>(size), '\0');
    log_buf = bufferStorage.data();
    log_buf_ndx_max = size;
    log_full_info = info == LOG_INFO_FULL ? LOG_INFO_FULL : LOG_INFO_MESSAGE;
    return 0;
}

const char* log_buf_get() {
    if (!log_buf) return nullptr;
    // The text goes out as one line ("errorStr").
    for (char* p = log_buf; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    return log_buf;
}

void log_reset() {
    bufferStorage.clear();
    bufferStorage.shrink_to_fit();
    // With log_buf null, messages go to standard error again.
    log_buf = nullptr;
    log_buf_ndx_max = 0;
    log_full_info = LOG_INFO_MESSAGE;
    verbose = 0;
}
