// Temporary: object, key and signature functions of the next stage.
#include "extensions.h"
#include "module.h"

// Each function here only logs its entry through SOFTTOKEN_ENTER and returns
// CKR_FUNCTION_NOT_SUPPORTED. The PENDING macro builds such a body from a name and a parameter
// list. freeBuffer alone does real work, handing a buffer back through takeBack.
#define PENDING(name, params)              \
  CK_RV name params {                           \
    SOFTTOKEN_ENTER(#name);                     \
    return CKR_FUNCTION_NOT_SUPPORTED;          \
  }
using S = CK_SESSION_HANDLE;
using H = CK_OBJECT_HANDLE;
using B = CK_BYTE_PTR;
using L = CK_ULONG;
using LP = CK_ULONG_PTR;
using M = CK_MECHANISM_PTR;
using A = CK_ATTRIBUTE_PTR;
// The parameters are types without names because the generated bodies never read them.
PENDING(C_CreateObject, (S, A, L, CK_OBJECT_HANDLE_PTR))
PENDING(C_DestroyObject, (S, H))
PENDING(C_GetAttributeValue, (S, H, A, L))
PENDING(C_FindObjectsInit, (S, A, L))
PENDING(C_FindObjects, (S, CK_OBJECT_HANDLE_PTR, L, LP))
PENDING(C_FindObjectsFinal, (S))
PENDING(C_GenerateKeyPair, (S, M, A, L, A, L, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))
PENDING(C_SignInit, (S, M, H))
PENDING(C_Sign, (S, B, L, B, LP))

namespace softtoken {
CK_RV pkcs7Sign(S, B, L, H, B*, LP, H, CK_OBJECT_HANDLE_PTR, L, L) {
  SOFTTOKEN_ENTER("pkcs7Sign");
  return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV createCSR(S, H, CK_CHAR_PTR*, L, B*, LP, H, CK_CHAR_PTR*, L, CK_CHAR_PTR*, L) {
  SOFTTOKEN_ENTER("createCSR");
  return CKR_FUNCTION_NOT_SUPPORTED;
}
// A null buffer counts as nothing to free. Any other pointer must be one that takeBack accepts, or
// the call returns CKR_ARGUMENTS_BAD.
CK_RV freeBuffer(CK_BYTE_PTR buffer) {
  SOFTTOKEN_ENTER("freeBuffer");
  if (!buffer) return CKR_OK;
  return takeBack(buffer) ? CKR_OK : CKR_ARGUMENTS_BAD;
}
} // namespace softtoken
