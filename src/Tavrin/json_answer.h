// The run's one JSON answer. Every JSON command hands its answer object here, so that
// standard output carries exactly one JSON line in UTF-8, whatever happened.
#pragma once
#include <jansson.h>

#include <cstddef>
#include <memory>
#include <string>

struct JsonDeleter {
    void operator()(json_t* json) const { json_decref(json); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// A JSON string of any bytes: valid UTF-8 as it is, every other byte as \xNN.
json_t* jsonText(const char* data, size_t len);
json_t* jsonText(const std::string& text);
json_t* jsonText(const char* text);

// Adds "errorStr" (the diagnostic log, as UTF-8) to `answer` and writes it as one line on
// standard output. Only the first answer of a run is written: 0, or -1 when one was
// written already. When the object cannot be serialised, a minimal error object is
// written in its place, so the caller still reads one line.
int jsonAnswerWrite(json_t* answer);

// Whether the run has written its JSON answer.
bool jsonAnswerWritten();

// Forgets the written answer (for tests).
void jsonAnswerReset();
