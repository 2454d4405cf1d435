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

namespace {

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

int duplicateReport(const std::vector<std::string>& list, size_t i, size_t j) {
    LOG(LOG_ERROR, "it was found two same aliases");
    for (size_t k = 0; k < list.size(); ++k)
        printf("\r\n%i) %s%s", static_cast<int>(k + 1), list[k].c_str(), (k == i || k == j) ? " <---" : "");
    puts("\r\n\r");
    return -2;
}

}  // namespace

int aliasesParser(int argc, char** argv) {
    // The first alias is the option's argument; the others follow it up to the next option.
    std::vector<std::string> list;
    if (optarg != nullptr) list.emplace_back(optarg);
    for (int k = optind; k < argc && argv[k] != nullptr && argv[k][0] != '-'; ++k) list.emplace_back(argv[k]);
    defaultAlias = list;

    size_t i = 0, j = 0;
    if (equalPairFind(defaultAlias, &i, &j)) return duplicateReport(defaultAlias, i, j);

    for (std::string& alias : defaultAlias) {
        std::vector<char> text(alias.begin(), alias.end());
        text.push_back('\0');
        const int rc = aliasConvertToBin(text.data());
        if (rc != 0) {
            LOG(LOG_ERROR, "Error(%i): aliasConvertToBin()", rc);
            return -1;
        }
        alias = text.data();
    }
    if (equalPairFind(defaultAlias, &i, &j)) return duplicateReport(defaultAlias, i, j);
    return 0;
}

int tokenFindCertByAlias(token_t* token, const char* alias, CK_OBJECT_HANDLE* cert) {
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ[2] = {
        {CKA_CLASS, &certClass, sizeof(certClass)},
        {CKA_ID, const_cast<char*>(alias), static_cast<CK_ULONG>(alias ? strlen(alias) : 0)},
    };
    CK_FUNCTION_LIST_PTR f = token->funcList;
    CK_RV rv = f->C_FindObjectsInit(token->session, templ, 2);
    if (rv != CKR_OK) {
        LOG(LOG_ERROR, "C_FindObjectsInit: %lu", rv);
        return -947;
    }
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG count = 0;
    rv = f->C_FindObjects(token->session, &found, 1, &count);
    if (rv != CKR_OK) {
        LOG(LOG_ERROR, "C_FindObjects: %lu", rv);
        return -954;
    }
    rv = f->C_FindObjectsFinal(token->session);
    if (rv != CKR_OK) {
        LOG(LOG_ERROR, "C_FindObjectsFinal: %lu", rv);
        return -961;
    }
    if (count == 0) {
        LOG(LOG_ERROR, "Can not find user certificate");
        return -967;
    }
    if (verbose > 0) LOG(LOG_TRACE, "Find certificate: OK\n");
    if (cert) *cert = found;
    return 0;
}

int tokenCertificateGetHandles(token_t* token, CK_ULONG* count, CK_OBJECT_HANDLE* handles) {
    return tokenObjectHandlesGet(token, count, handles, CKO_CERTIFICATE, nullptr);
}
