// Products that a faulty module hands back with CKR_OK (SOFTTOKEN_BAD_PRODUCT), so that the
// program's checks of signatures and requests can be tried on every command.
#pragma once
#include "crypto.h"

namespace softtoken {

enum class BadProduct { None, Empty, Garbage, Truncated, WrongKey, OtherContent, OtherSigner };

// The bad product set for this call of `function` ("pkcs7Sign" or "createCSR"):
// SOFTTOKEN_BAD_PRODUCT="MODE" spoils every call of both, "MODE#N" only the N-th call of each
// (counted per function and process). None when unset or not read.
BadProduct badProduct(const char* function);

// A new key of the same kind as `key` (RSA of its size, or GOST with its algorithm), which
// the token does not hold.
Pkey otherKeyLike(EVP_PKEY* key);

// Another certificate of the token than `notThis`, with its private key: the key pair a
// module mixing up its objects would sign with. CKR_OK, or CKR_KEY_HANDLE_INVALID for none.
CK_RV otherSigner(Session& session, Token& token, CK_OBJECT_HANDLE notThis, X509Ptr& cert, Pkey& key);

// The signing inputs of a faulty pkcs7Sign: another key (WrongKey), another certificate with
// its key (OtherSigner) or other bytes, kept in `other` (OtherContent). CKR_OK or the failure.
CK_RV spoilSignInputs(BadProduct mode, Session& session, Token& token, CK_OBJECT_HANDLE certificate, X509Ptr& cert,
                      Pkey& key, CK_BYTE_PTR& data, CK_ULONG& length, Bytes& other);

// The keys of a faulty createCSR: the request signed with another key (WrongKey), or the
// whole request of another key pair (OtherSigner). CKR_OK or the failure.
CK_RV spoilRequestKeys(BadProduct mode, Pkey& pub, Pkey& key);
// One subject row more than was asked for (OtherContent). False when it cannot be added.
bool spoilRequestSubject(BadProduct mode, X509_NAME* subject);

// Empties, replaces with garbage or cuts the finished product in `out` (a buffer of handOut)
// for the modes that do so; the others leave it.
void spoilProduct(BadProduct mode, unsigned char*& out, CK_ULONG& length);

} // namespace softtoken
