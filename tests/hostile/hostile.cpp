// A hostile PKCS#11 module for the tests: a wrapper of the soft token (HOSTILE_TARGET names its
// file) that breaks one thing, chosen by HOSTILE_MODE:
//   null:NAME          the function list's entry NAME is null
//   slots-huge         C_GetSlotList counts 0x7fffffff slots
//   objects-claim      C_FindObjects claims 0x7fffffff handles found, whatever the room
//   objects-endless    C_FindObjects fills every call's room with made-up handles, never ending
//   attr-huge          C_GetAttributeValue gives every length as 0x7ffffffe bytes
//   attr-unavailable   C_GetAttributeValue answers CKR_OK with CK_UNAVAILABLE_INFORMATION
//   sign-null, sign-empty, sign-garbage, sign-huge
//   csr-null,  csr-empty,  csr-garbage,  csr-huge
//                      pkcs7Sign / createCSR answer CKR_OK with a null buffer, an empty one,
//                      64 bytes of garbage, or a small buffer claimed to be 0x7fffffff bytes
// Anything else passes every call on unchanged.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "token/pkcs11.h"

// Exported with C linkage and default visibility, so a host that dlopens this library finds
// C_GetFunctionList, pkcs7Sign, createCSR and freeBuffer under those plain names.
#define HOSTILE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The wrapped module. A field stays null when HOSTILE_TARGET is unset, the file does not load or
// the symbol is absent, and the extension pointers are looked up even when C_GetFunctionList
// fails.
struct Target {
    void* library = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    pkcs7Sign_f pkcs7Sign = nullptr;
    createCSR_f createCSR = nullptr;
    freeBuffer_f freeBuffer = nullptr;
};

// Loaded once, on the first call, by the function-local static's initializer. RTLD_LOCAL keeps the
// target's symbols, which share names with this library's exports, out of the global scope; every
// lookup goes through its own handle.
Target& target() {
    static Target t = [] {
        Target loaded;
        const char* file = std::getenv("HOSTILE_TARGET");
        loaded.library = file ? dlopen(file, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!loaded.library) return loaded;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(loaded.library, "C_GetFunctionList"));
        if (!get || get(&loaded.functions) != CKR_OK) loaded.functions = nullptr;
        loaded.pkcs7Sign = reinterpret_cast<pkcs7Sign_f>(dlsym(loaded.library, "pkcs7Sign"));
        loaded.createCSR = reinterpret_cast<createCSR_f>(dlsym(loaded.library, "createCSR"));
        loaded.freeBuffer = reinterpret_cast<freeBuffer_f>(dlsym(loaded.library, "freeBuffer"));
        return loaded;
    }();
    return t;
}

// Read again on each call, so a test can change HOSTILE_MODE between calls. An unset variable
// gives "", which matches no mode and passes everything through.
std::string mode() {
    const char* m = std::getenv("HOSTILE_MODE");
    return m ? m : "";
}

// The entries of CK_FUNCTION_LIST after its version, in their order.
const char* const ENTRY_NAMES[] = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
    "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
    "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
    "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
    "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
    "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate",
    "C_DigestKey", "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit",
    "C_SignRecover", "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit",
    "C_VerifyRecover", "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey",
    "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent",
};
// Bounds the name table by the struct's size, because C_GetFunctionList writes through the pointer
// slot at a name's index, counted from C_Initialize.
static_assert(sizeof(ENTRY_NAMES) / sizeof(ENTRY_NAMES[0]) * sizeof(void*) + sizeof(CK_VERSION) <=
                  sizeof(CK_FUNCTION_LIST) + sizeof(void*),
              "one name per entry");

// One shared table. Each C_GetFunctionList call refills it from the target and patches it again,
// so every caller sees the patches of the latest mode.
CK_FUNCTION_LIST hostile;
std::set<CK_BYTE_PTR> ownBuffers;  // handed out here, released here

// Only a size query, one with a null list, gets the huge count. A call that brings a buffer goes
// to the real module, which answers with its own count.
CK_RV hugeSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (list) return target().functions->C_GetSlotList(present, list, count);
    *count = 0x7fffffff;
    return CKR_OK;
}

// The real module fills at most `room` handles. The count is then overwritten whatever `room` or
// the result was, so a host that trusts it reads past its array.
CK_RV claimObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR handles, CK_ULONG room, CK_ULONG_PTR count) {
    const CK_RV rv = target().functions->C_FindObjects(s, handles, room, count);
    *count = 0x7fffffff;
    return rv;
}

// Never calls the target and ignores the session. Each call fills every slot, e.g. room 3 gives
// 0xdead0000, 0xdead0001 and 0xdead0002, and reports count == room. A loop that stops only when
// fewer than `room` come back therefore never ends.
CK_RV endlessObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR handles, CK_ULONG room, CK_ULONG_PTR count) {
    for (CK_ULONG i = 0; i < room; ++i) handles[i] = 0xdead0000 + i;
    *count = room;
    return CKR_OK;
}

