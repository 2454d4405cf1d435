// The one logger of the program: filters by verbosity, writes to standard error,
// or collects the messages in the diagnostic buffer once the run answers in JSON.
#pragma once

// Verbosity: the number of "v" letters given with "-v" options.
extern int verbose;

// Level of a message: written only when `verbose` is at least the level.
enum log_level_e : int {
    LOG_ERROR = 0,   // errors and the notices that must always appear
    LOG_TRACE = 1,   // traces: "Entering", "Leaving", "\r\nInit dll: OK"
    LOG_DETAIL = 3,  // detailed traces
};

// 1: each message is preceded by a header line part on standard error.
enum log_full_info_e : int { LOG_INFO_MESSAGE = 0, LOG_INFO_FULL = 1 };
extern log_full_info_e log_full_info;

// The diagnostic buffer (null: messages go to standard error) and its size in bytes.
extern char* log_buf;
extern int log_buf_ndx_max;

void log_trace_fmt(int level, const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// A message meant for the console: printed to standard output, or, once the run answers in
// JSON (the diagnostic buffer is active), logged at `level` so that standard output carries
// only the answer.
void log_console(int level, const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Starts the diagnostic buffer: `size` bytes (0 means 4096), header mode `info`.
int log_buf_init(int size, int info);

// The buffer text with every line feed and carriage return turned into a space,
// or null when no buffer was started.
const char* log_buf_get();

// Drops the buffer and resets the logger to its start state (for tests).
void log_reset();

// Log under an explicit function name (some messages carry a fixed one, such as "PrintError").
#define LOG_AS(level, function, ...) log_trace_fmt((level), (function), __FILE__, __LINE__, __VA_ARGS__)
// Log under the calling function's name.
#define LOG(level, ...) LOG_AS((level), __func__, __VA_ARGS__)
// A console message (log_console) under an explicit function name.
#define CONSOLE_AS(level, function, ...) log_console((level), (function), __FILE__, __LINE__, __VA_ARGS__)
