// Request subject values: the identifier checks and the request value file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "req/arr_req.h"
#include "req/req_checks.h"
#include "req/req_file.h"

namespace {

// Finds a row by exact, case-sensitive name, scanning arrReqItems up to its entry with a null
// name. It returns -1 when no row matches, which the ASSERT below turns into a stopped test.
int rowOf(const char* name) {
    for (int row = 0; arrReqItems[row].name; ++row)
        if (std::string(arrReqItems[row].name) == name) return row;
    return -1;
}

// Valid and invalid values of every checked kind, through the check of their row.
TEST(ReqValueCheck, TableOfValidAndInvalidValues) {
    struct Case {
        const char* row;
        std::string value;
        bool valid;
        // Empty for valid cases, where no message is checked.
        const char* what;  // a part of the message when the value is refused
    };
    // SNILS worked example: for 11223344595, weights 9 down to 1 on the first nine digits give
    // 9+8+14+12+15+12+12+8+5 = 95, which is the last two digits. The cases below cover sums of 99,
    // 100, 101 and over 101.
    const Case cases[] = {
        {"SNILS", "11223344595", true, ""},
        {"SNILS", "27490531692", true, ""},
        {"SNILS", "00100199800", true, ""},          // numbers up to 001-001-998 carry no control number
        {"SNILS", "00150881600", true, ""},          // sum 101: control 00
        {"SNILS", "00132667900", true, ""},          // sum 100: control 00
        {"SNILS", "00123957099", true, ""},          // sum 99: control 99
        {"SNILS", "01799617400", true, ""},          // sum 201: 201 mod 101 is 100, control 00
        {"SNILS", "11223344594", false, "control number"},
        {"SNILS", "00100199900", false, "control number"},  // the first number with one (65)
        {"SNILS", "00100199965", true, ""},
        {"SNILS", "1122334459", false, "11 digits"},
        {"SNILS", "112-233-445 95", false, "SNILS"},
        {"OGRN", "1027700132195", true, ""},
        {"OGRN", "1057746302184", true, ""},
        {"OGRN", "1027700132194", false, "check digit"},
        {"OGRN", "304500116000157", false, "is an OGRNIP (15 digits): give it as OGRNIP"},
        {"OGRN", "304500116000158", false, "give it as OGRNIP"},
        {"OGRN", "10277001321955", false, "OGRN"},   // 14 digits
        {"OGRNIP", "304500116000157", true, ""},
        {"OGRNIP", "304500116000158", false, "15 digits with the right check digit"},
        {"OGRNIP", "1027700132195", false, "is an OGRN (13 digits): give it as OGRN"},
        {"OGRNIP", "3045001160001570", false, "longer than 15"},
        {"INN", "7707083893", false, "is a legal entity's INN (10 digits): give it as INNLE"},
        {"INN", "7707083894", false, "give it as INNLE"},
        {"INNLE", "7707083893", true, ""},
        {"INNLE", "7707083894", false, "10 digits with the right check digit"},
        {"INNLE", "500100732259", false, "is a person's INN (12 digits): give it as INN"},
        {"INNLE", "770708389", false, "INNLE"},
        {"INN", "500100732259", true, ""},
        {"INN", "770641582949", true, ""},
        {"INN", "500100732269", false, "INN"},       // 11th digit wrong
        {"INN", "500100732258", false, "INN"},       // 12th digit wrong
        {"INN", "77070838", false, "INN"},
        {"INN", "77070838９3", false, "INN"},          // a full-width digit
        {"KPP", "770601001", true, ""},
        {"KPP", "7706AB001", true, ""},
        {"KPP", "7706ab001", false, "KPP"},
        {"KPP", "77A601001", false, "KPP"},
        {"KPP", "77060100", false, "KPP"},
        {"countryName", "RU", true, ""},
        {"countryName", "ru", false, "country"},
        {"countryName", "RUS", false, "longer than 2"},
        {"emailAddress", "ivanov@example.ru", true, ""},
        {"emailAddress", "иванов@пример.рф", false, "ASCII"},  // an IA5String holds none
        {"emailAddress", "ivanov.example.ru", false, "e-mail"},
        {"emailAddress", "a@b@c", false, "e-mail"},
        {"emailAddress", "@example.ru", false, "e-mail"},
        {"emailAddress", "ivanov@", false, "e-mail"},
        {"emailAddress", "iva nov@example.ru", false, "e-mail"},
        {"organizationName", std::string(64, 'x'), true, ""},
        {"organizationName", std::string(65, 'x'), false, "longer than 64 characters (65)"},
        // 64 Cyrillic letters are 128 bytes and still within 64 characters.
        {"organizationName", [] { std::string s; for (int i = 0; i < 64; ++i) s += "Ж"; return s; }(), true, ""},
        {"commonName", "Иван\xD0", false, "not valid UTF-8"},        // cut sequence
        {"commonName", "\xC0\xAF", false, "not valid UTF-8"},        // overlong "/"
        {"commonName", "\xED\xA0\x80", false, "not valid UTF-8"},    // a surrogate
        {"commonName", "\xF4\x90\x80\x80", false, "not valid UTF-8"},  // above U+10FFFF
        {"commonName", "a\tb", false, "control character"},
        {"commonName", std::string("a\0b", 3), false, "control character"},
        {"commonName", "a\xC2\x85", false, "control character"},     // U+0085, a C1 control
        // Characters that make a value display as another one.
        {"commonName", "\xE2\x80\xAE" "abc", false, "changes how it displays (U+202E)"},  // right-to-left override
        {"organizationName", "a\xE2\x80\xA8" "b", false, "(U+2028)"},  // line separator
        {"organizationName", "a\xE2\x80\xA9" "b", false, "(U+2029)"},  // paragraph separator
        {"surname", "\xEF\xBB\xBFIvanov", false, "(U+FEFF)"},       // zero-width no-break space
        {"givenName", "I\xE2\x80\x8Bvan", false, "(U+200B)"},       // zero-width space
        {"givenName", "I\xE2\x80\x8Fvan", false, "(U+200F)"},       // right-to-left mark
        {"title", "a\xE2\x81\xA0" "b", false, "(U+2060)"},             // word joiner
        {"title", "a\xE2\x81\xA9" "b", false, "(U+2069)"},             // pop directional isolate
        {"title", "a\xD8\x9C" "b", false, "(U+061C)"},                  // Arabic letter mark
        {"title", "a\xE2\x80\xAA" "b", false, "(U+202A)"},
        {"title", "a\xE2\x80\x8A" "b", true, ""},                      // U+200A hair space shows as a space
        {"title", "a\xE2\x81\xAF" "b", false, "(U+206F)"},             // a deprecated format character
        {"title", "a\xE2\x81\xB0" "b", true, ""},                      // U+2070, superscript zero
        {"title", "a\xC2\xA0" "b", true, ""},                           // no-break space
        {"title", "", true, ""},
        {"streetAddress", std::string(512, 'x'), true, ""},
        {"streetAddress", std::string(513, 'x'), false, "longer than 512"},
    };
    // Each case is checked through its row's own rule. A refused value must also give a message
    // that names the row and holds the case's phrase, so both the result and the wording are
    // pinned.
    for (const Case& c : cases) {
        const int row = rowOf(c.row);
        ASSERT_GE(row, 0) << c.row;
        std::string error;
        EXPECT_EQ(c.valid ? 0 : -1, reqValueCheck(row, c.value, &error)) << c.row << " " << c.value;
        if (c.valid) continue;
        EXPECT_NE(std::string::npos, error.find(c.row)) << "the message names the row: " << error;
        EXPECT_NE(std::string::npos, error.find(c.what)) << error;
    }
}

TEST(ReqValueCheck, MessagesShowOnlyPrintableUtf8) {
    std::string error;
    // Non-printable bytes appear in the message as \x with two upper-case hex digits, while the
    // quote and the letters stay as they are.
    ASSERT_EQ(-1, reqValueCheck(rowOf("commonName"), "a\x01\xFF\"b", &error));
    EXPECT_NE(std::string::npos, error.find("a\\x01\\xFF\"b")) << error;
    // A display-changing character is spelt out by its bytes, so the message reads as it is.
    ASSERT_EQ(-1, reqValueCheck(rowOf("commonName"), "\xE2\x80\xAE" "abc", &error));
    EXPECT_NE(std::string::npos, error.find("\"\\xE2\\x80\\xAEabc\" of commonName")) << error;
    // textShow keeps 64 characters and adds "..." to a longer text.
    EXPECT_EQ(std::string(64, 'x') + "...", textShow(std::string(100, 'x')));
    // A stray byte and a NUL byte spelt out, a whole Cyrillic letter kept.
    EXPECT_EQ("\\x98 \xD0\x98 \\x00", textShow(std::string("\x98 \xD0\x98 \0", 6)));
    // A row past REQ_ROW_LAST_SELECTABLE is refused whatever its value.
    EXPECT_EQ(-1, reqValueCheck(REQ_ROW_LAST_SELECTABLE + 1, "Petrovich", &error));
}

// Counts code points, not bytes. "aЖ€" is 1 + 2 + 3 bytes and counts 3, and a four-byte sequence
// counts 1. A lone continuation byte is invalid and gives -1.
TEST(ReqValueCheck, CharactersAreCountedNotBytes) {
    EXPECT_EQ(0, utf8CharCount(""));
    EXPECT_EQ(3, utf8CharCount("aЖ€"));
    EXPECT_EQ(1, utf8CharCount("\xF0\x9F\x98\x80"));
    EXPECT_EQ(-1, utf8CharCount("\x80"));
}

// A row is found by its name or by its other key, without regard to case. For example, INN, inn
// and orgINN all give row 2, and firstName and givenName give row 13.
TEST(ReqRowFind, NameOrConfigKeyWithoutRegardToCase) {
    const struct {
        const char* name;
        int row;
    } cases[] = {
        {"INN", 2}, {"inn", 2}, {"orgINN", 2}, {"ORGinn", 2}, {"firstName", 13}, {"givenname", 13},
        {"lastName", 14}, {"Surname", 14}, {"SNILS", 0}, {"kpp", 11}, {"commonName", 9}, {"OGRNIP", 15},
        {"ogrnip", 15}, {"INNLE", 16}, {"innLe", 16},
    };
    for (const auto& c : cases) EXPECT_EQ(c.row, reqRowFind(c.name, nullptr)) << c.name;

    std::string error;
    // middleName is known but cannot be given, and has its own message. An unknown name gives the
    // "no request row is named" message.
    EXPECT_EQ(-1, reqRowFind("middleName", &error));
    EXPECT_EQ("middleName cannot be given in a request", error);
    EXPECT_EQ(-1, reqRowFind("personINN", &error));
    EXPECT_EQ(-1, reqRowFind("nickname", &error));
    EXPECT_EQ("no request row is named \"nickname\"", error);
    // The whole string is compared, so an embedded zero byte after "INN" does not match INN. An
    // empty name is refused too.
    EXPECT_EQ(-1, reqRowFind(std::string("INN\0x", 5), &error));
    EXPECT_EQ(-1, reqRowFind("", &error));
}

TEST(ReqPairParse, FirstEqualsSignSeparatesAndBlanksAreTrimmed) {
    ReqValue value;
    // The split is at the first '=', and blanks and tabs are trimmed around both parts. The value
    // keeps its inner "a = b", and row 12 is title.
    ASSERT_EQ(0, reqPairParse("  title \t=  a = b  ", &value, nullptr));
    EXPECT_EQ(12, value.row);
    EXPECT_EQ("a = b", value.value);
    // An empty value is accepted, and row 8 is organizationalUnitName.
    ASSERT_EQ(0, reqPairParse("organizationalUnitName=", &value, nullptr));
    EXPECT_EQ(8, value.row);
    EXPECT_EQ("", value.value);
    // Short tags are not names.
    EXPECT_EQ(-1, reqPairParse("OU=x", &value, nullptr));
    std::string error;
    EXPECT_EQ(-1, reqPairParse("INN 7707083893", &value, &error));
    EXPECT_EQ("\"INN 7707083893\" is not NAME = VALUE", error);
}

TEST(ReqFileParse, LinesCommentsBomAndLineEnds) {
    const std::string text =
        "\xEF\xBB\xBF# subject of the request\r\n"
        "SNILS = 11223344595\r\n"
        "\n"
        "   # an indented comment\n"
        "\t orgINN\t=\t7707083893  \n"
        "street = ignored? no: this line names no row\n";
    std::vector<ReqValue> values;
    std::string error;
    EXPECT_EQ(-1, reqFileParse(text, &values, &error));
    EXPECT_EQ("line 6: no request row is named \"street\"", error);

    // Replaces the bad last line. A '#' inside a value is kept, because only a line that starts
    // with '#' is a comment.
    const std::string good = text.substr(0, text.rfind("street")) + "streetAddress = ул. Садовая, д. 12 # кв. 3";
    ASSERT_EQ(0, reqFileParse(good, &values, &error)) << error;
    ASSERT_EQ(3u, values.size());
    EXPECT_EQ(0, values[0].row);
    EXPECT_EQ("11223344595", values[0].value);
    EXPECT_EQ(2, values[1].row);
    EXPECT_EQ("7707083893", values[1].value);
    EXPECT_EQ(10, values[2].row);
    EXPECT_EQ("ул. Садовая, д. 12 # кв. 3", values[2].value);

    // Empty text succeeds and clears the values left over from the previous parse.
    EXPECT_EQ(0, reqFileParse("", &values, &error));
    EXPECT_TRUE(values.empty());
}

// A row given twice, even under another name (INN then orgINN), is refused with the line of its
// first use. A refused name is reported in its table spelling (middleName), and only one BOM is
// skipped, so a second one is shown escaped as part of the name.
TEST(ReqFileParse, RefusedFiles) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"INN = 7707083893\norgINN = 7707083893\n", "line 2: INN is given twice (first on line 1)"},
        {"title = a\nMiddleName = b\n", "line 2: middleName cannot be given in a request"},
        {"\n\njust text\n", "line 3: \"just text\" is not NAME = VALUE"},
        {" = value\n", "line 1: no request row is named \"\""},
        {"\xEF\xBB\xBF\xEF\xBB\xBFINN = 1\n", "line 1: no request row is named \"\\xEF\\xBB\\xBFINN\""},
    };
    for (const auto& c : cases) {
        // Starts with one value to show that a failed parse leaves the vector as it was.
        std::vector<ReqValue> values = {ReqValue{}};
        std::string error;
        EXPECT_EQ(-1, reqFileParse(c.text, &values, &error)) << c.text;
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(1u, values.size()) << "nothing is handed back";
    }
}

}  // namespace
