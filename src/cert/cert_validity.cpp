// Validity dates of a certificate, checked before its key signs and shown in the listing.
#include "cert/cert_validity.h"

#include "cert/cert_print.h"
#include "common/openssl_owner.h"
#include "logger/logger.h"

namespace {

using Asn1TimePtr = OpenSslOwner<ASN1_TIME, ASN1_TIME_free>;

constexpr long SECONDS_PER_DAY = 24L * 60 * 60;

// Seconds from `from` to `to` (negative when `to` is earlier); false when a time is invalid.
bool secondsBetween(const ASN1_TIME* from, const ASN1_TIME* to, long long* seconds) {
    int days = 0, secs = 0;
    if (!from || !to || ASN1_TIME_diff(&days, &secs, from, to) != 1) return false;
    *seconds = static_cast<long long>(days) * SECONDS_PER_DAY + secs;
    return true;
}

// Whole days in `seconds`, rounded towards minus infinity: one second past expiry is day -1.
long floorDays(long long seconds) {
    long long days = seconds / SECONDS_PER_DAY;
    if (seconds % SECONDS_PER_DAY < 0) --days;
    return static_cast<long>(days);
}

}  // namespace

std::string certTimeIso(const ASN1_TIME* time) {
    struct tm tm = {};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::string();
    char text[32];
    if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::string();
    return text;
}

CertValidity certValidityAt(const X509* cert, time_t now) {
    CertValidity v;
    if (!cert) return v;
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    v.notBefore = certTimeIso(notBefore);
    v.notAfter = certTimeIso(notAfter);
    Asn1TimePtr nowTime(ASN1_TIME_set(nullptr, now));
    long long sinceStart = 0, untilEnd = 0;
    if (!nowTime || !secondsBetween(notBefore, nowTime.get(), &sinceStart) ||
        !secondsBetween(nowTime.get(), notAfter, &untilEnd))
        return v;
    v.daysLeft = floorDays(untilEnd);
    v.state = sinceStart < 0 ? CERT_NOT_YET_VALID : untilEnd < 0 ? CERT_EXPIRED : CERT_VALID;
    return v;
}

void certValidityJson(const X509* cert, json_t* object, time_t now) {
    const CertValidity v = certValidityAt(cert, now);
    json_object_set_new(object, "notBefore", json_string(v.notBefore.c_str()));
    json_object_set_new(object, "notAfter", json_string(v.notAfter.c_str()));
    // A certificate whose dates cannot be read has no days left to count.
    json_object_set_new(object, "daysLeft", v.state == CERT_DATES_UNREADABLE ? json_null() : json_integer(v.daysLeft));
}

int certValidNowCheck(const unsigned char* der, int derLen, const std::string& alias, time_t now) {
    CertPtr cert = certDecodeDer(der, derLen);
    const CertValidity v = certValidityAt(cert.get(), now);
    switch (v.state) {
    case CERT_VALID:
        return CERT_VALID;
    case CERT_NOT_YET_VALID:
        LOG(LOG_ERROR, "Error: the certificate of alias %s is not valid before %s.", alias.c_str(), v.notBefore.c_str());
        break;
    case CERT_EXPIRED:
        LOG(LOG_ERROR, "Error: the certificate of alias %s expired on %s.", alias.c_str(), v.notAfter.c_str());
        break;
    case CERT_DATES_UNREADABLE:
        LOG(LOG_ERROR, "Error: the validity dates of the certificate of alias %s cannot be read.", alias.c_str());
        break;
    }
    return v.state;
}
