// RFC 7512 "pkcs11:" URIs: parsing the token attributes, matching a token, writing a
// token's URI.
#include "token/token_uri.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"

namespace {

// sizeof SCHEME counts the closing zero, so tokenUriParse takes sizeof SCHEME - 1 (7) as the
// prefix length and compares it ignoring case.
constexpr const char SCHEME[] = "pkcs11:";

// Attributes of the path that choose a token.
bool isTokenAttribute(const std::string& name) {
    // The names tokenUriParse keeps; "slot-id" is compared with the slot number, the other four
    // through identityField.
    return name == "token" || name == "manufacturer" || name == "model" || name == "serial" || name == "slot-id";
}

// Attributes that describe something else than a token (an object, the module): they do
// not narrow the choice, so a URI of an object still chooses the object's token.
bool isSkippedAttribute(const std::string& name) {
    // A name shorter than a prefix compares unequal, so "x" is not skipped and is later refused as
    // unknown.
    return name == "id" || name == "object" || name == "type" || name.compare(0, 8, "library-") == 0 ||
           name.compare(0, 2, "x-") == 0;
}

// Either letter case is accepted; -1 marks a character that percentDecode refuses.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX sequences; false when a "%" is not followed by two hexadecimal digits.
bool percentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Two characters must follow the "%": for "a%4" (size 3, i = 1) 3 >= 3 fails, while "%41"
        // (i = 0) decodes to "A".
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        // With the loop's ++i this steps past both digits, so "%2F" adds one byte, 2*16+15 = 47.
        i += 2;
    }
    return true;
}

// A blank-padded PKCS#11 text field without its padding (blanks and zero bytes at the end).
template <size_t N>
std::string unpadded(const CK_UTF8CHAR (&field)[N]) {
    size_t end = N;
    while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
    return std::string(reinterpret_cast<const char*>(field), end);
}

// Percent-encodes every byte outside the characters a URI path value may hold as they are.
std::string percentEncode(const std::string& value) {
    static const char allowed[] = "-._~:[]@!$'()*+,=&";
    std::string out;
    for (unsigned char c : value) {
        // The c guard is needed because strchr finds the terminating zero for c == 0, which would
        // let a zero byte through unescaped.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c && strchr(allowed, c))) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            // Three characters plus the terminator fit the buffer; a blank becomes "%20", in
            // uppercase hexadecimal.
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// "slot-id" and any other name give nullptr, which tokenUriMatches counts as a mismatch.
const std::string* identityField(const TokenIdentity& token, const std::string& name) {
    if (name == "token") return &token.label;
    if (name == "manufacturer") return &token.manufacturer;
    if (name == "model") return &token.model;
    if (name == "serial") return &token.serial;
    return nullptr;
}

}  // namespace

int tokenUriParse(const char* text, TokenUri* uri, std::string* error) {
    uri->attributes.clear();
    const size_t schemeLength = sizeof SCHEME - 1;
    if (!text || strncasecmp(text, SCHEME, schemeLength) != 0) {
        *error = "a token URI begins with \"pkcs11:\"";
        return -1;
    }
    std::string path(text + schemeLength);
    // Without "?" find gives npos and the whole path is kept.
    path = path.substr(0, path.find('?'));  // the query (PIN source, module) chooses no token
    size_t start = 0;
    // The <= runs one more round after the last ";" so the final item is read; empty items from
    // ";;" or a trailing ";" are skipped, and "pkcs11:" alone leaves no attributes.
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        const std::string item = path.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "\"" + item + "\" is not NAME=VALUE";
            return -1;
        }
        const std::string name = item.substr(0, eq);
        std::string value;
        if (!percentDecode(item.substr(eq + 1), &value)) {
            *error = "the value of " + name + " holds a \"%\" not followed by two hexadecimal digits";
            return -1;
        }
        // Skipped attributes are decoded first, so a bad percent sequence in them still fails the
        // parse; they are not checked for repeats.
        if (isSkippedAttribute(name)) continue;
        if (!isTokenAttribute(name)) {
            *error = "the attribute \"" + name + "\" does not choose a token";
            return -1;
        }
        for (const auto& given : uri->attributes)
            if (given.first == name) {
                *error = "the attribute \"" + name + "\" is given twice";
                return -1;
            }
        if (name == "slot-id") {
            char* stop = nullptr;
            errno = 0;
            const unsigned long long id = strtoull(value.c_str(), &stop, 10);
            // The value is refused when it is empty, has characters after the digits, overflows
            // (errno), starts with "-", which strtoull would negate, or exceeds CK_SLOT_ID.
            if (value.empty() || *stop || errno || value[0] == '-' || id > static_cast<CK_SLOT_ID>(-1)) {
                *error = "slot-id \"" + value + "\" is not a slot number";
                return -1;
            }
        }
        uri->attributes.emplace_back(name, value);
    }
    return 0;
}

bool tokenUriMatches(const TokenUri& uri, const TokenIdentity& token) {
    // Attribute order does not matter; the first attribute that differs ends the match.
    for (const auto& [name, value] : uri.attributes) {
        if (name == "slot-id") {
            // The value already passed tokenUriParse's number check, so no error handling is
            // needed here.
            if (strtoull(value.c_str(), nullptr, 10) != token.slot) return false;
        } else if (const std::string* field = identityField(token, name); !field || *field != value) {
            return false;
        }
    }
    return true;
}

TokenIdentity tokenIdentityOf(CK_SLOT_ID slot, const CK_TOKEN_INFO& info) {
    TokenIdentity token;
    // The slot is kept so that a "slot-id" attribute can be matched.
    token.slot = slot;
    token.label = unpadded(info.label);
    token.manufacturer = unpadded(info.manufacturerID);
    token.model = unpadded(info.model);
    token.serial = unpadded(info.serialNumber);
    return token;
}

std::string tokenUriOf(const TokenIdentity& token) {
    // Every value is percent-encoded, so ";", "%" and "?" in a field decode back unchanged;
    // slot-id is left out.
    return std::string(SCHEME) + "model=" + percentEncode(token.model) + ";manufacturer=" +
           percentEncode(token.manufacturer) + ";serial=" + percentEncode(token.serial) +
           ";token=" + percentEncode(token.label);
}

void tokenCandidatesLog(const char* why, const std::vector<TokenIdentity>& tokens) {
    // The text is passed as a "%s" argument, so a "%" in why is printed as it stands.
    LOG_AS(LOG_ERROR, "tokenSlotFind", "%s", why);
    for (const TokenIdentity& t : tokens)
        LOG_AS(LOG_ERROR, "tokenSlotFind", "\r\n  serial \"%s\", label \"%s\", model \"%s\": %s", t.serial.c_str(),
               t.label.c_str(), t.model.c_str(), tokenUriOf(t).c_str());
}
