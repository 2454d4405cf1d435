// The run's one JSON answer: written once, one line, "errorStr" always present and UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "Tavrin/config.h"
#include "Tavrin/json_answer.h"
#include "logger/logger.h"

namespace {

std::string write(json_t* answer) {
    testing::internal::CaptureStdout();
    jsonAnswerWrite(answer);
    return testing::internal::GetCapturedStdout();
}

TEST(JsonAnswer, OneLineOnceWithTheLogAsUtf8) {
    log_reset();
    jsonAnswerReset();
    log_buf_init(0, 0);
    LOG(LOG_ERROR, "\r\nLibrary /tmp/\xFF.so not found.");
    JsonPtr first(json_object());
    json_object_set_new(first.get(), "error", json_integer(-1));
    EXPECT_EQ(write(first.get()), "{\"error\": -1, \"errorStr\": \"  Library /tmp/\\\\xFF.so not found.\"}\n");
    EXPECT_TRUE(jsonAnswerWritten());

    // A second answer of the same run is not written.
    JsonPtr second(json_object());
    EXPECT_EQ(write(second.get()), "");
    EXPECT_EQ(jsonAnswerWrite(second.get()), -1);

    // No object at all (out of memory): still one line with an error.
    jsonAnswerReset();
    EXPECT_EQ(write(nullptr), "{\"error\": -1, \"errorStr\": \"the JSON answer could not be made\"}\n");

    // The error object of jsonOutputError takes "cmd" as UTF-8 too.
    jsonAnswerReset();
    testing::internal::CaptureStdout();
    jsonOutputError(1, -5, "c\xFF");
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("\"cmd\": \"c\\\\xFF\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"error\": -5"), std::string::npos) << line;
    log_reset();
    jsonAnswerReset();
}

}  // namespace
