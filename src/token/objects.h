// Object search and attribute reads over the open session.
#pragma once
#include <vector>

#include "token/token.h"

constexpr CK_ULONG MAX_HANDLES = 128;  // one search returns at most this many handles
constexpr int OBJECT_ID_SIZE = 128;    // ObjectInfo_t.id, terminator included

// One CKA_ID with the handles of the objects that share it (0 = none).
struct ObjectInfo_t {
    char id[OBJECT_ID_SIZE];
    CK_OBJECT_HANDLE hPubKey;
    CK_OBJECT_HANDLE hPrivKey;
    CK_OBJECT_HANDLE hCert;
    CK_OBJECT_HANDLE hData;
};

// Finds the objects of a class (and with CKA_ID = `id` when given) into `handles`
// (room for MAX_HANDLES). 0 or -1. `count` may be null.
int tokenObjectHandlesGet(token_t* token, CK_ULONG* count, CK_OBJECT_HANDLE* handles,
                          CK_OBJECT_CLASS objectClass, const char* id);

// Reads one attribute into the caller's buffer of *len bytes, or, with *len 0, asks its
// length into *len. 0, -2 (len null), -3 (the call failed).
int tokenObjectAttrGet(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void* buf, int* len);

// Reads one attribute into a new buffer: `buf` gets the value and one zero byte more,
// `len` the value's length. 0, -1 (buf or len null), -2, -3, -4.
int tokenObjectAttrGet1(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                        std::vector<unsigned char>* buf, int* len);

// Reads a certificate's CKA_VALUE (its DER) the same way. 0, -1, -2, -3, -4.
int tokenCertificateGet(token_t* token, CK_OBJECT_HANDLE object, std::vector<unsigned char>* blob, int* len);

// Groups every public key, private key, certificate and data object by CKA_ID.
// Every object found is in the table exactly once. The number of records, or -1 to -4.
int tokenArrayObjectsGet(token_t* token, std::vector<ObjectInfo_t>* table);
