// The PKCS#11 2.x header (from p11-kit; on Windows it packs the structures to 1 byte, as
// the modules there expect) and the vendor extension entry points.
#pragma once
#include <p11-kit/pkcs11.h>

// Vendor extension entry points, found by export name in the token module.

// Signs `data` with the key pair of certificate `hCertificate`; hands back a DER PKCS#7
// SignedData (released with freeBuffer). The last four arguments are always 0.
typedef CK_RV (*pkcs7Sign_f)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR data, CK_ULONG dataLength,
                             CK_OBJECT_HANDLE hCertificate, CK_BYTE_PTR* signature,
                             CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE hPrivateKey,
                             CK_OBJECT_HANDLE_PTR extraCertificates, CK_ULONG extraCertificateCount,
                             CK_ULONG flags);

// Builds and signs a PKCS#10 request for `hPublicKey`: `subject` holds `subjectCount`
// texts, pairs of dotted OID and value; `extensions` holds `extensionCount` texts, pairs
// of extension name and OpenSSL extension-configuration value (or null, 0). The private
// key is `hPrivateKey`, or found through the public key's CKA_ID when it is 0.
// Hands back the DER request (released with freeBuffer).
typedef CK_RV (*createCSR_f)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey,
                             CK_CHAR_PTR* subject, CK_ULONG subjectCount, CK_BYTE_PTR* request,
                             CK_ULONG_PTR requestLength, CK_OBJECT_HANDLE hPrivateKey,
                             CK_CHAR_PTR* attributes, CK_ULONG attributeCount,
                             CK_CHAR_PTR* extensions, CK_ULONG extensionCount);

// Releases a buffer handed back by pkcs7Sign or createCSR.
typedef CK_RV (*freeBuffer_f)(CK_BYTE_PTR buffer);

// Vendor mechanism: GOST R 34.10-2012 (256-bit key) signature over a GOST R 34.11-2012 digest.
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_2012_VENDOR = 0xD4321008UL;
