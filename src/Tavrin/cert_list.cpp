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
#include "Tavrin/json_answer.h"
#include "Tavrin/token_list.h"
#include "cert/cert_json.h"
#include "cert/cert_print.h"
#include "logger/logger.h"
#include "token/alias.h"
#include "token/objects.h"

namespace {

// A listing entry that could not be made keeps its place with these codes.
constexpr int ENTRY_UNDECODABLE = -400;  // the certificate's value cannot be read or decoded
constexpr int ALIAS_UNREADABLE = -401;   // the certificate's CKA_ID cannot be read
constexpr const char* UNDECODABLE_TEXT = "Error: the certificate could not be read or decoded.";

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
    json_object_set_new(object, name, jsonText(value));
}

// The module's general information as the four "jc." members.
void moduleInfoSet(json_t* doc, const CK_INFO& info) {
    stringSet(doc, "jc.cryptokiVersion", versionText(info.cryptokiVersion));
    stringSet(doc, "jc.manufacturerID", paddedText(info.manufacturerID));
    stringSet(doc, "jc.libraryVersion", versionText(info.libraryVersion));
    stringSet(doc, "jc.libraryDescription", paddedText(info.libraryDescription));
}

// The certificate's CKA_ID (its bytes, whatever they are) in its display form; false when
// it cannot be read (the alias is then empty).
bool aliasOfHandle(token_t* token, CK_OBJECT_HANDLE handle, int number, std::string* alias) {
    std::string id;
    const bool read = tokenObjectIdGet(token, handle, &id, "tokenGetAliasByHandle");
    *alias = read ? aliasDisplayForm(id) : std::string();
    LOG_AS(LOG_TRACE, "tokenGetAliasByHandle", "\r\n\r\n%2i) CKA_ID: %s\r\n", number, alias->c_str());
    return read;
}

// The "error" object that stands in a mode-2 listing for a certificate without an entry.
json_t* entryErrorObject() {
    json_t* object = json_object();
    json_object_set_new(object, "error", json_integer(ENTRY_UNDECODABLE));
    json_object_set_new(object, "errorStr", json_string(UNDECODABLE_TEXT));
    return object;
}

}  // namespace

int tokenCertificateList(token_t* token, const char* codePage, int mode, const char* cmd) {
    const bool json = mode > 0;
    std::vector<CK_OBJECT_HANDLE> handles;
    if (tokenCertificateGetHandles(token, &handles) != 0) {
        // Not one certificate could be counted: the answer says so instead of listing none.
        if (json) jsonOutputError(mode, -1, cmd);
        return -1;
    }
    const CK_ULONG count = handles.size();

    int result = 0;
    JsonPtr doc(json ? json_object() : nullptr);
    json_t* arrAlias = nullptr;
    json_t* arrCertInfo = nullptr;
    bool process = true;
    if (json) {
        arrAlias = json_array();
        arrCertInfo = json_array();
        json_object_set_new(doc.get(), "program", json_string(PROGRAM_NAME));
        json_object_set_new(doc.get(), "version", json_string(PROGRAM_VERSION));
        json_object_set_new(doc.get(), "token", json_integer(token->model));
        tokenIdentityJson(doc.get(), token->identity);  // which of several tokens was read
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

    // Every certificate keeps its place: one that cannot be read or decoded is listed under
    // its alias with an entry that says so, and the listing goes on.
    for (CK_ULONG i = 0; process && i < count; ++i) {
        const int number = static_cast<int>(i + 1);
        std::string alias;
        if (!aliasOfHandle(token, handles[i], number, &alias)) result = ALIAS_UNREADABLE;
        if (json) json_array_append_new(arrAlias, jsonText(alias));

        std::vector<unsigned char> der;
        int derLen = 0;
        const int read = tokenCertificateGet(token, handles[i], &der, &derLen);
        const unsigned char* derData = read == 0 && !der.empty() ? der.data() : nullptr;
        std::string report;
        bool decoded = false;
        if (mode >= 2)
            decoded = derData && certPrintJson(derData, derLen, arrCertInfo, codePage) == 0;
        else
            decoded = derData && certReport(derData, derLen, codePage, &report) != 0;
        if (!decoded) {
            LOG(LOG_ERROR, "Error getCertificateInfo: %lu", static_cast<unsigned long>(number));
            result = ENTRY_UNDECODABLE;
        }
        if (mode >= 2) {
            if (!decoded) json_array_append_new(arrCertInfo, entryErrorObject());
        } else if (mode == 1) {
            json_array_append_new(arrCertInfo, decoded ? jsonText(report) : json_string(UNDECODABLE_TEXT));
        } else {
            printf("\r\n\r\n--------------------------------------------------------------");
            printf("\r\n%lu) %s", static_cast<unsigned long>(number), alias.c_str());
            // The failure stands where the report would, in the report's own line form.
            printf("%s", decoded ? report.c_str() : (std::string("\n") + UNDECODABLE_TEXT + "\n").c_str());
        }
    }
    if (!json) return result;

    json_object_set_new(doc.get(), "error", json_integer(result));
    jsonAnswerWrite(doc.get());
    return result;
}
