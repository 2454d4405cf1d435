// The JSON error object that answers every command that failed or has no JSON form of its own.
#include "Tavrin/config.h"
#include "Tavrin/json_answer.h"

int jsonOutputError(int flag, int error, const char* cmd) {
    if (!flag) return 0;
    JsonPtr object(json_object());
    if (object) {
        if (cmd) json_object_set_new(object.get(), "cmd", jsonText(cmd));
        json_object_set_new(object.get(), "error", json_integer(error));
    }
    jsonAnswerWrite(object.get());
    return 0;
}
