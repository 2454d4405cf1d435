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

// The digest of the signed data, made beforehand (beside the module's signing), so that the
// check need not read the data a second time. `nid` names the digest algorithm.
struct ContentDigest {
    int nid = 0;
    std::vector<unsigned char> value;
};

// The digest algorithm a signature by `certificate`'s key is expected to use (GOST R 34.11-2012
// for 2012 keys, GOST R 34.11-94 for 2001 keys, SHA-256 for RSA); 0 when the certificate or the
// algorithm is unknown. Decodes the key: on the thread that does the rest of the GOST work.
int contentDigestAlgorithm(const std::vector<unsigned char>& certificate);

// The digest of `data` with the algorithm `nid` (from contentDigestAlgorithm); an empty digest
// (nid 0) when that is 0 or the digest fails. Only hashes, decodes no key: safe in a thread of
// its own beside the rest of the program, once the GOST engine is loaded. Leaves nothing in
// this thread's OpenSSL error queue.
ContentDigest contentDigest(int nid, const unsigned char* data, size_t length);

// Whether `signature` is a DER PKCS#7 SignedData whose content (attached, or else `data`
// itself) is exactly `data`, whose every signer is the certificate `certificate` (DER) and
// whose signatures verify with that certificate's public key (GOST R 34.10-2001, 2012-256,
// 2012-512 with the GOST engine loaded, or RSA). A signer with signed attributes whose digest
// algorithm is that of `known` is checked against `known` instead of a new digest of the
// data. Logs nothing. It decodes keys: the GOST engine is not safe to decode keys in two threads
// at once, so it runs on the thread that does the rest of the GOST work.
SignedDataCheck_e signedDataCheck(const unsigned char* signature, size_t signatureLength,
                                  const unsigned char* data, size_t dataLength,
                                  const std::vector<unsigned char>& certificate, const ContentDigest* known = nullptr);

// The content that a DER PKCS#7 SignedData carries, found in place, without a copy: true with
// `content` and `contentLength` pointing into `der` (null and 0 when the content is detached);
// false when the bytes are not definite-length DER of that shape, which the full check then
// refuses or reads otherwise. Lets a large content be compared before the whole is parsed.
bool signedDataContentFind(const unsigned char* der, size_t length, const unsigned char** content,
                           size_t* contentLength);

// The log text of a check's cause ("the token's signature does not verify", ...).
const char* signedDataCheckText(SignedDataCheck_e result);
