// The issuer check: only the Dravolek certification authority may have issued a signing
// certificate. The issuer's common name is read from the certificate's issuer name itself,
// so that no other name (the subject's, for one) can stand in for it.
#include "cert/dravolek.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "cert/cert_print.h"

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The accepted forms of the issuer's common name (UTF-8, letter case significant).
bool dravolekName(const std::string& name) {
    if (contains(name, "Dravolek Mskf")) return true;
    if (name == "ФГУП Драволек") return true;
    return contains(name, "ДРАВОЛЕК") &&
           (contains(name, "АО") || (contains(name, "АКЦИОНЕРНОЕ") && contains(name, "ОБЩЕСТВО")));
}

}  // namespace

int certIssuerCheckDravolek(const unsigned char* der, int derLen) {
    CertPtr cert = certDecodeDer(der, derLen);
    if (!cert) return -1538;
    X509_NAME* issuer = X509_get_issuer_name(cert.get());
    // The first common name of the issuer, as the certificate reports list it.
    const int index = issuer ? X509_NAME_get_index_by_NID(issuer, NID_commonName, -1) : -1;
    if (index < 0) return -1;
    // The whole value in UTF-8, whatever its string type; a value that does not convert is
    // no accepted name.
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, index)));
    if (length < 0) return -2;
    std::string name(reinterpret_cast<const char*>(utf8), size_t(length));
    OPENSSL_free(utf8);
    const char* blanks = " \t\r\n";
    name.erase(name.find_last_not_of(blanks) + 1);
    name.erase(0, name.find_first_not_of(blanks));
    // A zero byte would end the name for a reader of text: such a name is no accepted one.
    if (name.find('\0') != std::string::npos) return -2;
    return dravolekName(name) ? 0 : -2;
}
