// The certificate as a JSON object: the fields of the text report under named members.
#include "cert/cert_json.h"

#include <cstring>
#include <ctime>
#include <string>

#include "cert/cert_print.h"
#include "cert/cert_validity.h"
#include "common/text.h"
#include "logger/logger.h"

namespace {

constexpr const char* KPP_OID = "1.2.840.113549.1.9.2";

// Sets a string member. JSON text is UTF-8: bytes of a name or value that are not (a
// certificate may carry any bytes) are written as \xNN, so no member is lost.
void memberSet(json_t* object, const std::string& name, const std::string& value) {
    const std::string text = utf8Escaped(value.data(), value.size());
    json_object_set_new(object, utf8Escaped(name.data(), name.size()).c_str(), json_stringn(text.data(), text.size()));
}

}  // namespace

int certPrintSubIssJson(const char* member, json_t* parent, X509_NAME* name, const char* codePage) {
    json_t* object = json_object();
    const int count = name ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        CertNameEntry e = certNameEntryText(X509_NAME_get_entry(name, i), codePage);
        // A KPP entry carries "label=digits": only the digits go into the member.
        if (e.oid == KPP_OID) {
            const size_t eq = e.value.find('=');
            if (eq != std::string::npos) e.value.erase(0, eq + 1);
        }
        // A repeated name (two OU entries) keeps the later value.
        memberSet(object, e.name, e.value);
    }
    json_object_set_new(parent, member, object);
    return 0;
}

int certPrintJson(const unsigned char* der, int derLen, json_t* array, const char* codePage) {
    CertPtr x = certDecodeDer(der, derLen);
    if (!x) return -11;
    json_t* object = json_object();
    const std::string notAfter = convertASN1TIME(X509_get0_notAfter(x.get()));
    const std::string notBefore = convertASN1TIME(X509_get0_notBefore(x.get()));

    std::string dec, hex;
    if (certSerialText(x.get(), &dec, &hex)) {
        memberSet(object, "SerialNumber", dec);
        memberSet(object, "SerialNumberHex", hex);
    }
    memberSet(object, "NotBefore", notBefore);
    memberSet(object, "NotAfter", notAfter);
    certValidityJson(x.get(), object, time(nullptr));  // ISO dates and days left, for warning ahead
    certPrintSubIssJson("Issuer", object, X509_get_issuer_name(x.get()), codePage);
    certPrintSubIssJson("Subject", object, X509_get_subject_name(x.get()), codePage);

    if (X509_get0_pubkey_bitstr(x.get()) == nullptr) LOG(LOG_ERROR, "pubKeyGost == NULL");
    memberSet(object, "Public key", certPublicKeyHex(x.get()));
    json_array_append_new(array, object);
    return 0;
}