// Only the entries asked for their size (null pValue) get the replaced length; entries that
// brought a buffer keep the real answer. CKR_ATTRIBUTE_TYPE_INVALID becomes CKR_OK so the host
// takes the lengths at face value. Other errors pass through.
CK_RV lengthsReplaced(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_ULONG length) {
    const CK_RV rv = target().functions->C_GetAttributeValue(s, o, t, n);
    for (CK_ULONG i = 0; i < n; ++i)
        if (!t[i].pValue) t[i].ulValueLen = length;
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_TYPE_INVALID ? CKR_OK : rv;
}

CK_RV hugeAttributes(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    return lengthsReplaced(s, o, t, n, 0x7ffffffe);
}

// Pairs CKR_OK with the length value PKCS#11 reserves for an attribute that cannot be read.
CK_RV unavailableAttributes(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    return lengthsReplaced(s, o, t, n, CK_UNAVAILABLE_INFORMATION);
}

// The broken answer of an extension entry point for `kind` ("sign" or "csr"); false when this
// mode leaves it alone.
bool brokenBuffer(const char* kind, CK_BYTE_PTR* out, CK_ULONG_PTR length) {
    const std::string m = mode();
    const std::string prefix = std::string(kind) + "-";
    // A prefix match: "sign-huge" is handled for "sign" and left alone for "csr".
    if (m.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string how = m.substr(prefix.size());
    CK_BYTE_PTR buffer = nullptr;
    CK_ULONG claimed = 0;
    // A null buffer that still claims 100 bytes.
    if (how == "null") {
        claimed = 100;
    } else {
        // Every suffix other than "null", including an unknown one, gets this 64-byte buffer with
        // a fixed fill. Only "empty" and "huge" change the claimed length; anything else claims
        // 64.
        buffer = static_cast<CK_BYTE_PTR>(std::malloc(64));
        for (int i = 0; i < 64; ++i) buffer[i] = static_cast<CK_BYTE>(i * 37 + 11);
        // Recorded so that freeBuffer releases it here instead of handing it to the target, which
        // never allocated it.
        ownBuffers.insert(buffer);
        claimed = how == "empty" ? 0 : how == "huge" ? 0x7fffffff : 64;
    }
    *out = buffer;
    *length = claimed;
    // The caller then answers CKR_OK without ever calling the target.
    return true;
}

}  // namespace

// Fails unless the target's list loaded and `list` is non-null. The table is copied from the
// target first, so patches left by an earlier mode are gone. The other modes are exact string
// matches.
HOSTILE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    Target& t = target();
    if (!t.functions || !list) return CKR_GENERAL_ERROR;
    hostile = *t.functions;
    const std::string m = mode();
    if (m.compare(0, 5, "null:") == 0) {
        // Treats the pointer entries after the version as an array. For "null:C_Login", the name
        // sits at index 18, so slot 18 from C_Initialize, hostile.C_Login, becomes null. A name
        // not in the table nulls nothing.
        void** entries = reinterpret_cast<void**>(&hostile.C_Initialize);
        for (size_t i = 0; i < sizeof(ENTRY_NAMES) / sizeof(ENTRY_NAMES[0]); ++i)
            if (m.compare(5, std::string::npos, ENTRY_NAMES[i]) == 0) entries[i] = nullptr;
    }
    if (m == "slots-huge") hostile.C_GetSlotList = hugeSlotList;
    if (m == "objects-claim") hostile.C_FindObjects = claimObjects;
    if (m == "objects-endless") hostile.C_FindObjects = endlessObjects;
    if (m == "attr-huge") hostile.C_GetAttributeValue = hugeAttributes;
    if (m == "attr-unavailable") hostile.C_GetAttributeValue = unavailableAttributes;
    *list = &hostile;
    return CKR_OK;
}

HOSTILE_EXPORT CK_RV pkcs7Sign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG length, CK_OBJECT_HANDLE cert,
                               CK_BYTE_PTR* signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE key,
                               CK_OBJECT_HANDLE_PTR extra, CK_ULONG extraCount, CK_ULONG flags) {
    // A broken answer comes back with CKR_OK and the target never signs.
    if (brokenBuffer("sign", signature, signatureLength)) return CKR_OK;
    return target().pkcs7Sign(s, data, length, cert, signature, signatureLength, key, extra, extraCount, flags);
}

HOSTILE_EXPORT CK_RV createCSR(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE pub, CK_CHAR_PTR* subject, CK_ULONG subjectCount,
                               CK_BYTE_PTR* request, CK_ULONG_PTR requestLength, CK_OBJECT_HANDLE priv,
                               CK_CHAR_PTR* attributes, CK_ULONG attributeCount, CK_CHAR_PTR* extensions,
                               CK_ULONG extensionCount) {
    if (brokenBuffer("csr", request, requestLength)) return CKR_OK;
    return target().createCSR(s, pub, subject, subjectCount, request, requestLength, priv, attributes,
                              attributeCount, extensions, extensionCount);
}

// erase returns 1 only for a buffer made in brokenBuffer, which is freed here. Any other pointer
// goes to the target, including the null handed out by the "-null" modes.
HOSTILE_EXPORT CK_RV freeBuffer(CK_BYTE_PTR buffer) {
    if (ownBuffers.erase(buffer)) {
        std::free(buffer);
        return CKR_OK;
    }
    return target().freeBuffer(buffer);
}
