// The logger's filter, its diagnostic buffer and the header it writes on standard error.
#include <gtest/gtest.h>

#include <string>

#include "logger/logger.h"

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { log_reset(); }
    void TearDown() override { log_reset(); }
};

// At verbosity 0 only LOG_ERROR passes, so the first check sees "e0;" alone. After verbose is set
// to 1, LOG_TRACE passes but LOG_DETAIL still does not. The buffer keeps earlier messages and
// appends with no separator, which gives "e0;" + "e0;" + "t1;".
TEST_F(LoggerTest, LevelsAgainstVerbosity) {
    log_buf_init(0, 0);
    LOG(LOG_ERROR, "e0;");
    LOG(LOG_TRACE, "t1;");
    EXPECT_STREQ(log_buf_get(), "e0;");
    verbose = 1;
    LOG(LOG_ERROR, "e0;");
    LOG(LOG_TRACE, "t1;");
    LOG(LOG_DETAIL, "d3;");
    EXPECT_STREQ(log_buf_get(), "e0;e0;t1;");
}

// Before log_buf_init the buffer pointer is null and each passing message goes to standard error
// as bare text, with no header and no line break. The trace message is still filtered out at the
// default verbosity.
TEST_F(LoggerTest, WithoutBufferMessagesGoBareToStandardError) {
    EXPECT_EQ(log_buf_get(), nullptr);
    testing::internal::CaptureStderr();
    LOG(LOG_ERROR, "Library %s not found.", "x.so");
    LOG(LOG_TRACE, "hidden");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Library x.so not found.");
}

// The default buffer holds 4096 bytes, and one byte is kept for the terminator. Five 1000-byte
// messages therefore leave exactly 4095 'a's, and a message that arrives once the buffer is full
// is dropped.
TEST_F(LoggerTest, FullBufferKeepsFirstBytesAndTerminator) {
    log_buf_init(0, 0);
    ASSERT_EQ(log_buf_ndx_max, 4096);
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 5; ++i) LOG(LOG_ERROR, "%s", chunk.c_str());
    LOG(LOG_ERROR, "lost");
    const std::string text = log_buf_get();
    EXPECT_EQ(text, std::string(4095, 'a'));
}

// A size of 8 leaves room for 7 characters. "abc" takes 3 of them, so only "defg" of the second
// message fits and the cut falls inside that message.
TEST_F(LoggerTest, SmallBufferCutsWithinMessage) {
    log_buf_init(8, 0);
    LOG(LOG_ERROR, "abc");
    LOG(LOG_ERROR, "defghij");
    EXPECT_STREQ(log_buf_get(), "abcdefg");
}

// Each '\r' and each '\n' is replaced by one space rather than removed. "\r\n" at the start
// therefore becomes two spaces, and "\nx\r" becomes " x ".
TEST_F(LoggerTest, LineBreaksBecomeSpaces) {
    log_buf_init(0, 0);
    LOG(LOG_ERROR, "\r\nSlots weren't found in the token");
    LOG(LOG_ERROR, "\nx\r");
    EXPECT_STREQ(log_buf_get(), "  Slots weren't found in the token x ");
}

// In header mode 1 the header goes to standard error and the message text goes to the buffer. The
// header is CR LF, a date, a time with a 12-digit fraction, the name given to LOG_AS followed by
// "()", and a file:line pair in parentheses.
TEST_F(LoggerTest, HeaderGoesToStandardErrorAndMessageIntoBuffer) {
    log_buf_init(0, 1);
    testing::internal::CaptureStderr();
    LOG_AS(LOG_ERROR, "tokenInit", "Error(%i): tokenLibInit()", -1);
    const std::string header = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        header, "\r\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{12} tokenInit\\(\\) \\(.*:[0-9]+\\) "))
        << header;
    EXPECT_STREQ(log_buf_get(), "Error(-1): tokenLibInit()");
}

// A header mode that is not recognised, such as 7, falls back to LOG_INFO_MESSAGE. Nothing is then
// written to standard error, and only the message reaches the buffer.
TEST_F(LoggerTest, UnknownHeaderModeMeansMessageOnly) {
    log_buf_init(0, 7);
    EXPECT_EQ(log_full_info, LOG_INFO_MESSAGE);
    testing::internal::CaptureStderr();
    LOG(LOG_ERROR, "m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(log_buf_get(), "m");
}

}  // namespace
