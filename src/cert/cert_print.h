// The certificate text report: serial number, validity, issuer, subject and public key,
// with the name entries labelled in Russian and all text in the output code page.
// Built in two passes: a measuring pass that counts characters, then a writing pass.
#pragma once
#include <openssl/x509.h>
#include <string>

#include "common/openssl_owner.h"

// Counting (out null) or appending (out given) the report of a DER certificate.
// 0, or -11 when the bytes do not decode as a certificate.
int certPrint(const unsigned char* der, int derLen, char* out, int* counter, const char* codePage);

// One line per name entry of `name`. 0.
int certPrintSubIss(char* out, int* counter, X509_NAME* name, const char* codePage);

// Formats one piece: appended to `out` when given, else only counted. 0.
int sprinf_n(char* out, int* counter, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The one-line text of an ASN.1 time (as ASN1_TIME_print gives it); empty on failure.
std::string convertASN1TIME(const ASN1_TIME* time);

// Logs a report at level 1 under a numbered banner. 0.
int certificatePrintList(int number, const char* report, int reportLen, const char* codePage);

// Both passes at once: the report of a DER certificate into `report`. Its length, or 0
// when the certificate does not decode. Logs nothing: callers report their own failure.
int certReport(const unsigned char* der, int derLen, const char* codePage, std::string* report);

// The key bytes that the report prints: an RSA modulus, or the subjectPublicKey content
// after its first two bytes (the OCTET STRING header of a GOST key).
std::string certPublicKeyHex(X509* cert);

// A piece of the report (one formatted line part) holds at most this many characters,
// terminator included, in both passes: a longer piece is cut the same way in each.
constexpr int REPORT_PIECE_MAX = 2048;

// A decoded certificate (null when the bytes do not decode).
using CertPtr = X509Ptr;
CertPtr certDecodeDer(const unsigned char* der, int derLen);

// The serial number as BN_bn2dec and BN_bn2hex give it; false when it has no content
// byte or cannot be converted (the report then has no serial section).
bool certSerialText(X509* cert, std::string* dec, std::string* hex);

// A name entry as the reports show it: `name` the Russian description of its OID from the
// attribute table (or the dotted OID), `value` its text, both in the output code page;
// `tag` the ASN.1 string type (30 BMPString is read as UTF-16BE, all others as UTF-8).
struct CertNameEntry {
    std::string oid;
    std::string name;
    std::string value;
    int tag = 0;
};
CertNameEntry certNameEntryText(X509_NAME_ENTRY* entry, const char* codePage);
