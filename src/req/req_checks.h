// Checks of request subject values: the Russian identifiers with their check digits, the
// country code, the e-mail address, and the rules every value keeps (UTF-8, no control
// characters, at most the row's length in characters). Pure functions of their text.
#pragma once
#include <string>

// Number of characters of a UTF-8 text, or -1 when it is not valid UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF are not valid).
int utf8CharCount(const std::string& text);

// SNILS: 11 digits whose last two are the control number of the first nine (numbers up to
// 001-001-998 have none).
bool snilsValid(const std::string& text);
// OGRN: 13 digits (legal entity) or OGRNIP: 15 digits (individual entrepreneur), with the
// check digit.
bool ogrnValid(const std::string& text);
// INN: 10 digits (organisation) or 12 digits (person), with the check digit(s).
bool innValid(const std::string& text);
// KPP: 9 characters, digits except the 5th and 6th, which may also be capital Latin letters.
bool kppValid(const std::string& text);
// Two capital Latin letters.
bool countryValid(const std::string& text);
// One "@" with text on both sides and no blanks.
bool emailValid(const std::string& text);

// Checks the value for request row `row` (0 to 14 of arrReqItems). 0, or -1 with a message
// (naming the row and what is wrong) in *error.
int reqValueCheck(int row, const std::string& value, std::string* error);

// The text as a message may show it: valid UTF-8 without control characters as it is,
// other bytes as \xNN; at most `maxChars` characters, then "...".
std::string reqTextShow(const std::string& text, size_t maxChars = 64);
