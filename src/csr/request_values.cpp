// The request's subject values, gathered from their three sources and checked as a whole
// before the command opens the token, so that a bad value never costs a key pair.
#include "csr/request_values.h"
#include "common/file_owner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "req/arr_req.h"
#include "req/req_checks.h"
#include "req/req_file.h"

namespace {

// A request value file is a few lines; anything larger is not one.
constexpr size_t FILE_MAX = 64 * 1024;

// The whole file into *text; only a regular file is read, so a pipe or device never holds
// the command up. 0, or -1 with *error.
int fileRead(const char* path, std::string* text, std::string* error) {
    FilePtr f(platformFileOpenRegular(path));
    if (!f) {
        *error = strerror(errno);
        return -1;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        text->append(chunk, n);
        if (text->size() > FILE_MAX) {
            *error = "larger than " + std::to_string(FILE_MAX) + " bytes";
            return -1;
        }
    }
    if (ferror(f.get())) {
        *error = strerror(errno);
        return -1;
    }
    return 0;
}

// A value of nothing but blanks is no value.
bool valueEmpty(const std::string& value) { return value.find_first_not_of(" \t") == std::string::npos; }

// The texts the table's values point at; they live for the run.
std::string heldValues[REQ_ROW_LAST_SELECTABLE + 1];

}  // namespace

int mainRequestValuesSet(const char* file, const std::vector<const char*>& attrs, const char* commonName) {
    std::vector<ReqValue> values;
    std::string error;
    if (file) {
        std::string text;
        if (fileRead(file, &text, &error) != 0) {
            LOG(LOG_ERROR, "\r\nError(%i): the request value file \"%s\" cannot be read: %s",
                REQ_VALUES_FILE_UNREADABLE, textShow(file, 256).c_str(), error.c_str());
            return REQ_VALUES_FILE_UNREADABLE;
        }
        if (reqFileParse(text, &values, &error) != 0) {
            LOG(LOG_ERROR, "\r\nError(%i): the request value file \"%s\", %s", REQ_VALUES_SYNTAX,
                textShow(file, 256).c_str(), error.c_str());
            return REQ_VALUES_SYNTAX;
        }
    }
    for (const char* attr : attrs) {
        ReqValue value;
        if (reqPairParse(attr, &value, &error) != 0) {
            LOG(LOG_ERROR, "\r\nError(%i): -reqattr: %s", REQ_VALUES_SYNTAX, error.c_str());
            return REQ_VALUES_SYNTAX;
        }
        values.push_back(std::move(value));
    }
    if (commonName) values.push_back({REQ_ROW_COMMON_NAME, commonName});

    // Later sources win: the file, then -reqattr in order, then -comn. An empty value leaves
    // its row without one (the request then fails as for a row not given), so that no
    // request carries an empty name entry; it also clears what an earlier source gave.
    const std::string* chosen[REQ_ROW_LAST_SELECTABLE + 1] = {};
    for (const ReqValue& value : values) chosen[value.row] = &value.value;
    for (int row = 0; row <= REQ_ROW_LAST_SELECTABLE; ++row) {
        if (!chosen[row] || valueEmpty(*chosen[row]) || reqValueCheck(row, *chosen[row], &error) == 0) continue;
        LOG(LOG_ERROR, "\r\nError(%i): %s", REQ_VALUES_INVALID, error.c_str());
        return REQ_VALUES_INVALID;
    }
    const auto given = [&chosen](int row) { return chosen[row] && !valueEmpty(*chosen[row]); };
    if (given(REQ_ROW_OGRN) && given(REQ_ROW_OGRNIP)) {
        LOG(LOG_ERROR, "\r\nError(%i): OGRN and OGRNIP are both given: a request carries the OGRN of a legal entity "
            "or the OGRNIP of an individual entrepreneur.", REQ_VALUES_INVALID);
        return REQ_VALUES_INVALID;
    }
    for (int row = 0; row <= REQ_ROW_LAST_SELECTABLE; ++row) {
        if (!chosen[row]) continue;
        heldValues[row] = *chosen[row];
        arrReqItems[row].value = given(row) ? heldValues[row].c_str() : nullptr;
    }
    if (!chosen[REQ_ROW_COMMON_NAME]) arrReqItems[REQ_ROW_COMMON_NAME].value = "Unknown";
    return 0;
}
