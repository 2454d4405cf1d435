// Writing an issued certificate onto the token beside the key pair it was issued for.
#pragma once
#include "token/token.h"

#include <cstddef>
#include <string>

// A public key's value longer than this is not read (an RSA-16384 modulus is 2048 bytes).
constexpr CK_ULONG KEY_VALUE_MAX = 1 << 16;

// Stores the DER certificate as a certificate object with the CKA_ID of the public key that
// carries the certificate's key. 0 written; -1 no ready session, -2 the bytes do not decode,
// -3 the same certificate is on the token, -4 the matching public key has no private key
// with its ID (or the search for one failed), -5 no public key (with a usable ID) matches,
// -6 the search for certificates with that ID failed, -7 a certificate with that ID is on the
// token, -8 the object could not be created. Nothing is written unless the result is 0.
int tokenCertificateUserWrite(token_t* token, const unsigned char* der, CK_ULONG derLen);

// 1 when a certificate on the token has a report that compares equal with `report`, 0 when
// none has, or a negative code when the search fails (-1) or a certificate cannot be read
// (-2, -3, -4) or decoded (-1); the certificates after such a one are not compared.
int tokenCertificateCheckExist(token_t* token, const char* report, int reportLen);

// Looks for a public key whose value (CKA_VALUE, or CKA_MODULUS when the value is missing or
// all zero) equals `key` in full. A key whose value cannot be read or is empty never matches.
// On a match the key's CKA_ID (its bytes) goes into `idOut` (may be null).
// 1 found, 0 none, -1 the search failed, -2 the matching key's ID cannot be read.
int tokenKeyFind(token_t* token, const unsigned char* key, size_t keyLen, std::string* idOut);
