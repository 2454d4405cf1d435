// Aliases given on the command line, and the certificate lookups by alias.
#include "Tavrin/aliases.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tavrin/config.h"
#include "logger/logger.h"
#include "token/alias.h"
#include "token/objects.h"
#include "token/search.h"

namespace {

// Why the alias list was refused, kept until the run knows where its messages go.
struct AliasRefusal {
    int code = 0;         // 0 none, -1 an alias failed conversion, -2 two aliases are equal
    int convertCode = 0;  // the conversion's result for -1
    size_t first = 0, second = 0;
};
AliasRefusal refusal;

// The first pair of equal texts (i < j), or false.
bool equalPairFind(const std::vector<std::string>& list, size_t* i, size_t* j) {
    for (size_t a = 0; a < list.size(); ++a)
        for (size_t b = a + 1; b < list.size(); ++b)
            if (list[a] == list[b]) {
                *i = a;
                *j = b;
                return true;
            }
    return false;
}

int duplicateFound(size_t i, size_t j) {
    refusal.code = -2;
    refusal.first = i;
    refusal.second = j;
    return -2;
}

}  // namespace

int aliasesParser(int argc, char** argv) {
    // The first alias is the option's argument; the others follow it up to the next option
    // and belong to the option: getopt steps past them.
    std::vector<std::string> list;
    if (optarg != nullptr) list.emplace_back(optarg);
    while (optind < argc && argv[optind] != nullptr && argv[optind][0] != '-') list.emplace_back(argv[optind++]);
    defaultAlias = list;
    refusal = AliasRefusal();

    size_t i = 0, j = 0;
    if (equalPairFind(defaultAlias, &i, &j)) return duplicateFound(i, j);

    for (std::string& alias : defaultAlias) {
        // Bytes, not a C text: an ID may hold zero bytes.
        const int rc = aliasInputForm(alias, &alias);
        if (rc != 0) {
            refusal.code = -1;
            refusal.convertCode = rc;
            return -1;
        }
    }
    if (equalPairFind(defaultAlias, &i, &j)) return duplicateFound(i, j);
    return 0;
}

int aliasesRefusalReport() {
    if (refusal.code == -1) {
        LOG_AS(LOG_ERROR, "aliasesParser", "Error(%i): aliasConvertToBin()", refusal.convertCode);
    } else if (refusal.code == -2) {
        LOG_AS(LOG_ERROR, "aliasesParser", "it was found two same aliases");
        // In JSON mode standard output belongs to the answer: the list goes into the log.
        const bool json = log_buf_get() != nullptr;
        std::string text;
        for (size_t k = 0; k < defaultAlias.size(); ++k) {
            const bool marked = k == refusal.first || k == refusal.second;
            text += "\r\n" + std::to_string(k + 1) + ") " + aliasDisplayForm(defaultAlias[k]) + (marked ? " <---" : "");
        }
        text += "\r\n\r\n";
        if (json) {
            LOG_AS(LOG_ERROR, "aliasesParser", "%s", text.c_str());
        } else {
            fputs(text.c_str(), stdout);
            fflush(stdout);
        }
    }
    return refusal.code;
}

int tokenFindCertByAlias(token_t* token, const char* alias, CK_OBJECT_HANDLE* cert) {
    return tokenFindCertByAlias(token, std::string(alias ? alias : ""), cert);
}

int tokenFindCertByAlias(token_t* token, const std::string& alias, CK_OBJECT_HANDLE* cert) {
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ[2] = {
        {CKA_CLASS, &certClass, sizeof(certClass)},
        {CKA_ID, const_cast<char*>(alias.data()), static_cast<CK_ULONG>(alias.size())},
    };
    // The first certificate with the alias is used when several share it.
    std::vector<CK_OBJECT_HANDLE> found;
    SearchFailure failure;
    if (tokenObjectsFind(token, templ, 2, 1, &found, &failure) != 0) {
        LOG(LOG_ERROR, "%s: %lu", failure.call, static_cast<unsigned long>(failure.rv));
        static const int codes[] = {-947, -954, -961};  // by the step that failed
        return codes[failure.step];
    }
    if (found.empty()) {
        LOG(LOG_ERROR, "Can not find user certificate");
        return -967;
    }
    if (verbose > 0) LOG(LOG_TRACE, "Find certificate: OK\n");
    if (cert) *cert = found.front();
    return 0;
}

int tokenCertificateGetHandles(token_t* token, std::vector<CK_OBJECT_HANDLE>* handles) {
    return tokenObjectHandlesGet(token, handles, CKO_CERTIFICATE);
}
