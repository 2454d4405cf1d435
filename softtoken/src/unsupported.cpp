// Functions the soft token does not offer: they answer CKR_FUNCTION_NOT_SUPPORTED
// (the two parallel-function calls answer CKR_FUNCTION_NOT_PARALLEL, as a serial module must).
#include "module.h"

// The parameter list is passed whole, parentheses included, and holds only types, since no stub
// body reads its arguments. #name turns the function's own name into the text handed to
// SOFTTOKEN_ENTER, so each stub reports under its own C_ name.
#define UNSUPPORTED(name, params)              \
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

// The short aliases above keep each line to the PKCS#11 parameter types. The first two stubs take
// a slot or flags rather than a session handle.
UNSUPPORTED(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))
UNSUPPORTED(C_InitToken, (CK_SLOT_ID, B, L, B))
UNSUPPORTED(C_InitPIN, (S, B, L))
UNSUPPORTED(C_SetPIN, (S, B, L, B, L))
UNSUPPORTED(C_GetOperationState, (S, B, LP))
UNSUPPORTED(C_SetOperationState, (S, B, L, H, H))
UNSUPPORTED(C_CopyObject, (S, H, A, L, CK_OBJECT_HANDLE_PTR))
UNSUPPORTED(C_GetObjectSize, (S, H, LP))
UNSUPPORTED(C_EncryptInit, (S, M, H))
UNSUPPORTED(C_Encrypt, (S, B, L, B, LP))
UNSUPPORTED(C_EncryptUpdate, (S, B, L, B, LP))
UNSUPPORTED(C_EncryptFinal, (S, B, LP))
UNSUPPORTED(C_DecryptInit, (S, M, H))
UNSUPPORTED(C_Decrypt, (S, B, L, B, LP))
UNSUPPORTED(C_DecryptUpdate, (S, B, L, B, LP))
UNSUPPORTED(C_DecryptFinal, (S, B, LP))
UNSUPPORTED(C_DigestInit, (S, M))
UNSUPPORTED(C_Digest, (S, B, L, B, LP))
UNSUPPORTED(C_DigestUpdate, (S, B, L))
UNSUPPORTED(C_DigestKey, (S, H))
UNSUPPORTED(C_DigestFinal, (S, B, LP))
UNSUPPORTED(C_SignRecoverInit, (S, M, H))
UNSUPPORTED(C_SignRecover, (S, B, L, B, LP))
UNSUPPORTED(C_VerifyInit, (S, M, H))
UNSUPPORTED(C_Verify, (S, B, L, B, L))
UNSUPPORTED(C_VerifyUpdate, (S, B, L))
UNSUPPORTED(C_VerifyFinal, (S, B, L))
UNSUPPORTED(C_VerifyRecoverInit, (S, M, H))
UNSUPPORTED(C_VerifyRecover, (S, B, L, B, LP))
UNSUPPORTED(C_DigestEncryptUpdate, (S, B, L, B, LP))
UNSUPPORTED(C_DecryptDigestUpdate, (S, B, L, B, LP))
UNSUPPORTED(C_SignEncryptUpdate, (S, B, L, B, LP))
UNSUPPORTED(C_DecryptVerifyUpdate, (S, B, L, B, LP))
UNSUPPORTED(C_GenerateKey, (S, M, A, L, CK_OBJECT_HANDLE_PTR))
UNSUPPORTED(C_WrapKey, (S, M, H, H, B, LP))
UNSUPPORTED(C_UnwrapKey, (S, M, H, B, L, A, L, CK_OBJECT_HANDLE_PTR))
UNSUPPORTED(C_DeriveKey, (S, M, H, A, L, CK_OBJECT_HANDLE_PTR))

CK_RV C_GetFunctionStatus(S) {
  // Written out rather than through UNSUPPORTED, because the macro's body can only answer
  // CKR_FUNCTION_NOT_SUPPORTED.
  SOFTTOKEN_ENTER("C_GetFunctionStatus");
  return CKR_FUNCTION_NOT_PARALLEL;
}

// Same shape as C_GetFunctionStatus: it still enters through SOFTTOKEN_ENTER before giving its
// fixed answer.
CK_RV C_CancelFunction(S) {
  SOFTTOKEN_ENTER("C_CancelFunction");
  return CKR_FUNCTION_NOT_PARALLEL;
}
