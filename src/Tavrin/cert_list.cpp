// The certificate listing command: every certificate on the token with its alias, as text
// reports (mode 0), as a JSON document of text reports (mode 1) or of JSON objects (mode 2+).
#include "Tavrin/cert_list.h"

#include <jansson.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tavrin/aliases.h"
#include "Tavrin/config.h"
#include "cert/cert_json.h"
#include "cert/cert_print.h"
#include "logger/logger.h"
#include "token/alias.h"
#include "token/objects.h"

namespace {

using JsonPtr = std::unique_ptr<json_t, decltype(&json_decref)>;

constexpr size_t ALIAS_AREA = 1024;  // room for a CKA_ID as the module gives it

struct JsonTextFree {
    void operator()(char* p) const { free(p); }
};

// A blank-padded PKCS#11 text field as a terminated text, its padding kept.
template <size_t N>
std::string paddedText(const CK_UTF8CHAR (&field)[N]) {
    return std::string(reinterpret_cast<const char*>(field), N);
}

std::string versionText(const CK_VERSION& v) {
    char text[16];
    snprintf(text, sizeof(text), "%02u.%02u", static_cast<unsigned>(v.major), static_cast<unsigned>(v.minor));
    return text;
}

void stringSet(json_t* object, const char* name, const std::string& value) {
    json_t* v = json_stringn(value.data(), value.size());
    if (v != nullptr) json_object_set_new(object, name, v);
}

// The module's general information as the four "jc." members.
void moduleInfoSet(json_t* doc, const CK_INFO& info) {
    stringSet(doc, "jc.cryptokiVersion", versionText(info.cryptokiVersion));
    stringSet(doc, "jc.manufacturerID", paddedText(info.manufacturerID));
    stringSet(doc, "jc.libraryVersion", versionText(info.libraryVersion));
    stringSet(doc, "jc.libraryDescription", paddedText(info.libraryDescription));
}

// The certificate's CKA_ID in its display form. A failed read gives the empty alias.
std::string aliasOfHandle(token_t* token, CK_OBJECT_HANDLE handle, int number) {
    // One byte beyond the read capacity keeps even a full-size ID terminated.
    char id[ALIAS_AREA + 1] = {};
    CK_ATTRIBUTE attr = {CKA_ID, id, ALIAS_AREA};
    if (token->funcList->C_GetAttributeValue(token->session, handle, &attr, 1) != CKR_OK) id[0] = '\0';
    LOG_AS(LOG_TRACE, "tokenGetAliasByHandle", "\r\n\r\n%2i) CKA_ID: %s\r\n", number, id);
    aliasConvertToHex(id, sizeof(id));
    return id;
}

}  // namespace

int tokenCertificateList(token_t* token, const char* codePage, int mode, const char* cmd) {
    CK_OBJECT_HANDLE handles[MAX_HANDLES] = {};
    CK_ULONG count = 0;
    if (tokenCertificateGetHandles(token, &count, handles) != 0) return -1;

    int result = 0;
    const bool json = mode > 0;
    JsonPtr doc(json ? json_object() : nullptr, json_decref);
    json_t* arrAlias = nullptr;
    json_t* arrCertInfo = nullptr;
    bool process = true;
    if (json) {
        arrAlias = json_array();
        arrCertInfo = json_array();
        json_object_set_new(doc.get(), "program", json_string(PROGRAM_NAME));
        json_object_set_new(doc.get(), "version", json_string(PROGRAM_VERSION));
        json_object_set_new(doc.get(), "token", json_integer(token->model));
        if (cmd != nullptr) stringSet(doc.get(), "cmd", cmd);
        json_object_set_new(doc.get(), "certsCount", json_integer(static_cast<json_int_t>(count)));
        json_object_set_new(doc.get(), "arrAlias", arrAlias);
        json_object_set_new(doc.get(), "arrCertInfo", arrCertInfo);
        CK_INFO info;
        memset(&info, 0, sizeof(info));
        const CK_RV rv = token->funcList->C_GetInfo(&info);
        if (rv == CKR_OK) {
            moduleInfoSet(doc.get(), info);
        } else if (count > 0) {
            LOG(LOG_ERROR, "getCertificateInfo: %lu", rv);
            result = -2;
        }
        process = rv == CKR_OK;
    } else {
        printf("\r\n");
        if (count == 0) return 0;
    }

    for (CK_ULONG i = 0; process && i < count; ++i) {
        const int number = static_cast<int>(i + 1);
        const std::string alias = aliasOfHandle(token, handles[i], number);
        if (json) json_array_append_new(arrAlias, json_stringn(alias.data(), alias.size()));

        std::vector<unsigned char> der;
        int derLen = 0;
        result = tokenCertificateGet(token, handles[i], &der, &derLen);
        const unsigned char* derData = der.empty() ? nullptr : der.data();
        if (mode >= 2) {
            certPrintJson(derData, derLen, arrCertInfo, codePage);
            continue;
        }
        std::string report;
        if (certReport(derData, derLen, codePage, &report) == 0) {
            LOG(LOG_ERROR, "Error getCertificateInfo: %lu", 0UL);
            result = -400;
            break;
        }
        if (mode == 1) {
            json_t* s = json_stringn(report.data(), report.size());
            if (s == nullptr)
                result -= 100;
            else
                json_array_append_new(arrCertInfo, s);
        } else {
            printf("\r\n\r\n--------------------------------------------------------------");
            printf("\r\n%lu) %s", static_cast<unsigned long>(number), alias.c_str());
            printf("%s", report.c_str());
        }
    }
    if (!json) return result;

    json_object_set_new(doc.get(), "error", json_integer(result));
    if (const char* diag = log_buf_get()) stringSet(doc.get(), "errorStr", diag);
    std::unique_ptr<char, JsonTextFree> text(json_dumps(doc.get(), 0));
    if (text) puts(text.get());
    fflush(stdout);
    return result;
}
