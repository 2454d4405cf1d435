// Character-set conversion, trimming and the case-blind search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"

namespace {

const char MOSKVA_UTF8[] = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0";  // "Москва"
const char MOSKVA_CP866[] = "\x8C\xAE\xE1\xAA\xA2\xA0";

TEST(ConvStr, Utf8ToCp866) {
    char dst[32];
    ASSERT_EQ(convStr(MOSKVA_UTF8, -1, "utf-8", dst, sizeof dst, "cp866"), 0);
    EXPECT_STREQ(dst, MOSKVA_CP866);
}

TEST(ConvStr, ExplicitLengthStopsEarly) {
    char dst[32];
    ASSERT_EQ(convStr(MOSKVA_UTF8, 4, "utf-8", dst, sizeof dst, "cp866"), 0);
    EXPECT_STREQ(dst, "\x8C\xAE");
}

TEST(ConvStr, SameSetIgnoringCaseCopies) {
    // A byte that is not UTF-8 passes: nothing is converted.
    char dst[32];
    ASSERT_EQ(convStr("ab\xFF" "c", 0, "UTF-8", dst, sizeof dst, "utf-8"), 0);
    EXPECT_STREQ(dst, "ab\xFF" "c");
    ASSERT_EQ(convStr("abcdef", -1, "cp866", dst, 4, "CP866"), 0);
    EXPECT_STREQ(dst, "abc");
}

TEST(ConvStr, UnknownSetLeavesDestinationUnchanged) {
    char dst[8] = "keep";
    EXPECT_EQ(convStr("abc", -1, "utf-8", dst, sizeof dst, "no-such-charset"), -3);
    EXPECT_STREQ(dst, "keep");
}

TEST(ConvStr, SmallBufferCutsAtWholeCharacter) {
    // Six bytes of room: two Cyrillic letters (4 bytes) fit, the third would need 2 more
    // than the one left beside the terminator.
    char dst[6];
    memset(dst, 'x', sizeof dst);
    ASSERT_EQ(convStr(MOSKVA_CP866, -1, "cp866", dst, sizeof dst, "utf-8"), 0);
    EXPECT_STREQ(dst, "\xD0\x9C\xD0\xBE");
}

TEST(ConvStr, InvalidInputKeepsTextBeforeIt) {
    char dst[16];
    ASSERT_EQ(convStr("ab\xFF" "cd", -1, "utf-8", dst, sizeof dst, "cp866"), 0);
    EXPECT_STREQ(dst, "ab");
}

TEST(ConvStr, NullArguments) {
    char dst[4];
    EXPECT_EQ(convStr(nullptr, -1, "utf-8", dst, sizeof dst, "cp866"), -1);
    EXPECT_EQ(convStr("a", -1, "utf-8", nullptr, 4, "cp866"), -1);
}

TEST(StrTrim, Table) {
    struct Case {
        const char* input;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {"  \tabc \r\n", 0, "abc"},
        {"abc", 0, "abc"},
        {"   ", 0, ""},
        {"", -1, ""},
        {"\va b\f", 0, "\va b\f"},  // only space, tab, line feed and carriage return are cut
        {"\n\r x", 0, "x"},
    };
    for (const Case& c : cases) {
        std::string storage(c.input);
        char* text = storage.data();
        EXPECT_EQ(strTrim(&text), c.result) << '"' << c.input << '"';
        EXPECT_STREQ(text, c.output) << '"' << c.input << '"';
    }
    EXPECT_EQ(strTrim(nullptr), -1);
    char* none = nullptr;
    EXPECT_EQ(strTrim(&none), -1);
}

TEST(Stristr3, Table) {
    const char* model = "JaCarta GOST 2.0";
    EXPECT_EQ(stristr3(model, "gost"), model + 8);
    EXPECT_EQ(stristr3(model, "JACARTA gost 2.0"), model);
    EXPECT_EQ(stristr3("Rutoken", "gost"), nullptr);
    EXPECT_EQ(stristr3("GOS", "gost"), nullptr);  // the needle runs past the end
    const char* abc = "abc";
    EXPECT_EQ(stristr3(abc, ""), abc);
    EXPECT_EQ(stristr3("", "a"), nullptr);
    const char* proJava = "eToken ProJava";
    EXPECT_EQ(stristr3(proJava, "projava"), proJava + 7);
    // Only ASCII letters fold: a Cyrillic byte pair is compared as it is.
    EXPECT_EQ(stristr3("\xD0\x9C", "\xD0\xBC"), nullptr);
}

}  // namespace

TEST(Utf8Escaped, KeepsUtf8AndEscapesEveryOtherByte) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {MOSKVA_UTF8, MOSKVA_UTF8},
        {MOSKVA_CP866, "\\x8C\\xAE\xE1\xAA\xA2\\xA0"},  // E1 AA A2 happens to be a UTF-8 character
        {std::string("a\0b", 3), std::string("a\0b", 3)},     // a zero byte is a character; JSON escapes it
        {"\xD0", "\\xD0"},                                     // cut sequence at the end
        {"\xD0" "A", "\\xD0" "A"},                             // cut sequence before ASCII
        {"\xC0\xAF", "\\xC0\\xAF"},                            // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},          // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // four bytes, valid
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8Escaped(c.in.data(), c.in.size()), c.out) << c.out;
    EXPECT_EQ(utf8Escaped(nullptr, 3), "");
}
