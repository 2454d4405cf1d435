// Request subject values as text: a request value file of "NAME = VALUE" lines, or one
// "NAME=VALUE" of -reqattr. Pure functions of their text; the values are not checked here
// (reqValueCheck does that).
#pragma once
#include <string>
#include <vector>

// A value for a request row (0 to REQ_ROW_LAST_SELECTABLE of arrReqItems).
struct ReqValue {
    int row = -1;
    std::string value;
};

// The request row named `name`: a row's name or cfgKey, compared without regard to case.
// The row (0 to REQ_ROW_LAST_SELECTABLE), or -1 with *error when no row of that name is one
// a request can take.
int reqRowFind(const std::string& name, std::string* error);

// One "NAME = VALUE": the first "=" separates, blanks around name and value are trimmed.
// 0, or -1 with *error.
int reqPairParse(const std::string& text, ReqValue* value, std::string* error);

// The text of a request value file: "NAME = VALUE" lines, lines whose first non-blank
// character is "#" (comments), blank lines, CR LF or LF line ends, a UTF-8 byte-order mark
// at the start ignored. A row may be given once. 0 with *values in file order, or -1 with
// *error naming the line.
int reqFileParse(const std::string& text, std::vector<ReqValue>* values, std::string* error);
