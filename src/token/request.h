// The PKCS#10 request for the key pair in work: built and signed by the module's
// createCSR, or, for an RSA key on a Rutoken, built here and signed with C_Sign.
#pragma once
#include "token/token.h"

// The DER request for hPubKey/hPrivKey: *request and *requestLen (release the bytes with
// tokenRequestRelease). 0, -1 (a subject value is missing or does not fit), -3 (createCSR
// failed), or the code of tokenCreateCSREx on the software path.
int tokenGenRequestOnCert(token_t* token, int templateNum, CK_MECHANISM* mechanism, unsigned char** request,
                          unsigned long* requestLen);

// Releases a request of tokenGenRequestOnCert: the module's buffer goes back through
// freeBuffer, the program's own is deleted.
void tokenRequestRelease(token_t* token, unsigned char* request);

// The software path: request built with OpenSSL, signed over SHA-1 with CKM_RSA_PKCS on the
// token (looking the private key up by the public key's CKA_ID when hPrivKey is 0).
// *request is an array of *requestLen bytes (delete[]). 0, -1, -2, -5, -6, -7, -8, -9, -22,
// or the object search's code.
int tokenCreateCSREx(token_t* token, CK_MECHANISM* mechanism, char** request, int* requestLen);

// The RSA public key of `handle` as DER RSAPublicKey in a new array (delete[]) with one
// spare zero byte. 0, -1 (no output place), -4 (modulus unreadable), -5 (exponent unreadable).
int tokenGetPublucKeyByHendler(token_t* token, CK_OBJECT_HANDLE handle, char** key, int* keyLen);
