// Object search and attribute reads over the open session.
#pragma once
#include <string>
#include <vector>

#include "token/search.h"
#include "token/token.h"

constexpr int OBJECT_ID_SIZE = 128;    // ObjectInfo_t.id, terminator included

// One CKA_ID with the handles of the objects that share it (0 = none).
struct ObjectInfo_t {
    char id[OBJECT_ID_SIZE];
    CK_OBJECT_HANDLE hPubKey;
    CK_OBJECT_HANDLE hPrivKey;
    CK_OBJECT_HANDLE hCert;
    CK_OBJECT_HANDLE hData;
};

// Finds every object of a class (and with CKA_ID = the bytes of `id` when given) into
// `handles`, in the module's order: C_FindObjects is called until it finds no more, so no
// class is cut at the size of one call. 0, or -1 when the search fails (`handles` then empty;
// the search is ended all the same).
int tokenObjectHandlesGet(token_t* token, std::vector<CK_OBJECT_HANDLE>* handles, CK_OBJECT_CLASS objectClass,
                          const std::string* id = nullptr);

// Reads an object's whole CKA_ID (its bytes, however long) into `id`. False when it cannot be
// read; the failure is logged under the name `caller`.
bool tokenObjectIdGet(token_t* token, CK_OBJECT_HANDLE object, std::string* id, const char* caller);

// Reads one attribute into the caller's buffer of *len bytes, or, with *len 0, asks its
// length into *len. 0, -2 (len null or negative), -3 (the call failed).
int tokenObjectAttrGet(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void* buf, int* len);

// Reads one attribute into a new buffer: `buf` gets the value and one zero byte more,
// `len` the value's length. 0, -1 (buf or len null), -2, -3, -4.
int tokenObjectAttrGet1(token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                        std::vector<unsigned char>* buf, int* len);

// Reads a certificate's CKA_VALUE (its DER) the same way. 0, -1, -2, -3, -4.
int tokenCertificateGet(token_t* token, CK_OBJECT_HANDLE object, std::vector<unsigned char>* blob, int* len);

// Groups every public key, private key, certificate and data object by CKA_ID. Every object found is in the
// table exactly once, so that walking all `table->size()` records reaches every object:
// - IDs equal but for the case of ASCII letters share a record; records come in the
//   order in which their IDs first appear (public keys, private keys, certificates, data);
// - a second object of the same class and ID never replaces the first: it goes into the
//   next record of that ID whose field is free, or a new record;
// - an empty CKA_ID is an ID like any other: its record has an empty `id` and is still
//   part of the table (the table ends by its size, not by an empty `id`);
// - an ID longer than `id` holds is grouped by its whole value; `id` keeps its first 127
//   bytes; an object whose CKA_ID cannot be read gets a record of its own with an empty `id`.
// A record's handles are 0 where it has no object of that class.
// Returns the number of records (0 for a token without objects), or -1 to -4 when the
// search of public keys, private keys, certificates or data objects fails.
int tokenArrayObjectsGet(token_t* token, std::vector<ObjectInfo_t>* table);
