// Checks of request subject values before anything is asked of the token.
#include "req/req_checks.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "req/arr_req.h"

namespace {

// The code point that starts at text[i] and its length in bytes; 0 when the bytes there
// are not a valid UTF-8 sequence.
size_t utf8Next(const std::string& text, size_t i, unsigned long* codePoint) {
    return utf8Decode(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, codePoint);
}

bool allDigits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int digit(const std::string& text, size_t i) { return text[i] - '0'; }

// (sum of weight[i] * digit i) mod 11 mod 10: the check digit of INN.
int innCheckDigit(const std::string& text, const int* weights, size_t count) {
    int sum = 0;
    for (size_t i = 0; i < count; ++i) sum += weights[i] * digit(text, i);
    return sum % 11 % 10;
}

// The first `count` digits as a number, modulo `mod`.
int prefixMod(const std::string& text, size_t count, int mod) {
    int rest = 0;
    for (size_t i = 0; i < count; ++i) rest = (rest * 10 + digit(text, i)) % mod;
    return rest;
}

// All digits and `count` of them.
bool digitsOf(const std::string& text, size_t count) { return text.size() == count && allDigits(text); }

// What is wrong with a value of the row's own kind; null when nothing is. An identifier of
// the neighbouring kind (an OGRNIP in OGRN, a legal entity's INN in INN) is named with its
// own row: a CA looks for it under that row's OID.
const char* identifierProblem(const char* name, const std::string& value) {
    if (strcmp(name, "SNILS") == 0)
        return snilsValid(value) ? nullptr : "is not a SNILS: 11 digits with the right control number";
    if (strcmp(name, "OGRN") == 0) {
        if (digitsOf(value, 15)) return "is an OGRNIP (15 digits): give it as OGRNIP";
        return ogrnValid(value) ? nullptr : "is not an OGRN: 13 digits with the right check digit";
    }
    if (strcmp(name, "OGRNIP") == 0) {
        if (digitsOf(value, 13)) return "is an OGRN (13 digits): give it as OGRN";
        return ogrnipValid(value) ? nullptr : "is not an OGRNIP: 15 digits with the right check digit";
    }
    if (strcmp(name, "INN") == 0) {
        if (digitsOf(value, 10)) return "is a legal entity's INN (10 digits): give it as INNLE";
        return innValid(value) ? nullptr : "is not an INN: 12 digits with the right check digits";
    }
    if (strcmp(name, "INNLE") == 0) {
        if (digitsOf(value, 12)) return "is a person's INN (12 digits): give it as INN";
        return innleValid(value) ? nullptr : "is not an INNLE: 10 digits with the right check digit";
    }
    if (strcmp(name, "KPP") == 0)
        return kppValid(value) ? nullptr
                               : "is not a KPP: 9 digits, the 5th and 6th may also be capital Latin letters";
    if (strcmp(name, "countryName") == 0)
        return countryValid(value) ? nullptr : "is not a country code of two capital Latin letters";
    if (strcmp(name, "emailAddress") == 0)
        return emailValid(value) ? nullptr
                                 : "is not an e-mail address: ASCII, one \"@\" with text on both sides, no blanks";
    return nullptr;
}

}  // namespace

int utf8CharCount(const std::string& text) {
    int count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        unsigned long cp;
        const size_t len = utf8Next(text, i, &cp);
        if (len == 0) return -1;
        i += len;
    }
    return count;
}

bool snilsValid(const std::string& text) {
    if (text.size() != 11 || !allDigits(text)) return false;
    // The control number was introduced above 001-001-998.
    if (text.compare(0, 9, "001001998") <= 0) return true;
    int sum = 0;
    for (size_t i = 0; i < 9; ++i) sum += digit(text, i) * static_cast<int>(9 - i);
    int control = sum < 100 ? sum : sum % 101;
    if (control == 100) control = 0;
    return control == digit(text, 9) * 10 + digit(text, 10);
}

bool ogrnValid(const std::string& text) {
    return digitsOf(text, 13) && prefixMod(text, 12, 11) % 10 == digit(text, 12);
}

bool ogrnipValid(const std::string& text) {
    return digitsOf(text, 15) && prefixMod(text, 14, 13) % 10 == digit(text, 14);
}

bool innValid(const std::string& text) {
    static const int w11[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static const int w12[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    return digitsOf(text, 12) && innCheckDigit(text, w11, 10) == digit(text, 10) &&
           innCheckDigit(text, w12, 11) == digit(text, 11);
}

bool innleValid(const std::string& text) {
    static const int w10[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    return digitsOf(text, 10) && innCheckDigit(text, w10, 9) == digit(text, 9);
}

bool kppValid(const std::string& text) {
    if (text.size() != 9) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool isDigit = c >= '0' && c <= '9';
        const bool letterAllowed = (i == 4 || i == 5) && c >= 'A' && c <= 'Z';
        if (!isDigit && !letterAllowed) return false;
    }
    return true;
}

bool countryValid(const std::string& text) {
    return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

bool emailValid(const std::string& text) {
    // It is encoded as an IA5String: ASCII only.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    const size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
    if (text.find('@', at + 1) != std::string::npos) return false;
    return text.find_first_of(" \t") == std::string::npos;
}

int reqValueCheck(int row, const std::string& value, std::string* error) {
    if (row < 0 || row > REQ_ROW_LAST_SELECTABLE) {
        if (error) *error = "row " + std::to_string(row) + " cannot be given in a request";
        return -1;
    }
    const req_item_t& item = arrReqItems[row];
    const auto fail = [&](const std::string& what) {
        if (error) *error = std::string("the value \"") + textShow(value) + "\" of " + item.name + " " + what;
        return -1;
    };
    const int chars = utf8CharCount(value);
    if (chars < 0) return fail("is not valid UTF-8");
    for (size_t i = 0; i < value.size();) {
        unsigned long cp;
        i += utf8Next(value, i, &cp);
        if (codePointIsControl(cp)) return fail("holds a control character");
        // Direction overrides, zero-width and separator characters make a name display as
        // another one.
        if (codePointChangesDisplay(cp)) {
            char code[16];
            snprintf(code, sizeof code, "U+%04lX", cp);
            return fail(std::string("holds a character that changes how it displays (") + code + ")");
        }
    }
    if (chars > item.maxLen)
        return fail("is longer than " + std::to_string(item.maxLen) + " characters (" + std::to_string(chars) + ")");
    if (const char* problem = identifierProblem(item.name, value)) return fail(problem);
    return 0;
}
