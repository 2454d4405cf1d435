// The JSON error object that answers every command that failed or has no JSON form of its own.
#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Tavrin/config.h"
#include "logger/logger.h"

namespace {
struct JsonDeleter {
    void operator()(json_t* json) const { json_decref(json); }
};
struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
}  // namespace

int jsonOutputError(int flag, int error, const char* cmd) {
    if (!flag) return 0;
    std::unique_ptr<json_t, JsonDeleter> object(json_object());
    if (!object) return 0;
    if (cmd) json_object_set_new(object.get(), "cmd", json_string(cmd));
    json_object_set_new(object.get(), "error", json_integer(error));
    // json_string refuses text that is not UTF-8; the member is then left out.
    const char* text = log_buf_get();
    json_object_set_new(object.get(), "errorStr", json_string(text ? text : ""));
    std::unique_ptr<char, FreeDeleter> line(json_dumps(object.get(), 0));
    if (line) puts(line.get());
    return 0;
}
