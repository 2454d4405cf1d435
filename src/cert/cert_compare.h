// Certificates decoded into their text report, and the reports cut into sections,
// compared and read back for the public key.
#pragma once
#include <string>
#include <vector>

// The text report of a DER certificate in `codePage`, into `report` and its length (without
// terminator) into `reportLen`; either may be null. 0, or -1 when the bytes do not decode
// ("Error getCertificateInfo" is logged and nothing is handed back).
int getCertInfo(const unsigned char* der, int derLen, std::string* report, int* reportLen, const char* codePage);

// Cuts a report in place (NUL characters are written into it) into its validity, issuer,
// subject and public-key pieces, each trimmed of blanks and line ends. The pieces point into
// `report`; any place may be null; nothing is stored on failure. `reportLen` plays no part:
// the text is read up to its terminator.
// 0, or -1 (no "Validity"), -2 (no "Issuer"), -3 (no "Subject"), -4 (no "Public key" after
// the subject), -5/-6/-7 (no '#' after the validity/issuer/subject), -8 (no line feed after the key).
int certificateParse(char* report, int reportLen, char** validity, char** issuer, char** subject,
                     char** publicKey);

// Whether two reports (given with their lengths in characters) describe the same certificate:
// the validity of report 2 lies within that of report 1, and the issuer and the public key of
// report 1 within those of report 2. Serial number and subject are not compared.
// 1 same, 0 not, or the negative code of certificateParse for a report that cannot be cut.
int certificateCompare(const char* report1, int len1, const char* report2, int len2);

// Reads the key bytes back from the report's public-key line (two hexadecimal digits a byte,
// at most PUBLIC_KEY_PARSE_MAX bytes). `key` may be null; `keyLen` may be null (then `key`
// must hold PUBLIC_KEY_PARSE_MAX bytes), else it holds the capacity of `key` on entry and the
// number of bytes on return when they fit (when they do not, the first `*keyLen` bytes are
// copied and the count stays).
// 0, or -4 (no "Public key"), -5 (not preceded by '#'), -55 (no line feed after it).
int certificatePublicKeyParse(const char* report, int reportLen, unsigned char* key, int* keyLen);

constexpr int PUBLIC_KEY_PARSE_MAX = 130;

// All the key bytes of the report's public-key line, however many (an RSA-4096 modulus is
// 512). 0, or -4, -5, -55 as certificatePublicKeyParse.
int certificatePublicKeyBytes(const char* report, std::vector<unsigned char>* key);
