// Attribute reads: the one call of C_GetAttributeValue and the one reader of a whole value.
#pragma once
#include <vector>

#include "token/token.h"

// No attribute the program reads comes near this (a certificate is a few kilobytes); a
// module reporting more is refused before anything is allocated.
constexpr CK_ULONG ATTRIBUTE_VALUE_MAX = 1 << 20;

// C_GetAttributeValue for the `count` attributes of `templ`, as given.
CK_RV tokenAttributeGet(const token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count);

enum AttributeRead_e : int {
    ATTRIBUTE_READ = 0,
    ATTRIBUTE_LENGTH_FAILED = -1,  // the length query failed (*rv)
    ATTRIBUTE_TOO_LONG = -2,       // the length is unavailable or above `max`: nothing allocated
    ATTRIBUTE_VALUE_FAILED = -3,   // the value read failed (*rv), or reported more than it was given
};

// Reads one attribute whole: its length, a buffer of that length, its value. `value` holds
// exactly the value's bytes on success and is empty otherwise; `rv` (may be null) the
// failing call's result, `reported` (may be null) the length the module gave. One of
// AttributeRead_e.
int tokenAttributeRead(const token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                       std::vector<unsigned char>* value, CK_RV* rv = nullptr, CK_ULONG max = ATTRIBUTE_VALUE_MAX,
                       CK_ULONG* reported = nullptr);

// Logs, under `caller`, the length a module gave for an attribute refused as too long.
void tokenAttributeTooLongLog(CK_ATTRIBUTE_TYPE type, CK_ULONG reported, const char* caller);
