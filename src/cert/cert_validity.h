// A certificate's validity period against the clock: whether it may sign now, and the dates
// and days left that callers read to warn ahead of expiry.
#pragma once
#include <jansson.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

enum CertValidityState : int {
    CERT_VALID = 0,             // notBefore <= now <= notAfter
    CERT_NOT_YET_VALID = 1,
    CERT_EXPIRED = 2,
    CERT_DATES_UNREADABLE = 3,  // a date is missing or not a valid time
};

struct CertValidity {
    CertValidityState state = CERT_DATES_UNREADABLE;
    std::string notBefore;  // ISO 8601 in UTC ("2026-12-16T23:21:10Z"); empty when unreadable
    std::string notAfter;
    long daysLeft = 0;      // whole days from now to notAfter, rounded down: negative once expired
};

// The validity of `cert` at `now`.
CertValidity certValidityAt(const X509* cert, time_t now);

// An ASN.1 time as ISO 8601 in UTC; empty when it is not a valid time.
std::string certTimeIso(const ASN1_TIME* time);

// Adds "notBefore", "notAfter" (ISO 8601, UTC) and "daysLeft" to a certificate's JSON object.
void certValidityJson(const X509* cert, json_t* object, time_t now);

// Whether the DER certificate may sign at `now`. Logs, at level 0, which date forbids it,
// naming the alias (display form). CERT_VALID (0) or the state that refuses it.
int certValidNowCheck(const unsigned char* der, int derLen, const std::string& alias, time_t now);
