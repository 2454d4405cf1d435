// The certificate as a JSON object with named members (listing mode 2).
#pragma once
#include <jansson.h>
#include <openssl/x509.h>

// Appends the certificate's object to `array`. 0, or -11 when the DER does not decode.
int certPrintJson(const unsigned char* der, int derLen, json_t* array, const char* codePage);

// Adds the name entries of `name` as an object member `member` ("Issuer", "Subject") of `parent`. 0.
int certPrintSubIssJson(const char* member, json_t* parent, X509_NAME* name, const char* codePage);
