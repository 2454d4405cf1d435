// Checks a PKCS#10 request before it is handed on: the module (or our own builder with the
// token's signature) is trusted with the key, not with the bytes it hands back.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

enum RequestCheck_e : int {
    REQUEST_OK = 0,
    REQUEST_NOT_PKCS10 = 1,     // empty, truncated or garbage; not a DER PKCS#10 request
    REQUEST_BAD_SIGNATURE = 2,  // its self-signature does not verify with its own key
    REQUEST_OTHER_KEY = 3,      // its public key is not the key pair's
    REQUEST_OTHER_SUBJECT = 4,  // its subject does not hold exactly the rows asked for
};

// The key pair's public key as the token holds it: the GOST point (CKA_VALUE) or the RSA
// modulus (CKA_MODULUS), big-endian, leading zero bytes allowed.
struct RequestKey {
    bool rsa = false;
    std::vector<unsigned char> value;
};

// One subject row asked for: dotted OID and value text (UTF-8, without a type prefix).
using RequestRow = std::pair<std::string, std::string>;

// Whether `der` is a DER PKCS#10 request whose self-signature verifies (GOST with the GOST
// engine loaded, or RSA), whose public key is `key` and whose subject holds exactly `rows`,
// in any order. Logs nothing.
RequestCheck_e requestCheck(const unsigned char* der, size_t length, const RequestKey& key,
                            const std::vector<RequestRow>& rows);

// The log text of a check's cause.
const char* requestCheckText(RequestCheck_e result);
