// The vendor extension entry points; exports.cpp publishes them under the export names of each build.
#pragma once
#include "token/pkcs11.h"

namespace softtoken {

extern CK_FUNCTION_LIST functionList;

CK_RV pkcs7Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR data, CK_ULONG dataLength,
                CK_OBJECT_HANDLE hCertificate, CK_BYTE_PTR* signature, CK_ULONG_PTR signatureLength,
                CK_OBJECT_HANDLE hPrivateKey, CK_OBJECT_HANDLE_PTR extraCertificates,
                CK_ULONG extraCertificateCount, CK_ULONG flags);

CK_RV createCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, CK_CHAR_PTR* subject,
                CK_ULONG subjectCount, CK_BYTE_PTR* request, CK_ULONG_PTR requestLength,
                CK_OBJECT_HANDLE hPrivateKey, CK_CHAR_PTR* attributes, CK_ULONG attributeCount,
                CK_CHAR_PTR* extensions, CK_ULONG extensionCount);

CK_RV freeBuffer(CK_BYTE_PTR buffer);

} // namespace softtoken
