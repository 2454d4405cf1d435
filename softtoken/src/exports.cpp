// The module's exported names. The three builds differ only here: the extension entry points
// under their short names, under their "C_EX_" names, or without the request builder.
#include "extensions.h"
#include "module.h"
#include "platform/platform.h"

#include <type_traits>

// Hands out the module's single static function list; it works even before C_Initialize.
PLATFORM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  SOFTTOKEN_ENTER("C_GetFunctionList");
  if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
  *ppFunctionList = &softtoken::functionList;
  return CKR_OK;
}

// Compilation fails if an extension function's signature drifts from the typedef that callers use
// to call it through a looked-up pointer.
static_assert(std::is_same<decltype(&softtoken::pkcs7Sign), pkcs7Sign_f>::value, "pkcs7Sign ABI");
static_assert(std::is_same<decltype(&softtoken::createCSR), createCSR_f>::value, "createCSR ABI");
static_assert(std::is_same<decltype(&softtoken::freeBuffer), freeBuffer_f>::value, "freeBuffer ABI");

// Each macro defines an exported wrapper that forwards every argument unchanged, so one
// implementation can be published under any number of names.
#define SOFTTOKEN_EXPORT_PKCS7(name)                                                                  \
  PLATFORM_EXPORT CK_RV name(CK_SESSION_HANDLE s, CK_BYTE_PTR d, CK_ULONG dl, CK_OBJECT_HANDLE c,    \
                              CK_BYTE_PTR* sig, CK_ULONG_PTR sl, CK_OBJECT_HANDLE k,                   \
                              CK_OBJECT_HANDLE_PTR x, CK_ULONG xn, CK_ULONG f) {                       \
    return softtoken::pkcs7Sign(s, d, dl, c, sig, sl, k, x, xn, f);                                    \
  }
#define SOFTTOKEN_EXPORT_CSR(name)                                                                    \
  PLATFORM_EXPORT CK_RV name(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE pub, CK_CHAR_PTR* subj,           \
                              CK_ULONG sn, CK_BYTE_PTR* req, CK_ULONG_PTR rl, CK_OBJECT_HANDLE priv,   \
                              CK_CHAR_PTR* attrs, CK_ULONG an, CK_CHAR_PTR* exts, CK_ULONG en) {       \
    return softtoken::createCSR(s, pub, subj, sn, req, rl, priv, attrs, an, exts, en);                 \
  }
#define SOFTTOKEN_EXPORT_FREE(name) \
  PLATFORM_EXPORT CK_RV name(CK_BYTE_PTR b) { return softtoken::freeBuffer(b); }

#ifdef SOFTTOKEN_EXPORT_SHORT
// SOFTTOKEN_EXPORT_SHORT and SOFTTOKEN_EXPORT_EX are independent, so a build may publish both name
// sets; SOFTTOKEN_NO_CSR removes the CSR entry from either.
SOFTTOKEN_EXPORT_PKCS7(pkcs7Sign)
SOFTTOKEN_EXPORT_FREE(freeBuffer)
#ifndef SOFTTOKEN_NO_CSR
SOFTTOKEN_EXPORT_CSR(createCSR)
#endif
#endif

#ifdef SOFTTOKEN_EXPORT_EX
SOFTTOKEN_EXPORT_PKCS7(C_EX_PKCS7Sign)
SOFTTOKEN_EXPORT_FREE(C_EX_FreeBuffer)
#ifndef SOFTTOKEN_NO_CSR
SOFTTOKEN_EXPORT_CSR(C_EX_CreateCSR)
#endif
#endif
