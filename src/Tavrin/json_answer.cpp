// The run's one JSON answer: one line, valid UTF-8, at most once.
#include "Tavrin/json_answer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "logger/logger.h"

namespace {

bool written = false;

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};

}  // namespace

json_t* jsonText(const char* data, size_t len) {
    const std::string text = utf8Escaped(data, len);
    return json_stringn(text.data(), text.size());
}

json_t* jsonText(const std::string& text) { return jsonText(text.data(), text.size()); }

json_t* jsonText(const char* text) { return jsonText(text ? text : "", text ? strlen(text) : 0); }

int jsonAnswerWrite(json_t* answer) {
    if (written) return -1;
    written = true;
    const char* log = log_buf_get();
    std::unique_ptr<char, FreeDeleter> line;
    if (answer) {
        json_object_set_new(answer, "errorStr", jsonText(log ? log : ""));
        line.reset(json_dumps(answer, 0));
    }
    if (line) {
        puts(line.get());
    } else {
        // Out of memory, or no object at all: still one line that tells the caller so.
        const json_t* error = answer ? json_object_get(answer, "error") : nullptr;
        const long long code = json_is_integer(error) && json_integer_value(error) != 0 ? json_integer_value(error) : -1;
        printf("{\"error\": %lld, \"errorStr\": \"the JSON answer could not be made\"}\n", code);
    }
    fflush(stdout);
    return 0;
}

bool jsonAnswerWritten() { return written; }

void jsonAnswerReset() { written = false; }
