// Certificates are compared and their public keys recovered through their text reports,
// never through the decoded structure: the report's section markers and its hexadecimal
// key line are the interface.
#include "cert/cert_compare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cert/cert_print.h"
#include "common/text.h"
#include "logger/logger.h"

int getCertInfo(const unsigned char* der, int derLen, std::string* report, int* reportLen, const char* codePage) {
    std::string text;
    const int length = certReport(der, derLen, codePage, &text);
    if (length == 0) {
        LOG(LOG_ERROR, "Error getCertificateInfo");
        return -1;
    }
    if (report) *report = std::move(text);
    if (reportLen) *reportLen = length;
    return 0;
}

namespace {

// Ends a piece at the first `stop` character after its start by writing NUL there.
bool cutAt(char* start, char stop) {
    char* end = strchr(start, stop);
    if (!end) return false;
    *end = '\0';
    return true;
}

// A piece starts one character (the colon) after its title, but never past the text's end.
char* pieceStart(char* title, size_t titleLen) {
    char* p = title + titleLen;
    return *p ? p + 1 : p;
}

char* trimmed(char* piece) {
    strTrim(&piece);
    return piece;
}

// The last place of `needle` in `text`, or null. The key section closes every report and its
// line holds only hexadecimal digits, so its marker is the last "Public key" of a report even
// when a certificate's name holds those words (or a forged "#Public key:" line of its own).
template <typename Char>
Char* lastOccurrence(Char* text, const char* needle) {
    Char* last = nullptr;
    for (Char* p = strstr(text, needle); p; p = strstr(p + 1, needle)) last = p;
    return last;
}

// Blanks and line ends around the key digits.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int certificateParse(char* report, int, char** validity, char** issuer, char** subject, char** publicKey) {
    if (!report) return -1;
    char* found = strstr(report, "Validity");
    if (!found) return -1;
    char* validityAt = found + strlen("Validity");  // the piece starts with the colon
    found = strstr(report, "Issuer");
    if (!found) return -2;
    char* issuerAt = pieceStart(found, strlen("Issuer"));
    found = strstr(report, "Subject");
    if (!found) return -3;
    char* subjectAt = pieceStart(found, strlen("Subject"));
    found = lastOccurrence(subjectAt, "Public key");
    if (!found) return -4;
    char* keyAt = pieceStart(found, strlen("Public key"));

    if (!cutAt(validityAt, '#')) return -5;
    if (!cutAt(issuerAt, '#')) return -6;
    if (!cutAt(subjectAt, '#')) return -7;
    if (!cutAt(keyAt, '\n')) return -8;

    validityAt = trimmed(validityAt);
    issuerAt = trimmed(issuerAt);
    subjectAt = trimmed(subjectAt);
    keyAt = trimmed(keyAt);
    if (validity) *validity = validityAt;
    if (issuer) *issuer = issuerAt;
    if (subject) *subject = subjectAt;
    if (publicKey) *publicKey = keyAt;
    return 0;
}

int certificateCompare(const char* report1, int len1, const char* report2, int len2) {
    // Private copies, since cutting writes into them; a report shorter than its stated
    // length is copied up to its terminator.
    auto copyOf = [](const char* report, int len) {
        const size_t n = (report && len > 0) ? strnlen(report, static_cast<size_t>(len)) : 0;
        std::vector<char> copy(n + 1, '\0');
        if (n) memcpy(copy.data(), report, n);
        return copy;
    };
    std::vector<char> copy1 = copyOf(report1, len1);
    std::vector<char> copy2 = copyOf(report2, len2);

    char *validity1, *issuer1, *key1, *validity2, *issuer2, *key2;
    int rc = certificateParse(copy1.data(), len1, &validity1, &issuer1, nullptr, &key1);
    if (rc != 0) {
        LOG(LOG_ERROR, "certificateParse for cert 1");
        return rc;
    }
    rc = certificateParse(copy2.data(), len2, &validity2, &issuer2, nullptr, &key2);
    if (rc != 0) {
        LOG(LOG_ERROR, "certificateParse for cert 2");
        return rc;
    }
    const bool same = strstr(validity1, validity2) && strstr(issuer2, issuer1) && strstr(key2, key1);
    return same ? 1 : 0;
}

int certificatePublicKeyBytes(const char* report, std::vector<unsigned char>* key) {
    if (!report) return -4;
    const char* found = lastOccurrence(report, "Public key");
    if (!found) return -4;
    if (found == report || found[-1] != '#') return -5;
    const char* lineEnd = strchr(found, '\n');
    if (!lineEnd) return -55;

    const char* digits = found + strlen("Public key:");
    const char* end = lineEnd;
    while (end > digits && isBlank(end[-1])) --end;

    key->clear();
    // Two characters a byte; an odd last digit pairs with the character after it, which is
    // still inside the line (at worst its line feed).
    for (const char* p = digits; p < end; p += 2) {
        const char group[3] = {p[0], p[1], '\0'};
        key->push_back(static_cast<unsigned char>(strtol(group, nullptr, 16)));
    }
    return 0;
}

int certificatePublicKeyParse(const char* report, int, unsigned char* key, int* keyLen) {
    std::vector<unsigned char> bytes;
    const int rc = certificatePublicKeyBytes(report, &bytes);
    if (rc != 0) return rc;
    if (bytes.size() > static_cast<size_t>(PUBLIC_KEY_PARSE_MAX)) bytes.resize(PUBLIC_KEY_PARSE_MAX);
    const int count = static_cast<int>(bytes.size());

    int deliver = count;
    if (keyLen) {
        if (count <= *keyLen)
            *keyLen = count;
        else
            deliver = std::max(*keyLen, 0);
    }
    if (key && deliver) memcpy(key, bytes.data(), static_cast<size_t>(deliver));
    return 0;
}
