// Checks of request subject values: the Russian identifiers with their check digits, the
// country code, the e-mail address, and the rules every value keeps (UTF-8, no control or
// display-changing characters, at most the row's length in characters). Pure functions of
// their text.
#pragma once
#include <string>

// Number of characters of a UTF-8 text, or -1 when it is not valid UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF are not valid).
int utf8CharCount(const std::string& text);

// SNILS: 11 digits whose last two are the control number of the first nine (numbers up to
// 001-001-998 have none).
bool snilsValid(const std::string& text);
// OGRN: 13 digits with the check digit (a legal entity).
bool ogrnValid(const std::string& text);
// OGRNIP: 15 digits with the check digit (an individual entrepreneur).
bool ogrnipValid(const std::string& text);
// INN of a person: 12 digits with the two check digits.
bool innValid(const std::string& text);
// INNLE, the INN of a legal entity: 10 digits with the check digit.
bool innleValid(const std::string& text);
// KPP: 9 characters, digits except the 5th and 6th, which may also be capital Latin letters.
bool kppValid(const std::string& text);
// Two capital Latin letters.
bool countryValid(const std::string& text);
// ASCII (it is encoded as an IA5String), one "@" with text on both sides and no blanks.
bool emailValid(const std::string& text);

// Checks the value for request row `row` (0 to REQ_ROW_LAST_SELECTABLE of arrReqItems). 0, or -1 with a message
// (naming the row and what is wrong) in *error.
int reqValueCheck(int row, const std::string& value, std::string* error);
