// Checks a PKCS#7 signature that the token module made before anything is built on it: the
// module is trusted with the key, not with what it hands back.
#pragma once
#include <cstddef>
#include <vector>

enum SignedDataCheck_e : int {
    SIGNED_DATA_OK = 0,
    SIGNED_DATA_NOT_PKCS7 = 1,      // empty, truncated or garbage; not a DER PKCS#7 SignedData
    SIGNED_DATA_OTHER_CONTENT = 2,  // the content it carries is not the data that was signed
    SIGNED_DATA_OTHER_SIGNER = 3,   // a signer that is not the given certificate, or none
    SIGNED_DATA_BAD_SIGNATURE = 4,  // the signature does not verify with the certificate's key
    SIGNED_DATA_NO_CERTIFICATE = 5, // the signer certificate itself cannot be decoded
};

// Whether `signature` is a DER PKCS#7 SignedData whose content (attached, or else `data`
// itself) is exactly `data`, whose every signer is the certificate `certificate` (DER) and
// whose signatures verify with that certificate's public key (GOST R 34.10-2001, 2012-256,
// 2012-512 with the GOST engine loaded, or RSA). Safe to run beside the rest of the program
// in a thread of its own: it touches nothing but OpenSSL and its arguments, and logs nothing.
SignedDataCheck_e signedDataCheck(const unsigned char* signature, size_t signatureLength,
                                  const unsigned char* data, size_t dataLength,
                                  const std::vector<unsigned char>& certificate);

// The log text of a check's cause ("the token's signature does not verify", ...).
const char* signedDataCheckText(SignedDataCheck_e result);
