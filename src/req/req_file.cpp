// Reading request subject values from "NAME = VALUE" text.
#include "req/req_file.h"

#include "common/text.h"
#include "req/arr_req.h"
#include "req/req_checks.h"

namespace {

// Carriage return counts as a blank, so a CR LF line end is trimmed off with the other blanks.
const char BLANKS[] = " \t\r";

// The text between the first and last non-blank characters, or empty when the text is all blanks;
// for example "  OGRN = 1 \r" gives "OGRN = 1".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// ASCII case-blind equality over the whole text (a zero byte in `text` does not end it).
bool equalNoCase(const std::string& text, const char* key) {
    size_t i = 0;
    for (; i < text.size() && key[i]; ++i) {
        char a = text[i], b = key[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    // Both must end together: "inn" against "INNLE" leaves the loop at i = 3 with key[3] 'L', so
    // they differ.
    return i == text.size() && key[i] == '\0';
}

}  // namespace

// The first row whose name or cfgKey matches decides. A match beyond REQ_ROW_LAST_SELECTABLE ends
// the search with an error rather than looking on.
int reqRowFind(const std::string& name, std::string* error) {
    for (int row = 0; arrReqItems[row].name; ++row) {
        const req_item_t& item = arrReqItems[row];
        if (!equalNoCase(name, item.name) && !(item.cfgKey && equalNoCase(name, item.cfgKey))) continue;
        if (row <= REQ_ROW_LAST_SELECTABLE) return row;
        if (error) *error = std::string(item.name) + " cannot be given in a request";
        return -1;
    }
    if (error) *error = "no request row is named \"" + textShow(name) + "\"";
    return -1;
}

// Only the first "=" splits, so "NAME = a=b" gives the value "a=b". An empty value ("KPP =") is
// accepted here and left to reqValueCheck, and *value is untouched on failure.
int reqPairParse(const std::string& text, ReqValue* value, std::string* error) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        if (error) *error = "\"" + textShow(text) + "\" is not NAME = VALUE";
        return -1;
    }
    const int row = reqRowFind(trimmed(text.substr(0, eq)), error);
    if (row < 0) return -1;
    if (value) {
        value->row = row;
        value->value = trimmed(text.substr(eq + 1));
    }
    return 0;
}

int reqFileParse(const std::string& text, std::vector<ReqValue>* values, std::string* error) {
    static const char BOM[] = "\xEF\xBB\xBF";
    // The byte-order mark is skipped only at offset 0.
    size_t pos = text.compare(0, 3, BOM) == 0 ? 3 : 0;
    std::vector<ReqValue> found;
    // Line numbers start at 1, so 0 marks a row not yet given. The size covers every row that
    // reqRowFind can return.
    int lineOfRow[REQ_ROW_LAST_SELECTABLE + 1] = {};
    for (int lineNo = 1; pos < text.size(); ++lineNo) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(pos, end - pos));
        // Without a final newline, end is the text's size and pos goes one past it, ending the
        // loop. A trailing "\n" makes pos equal the size, so no empty last line is read.
        pos = end + 1;
        // The test runs after trimming, so an indented "#" line is a comment too.
        if (line.empty() || line[0] == '#') continue;
        ReqValue value;
        std::string why;
        if (reqPairParse(line, &value, &why) != 0) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return -1;
        }
        if (lineOfRow[value.row]) {
            if (error)
                *error = "line " + std::to_string(lineNo) + ": " + arrReqItems[value.row].name +
                         " is given twice (first on line " + std::to_string(lineOfRow[value.row]) + ")";
            return -1;
        }
        lineOfRow[value.row] = lineNo;
        found.push_back(std::move(value));
    }
    // *values is written only when the whole text parses.
    if (values) *values = std::move(found);
    return 0;
}
