// The issuer check on a certificate's text report: only the Dravolek certification
// authority may have issued a signing certificate.
#include "cert/dravolek.h"

#include <cstring>

#include "common/text.h"
#include "req/arr_req.h"

namespace {

constexpr size_t WORK_SIZE = 512;

bool contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// The accepted forms of the issuer's common name (UTF-8, letter case significant).
bool dravolekName(const char* name) {
    if (contains(name, "Dravolek Mskf")) return true;
    if (strcmp(name, "ФГУП Драволек") == 0) return true;
    return contains(name, "ДРАВОЛЕК") &&
           (contains(name, "АО") || (contains(name, "АКЦИОНЕРНОЕ") && contains(name, "ОБЩЕСТВО")));
}

}  // namespace

int certCheckDravolek1(char* report, const char* codePage) {
    if (!report) return -1;
    // The report labels entries in its own code page, so the label is looked for in it.
    char label[WORK_SIZE];
    const char* descr = arrReqItems[REQ_ROW_COMMON_NAME].descr;
    if (convStr(descr, -1, "utf-8", label, sizeof label, codePage) != 0 || !*label) return -1;

    // The issuer's entries come first, so this is the issuer's common name when it has one.
    char* line = strstr(report, label);
    if (!line) return -1;
    char* value = strchr(line + strlen(label), '=');
    if (!value) return -1;
    ++value;
    if (char* end = strchr(value, '\n')) *end = '\0';
    strTrim(&value);

    char name[WORK_SIZE];
    if (convStr(value, -1, codePage, name, sizeof name, "utf-8") != 0) return -2;
    return dravolekName(name) ? 0 : -2;
}
