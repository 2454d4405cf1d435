// The request value file of -reqfile and the -reqattr pairs: parsing any text, then checking
// every value found the way the request command does before it touches the token.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "req/arr_req.h"
#include "req/req_checks.h"
#include "req/req_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ReqValue> values;
    std::string error;
    if (reqFileParse(text, &values, &error) == 0) {
        for (const ReqValue& v : values) {
            if (v.row < 0 || v.row > REQ_ROW_LAST_SELECTABLE) abort();  // only rows a request can take
            std::string message;
            reqValueCheck(v.row, v.value, &message);
        }
    } else if (error.empty()) {
        abort();  // a refusal always says why
    }
    ReqValue pair;
    error.clear();
    if (reqPairParse(text, &pair, &error) != 0 && error.empty()) abort();
    utf8CharCount(text);
    return 0;
}
