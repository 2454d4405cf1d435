// Choosing a token by an RFC 7512 "pkcs11:" URI, and the identity of a token as its
// CK_TOKEN_INFO gives it (label, manufacturer, model, serial).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "token/pkcs11.h"

// What tokenInit answers when the URI of -token chooses no token, or more than one.
constexpr int TOKEN_URI_NO_MATCH = -1603;
constexpr int TOKEN_URI_AMBIGUOUS = -1604;

// A token as the module describes it: the blank-padded fields of CK_TOKEN_INFO without
// their padding, and the slot that holds it.
struct TokenIdentity {
    CK_SLOT_ID slot = 0;
    std::string label;
    std::string manufacturer;
    std::string model;
    std::string serial;
};

// The attributes of a URI that choose a token, decoded: "token", "manufacturer", "model",
// "serial" (compared with the token's fields) and "slot-id" (with the slot's number).
struct TokenUri {
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Parses a "pkcs11:" URI (scheme in any case; path attributes separated by ";", values
// percent-encoded). Object attributes ("id", "object", "type"), the module's ("library-...")
// and the query ("?pin-source=...") choose no token and are skipped. 0, or -1 with the
// reason in `error`: not a pkcs11: URI, a bad percent sequence, an attribute given twice or
// without "=", a slot-id that is no number, or an attribute that is not known.
int tokenUriParse(const char* text, TokenUri* uri, std::string* error);

// Whether the token matches every attribute of the URI (an empty URI matches every token).
bool tokenUriMatches(const TokenUri& uri, const TokenIdentity& token);

// The identity of the token in `slot`.
TokenIdentity tokenIdentityOf(CK_SLOT_ID slot, const CK_TOKEN_INFO& info);

// The URI that chooses this token by its model, manufacturer, serial and label.
std::string tokenUriOf(const TokenIdentity& token);

// Logs `why` and one line per token (serial, label, model and its URI), at level 0.
void tokenCandidatesLog(const char* why, const std::vector<TokenIdentity>& tokens);
