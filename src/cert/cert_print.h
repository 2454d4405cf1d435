// The certificate text report: serial number, validity, issuer, subject and public key,
// with the name entries labelled in Russian and all text in the output code page.
// Built in two passes: a measuring pass that counts characters, then a writing pass.
#pragma once
#include <openssl/x509.h>
#include <string>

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
