// Loading, checking, initialising and unloading the PKCS#11 module.
#include "token/module.h"

#include <cstddef>
#include <utility>

#include "logger/logger.h"

namespace {

// An extension entry point under its short export name, else under its "C_EX_" name.
template <typename F>
F findExtension(ModuleHandle module, const char* shortName, const char* exName) {
    void* symbol = platformModuleSymbol(module, shortName);
    if (!symbol) symbol = platformModuleSymbol(module, exName);
    return reinterpret_cast<F>(symbol);
}

struct Entry {
    const char* name;
    bool present;
};

// The first function the program calls that the list lacks, or null when none is missing.
const char* missingFunction(const CK_FUNCTION_LIST& f) {
    const Entry entries[] = {
        {"C_Initialize", f.C_Initialize != nullptr},
        {"C_Finalize", f.C_Finalize != nullptr},
        {"C_GetInfo", f.C_GetInfo != nullptr},
        {"C_GetSlotList", f.C_GetSlotList != nullptr},
        {"C_GetTokenInfo", f.C_GetTokenInfo != nullptr},
        {"C_OpenSession", f.C_OpenSession != nullptr},
        {"C_CloseSession", f.C_CloseSession != nullptr},
        {"C_GetSessionInfo", f.C_GetSessionInfo != nullptr},
        {"C_Login", f.C_Login != nullptr},
        {"C_Logout", f.C_Logout != nullptr},
        {"C_FindObjectsInit", f.C_FindObjectsInit != nullptr},
        {"C_FindObjects", f.C_FindObjects != nullptr},
        {"C_FindObjectsFinal", f.C_FindObjectsFinal != nullptr},
        {"C_GetAttributeValue", f.C_GetAttributeValue != nullptr},
        {"C_CreateObject", f.C_CreateObject != nullptr},
        {"C_DestroyObject", f.C_DestroyObject != nullptr},
        {"C_GenerateKeyPair", f.C_GenerateKeyPair != nullptr},
        {"C_SignInit", f.C_SignInit != nullptr},
        {"C_Sign", f.C_Sign != nullptr},
    };
    for (const Entry& e : entries)
        if (!e.present) return e.name;
    return nullptr;
}

}  // namespace

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        reset();
        library_ = std::exchange(other.library_, nullptr);
        functions_ = std::exchange(other.functions_, nullptr);
        ext_ = std::exchange(other.ext_, tokenExt_t());
        extLooked_ = std::exchange(other.extLooked_, false);
        initialized_ = std::exchange(other.initialized_, false);
    }
    return *this;
}

int Module::load(const char* name) {
    if (!library_) {
        library_ = platformModuleLoad(name);
        if (!library_) {
            LOG_AS(LOG_ERROR, "tokenLibInit", "Library %s not found.", name ? name : "");
            LOG_AS(LOG_DETAIL, "tokenLibInit", "\r\n%s", platformModuleError());
            return -1;
        }
    }
    if (!functions_) {
        auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(platformModuleSymbol(library_, "C_GetFunctionList"));
        if (!getFunctionList) {
            LOG_AS(LOG_ERROR, "tokenLibInit", "Can't load C_GetFunctionList(...) function.");
            return -2;
        }
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (getFunctionList(&list) != CKR_OK || !list) return -3;
        // A missing entry is refused here, by name, rather than called later.
        if (const char* missing = missingFunction(*list)) {
            LOG_AS(LOG_ERROR, "tokenLibInit", "The module's function list has no %s.", missing);
            return -4;
        }
        functions_ = list;
    }
    extLooked_ = true;
    if (!ext_.pkcs7Sign) ext_.pkcs7Sign = findExtension<pkcs7Sign_f>(library_, "pkcs7Sign", "C_EX_PKCS7Sign");
    if (!ext_.pkcs7Sign) return -42;
    if (!ext_.freeBuffer) ext_.freeBuffer = findExtension<freeBuffer_f>(library_, "freeBuffer", "C_EX_FreeBuffer");
    if (!ext_.freeBuffer) return -43;
    if (!ext_.createCSR) ext_.createCSR = findExtension<createCSR_f>(library_, "createCSR", "C_EX_CreateCSR");
    if (!ext_.createCSR) return -47;
    return 0;
}

CK_RV Module::initialize() {
    if (!functions_) return CKR_GENERAL_ERROR;
    const CK_RV rv = functions_->C_Initialize(nullptr);
    // Finalising is owed only for an initialisation of our own (not for ALREADY_INITIALIZED).
    if (rv == CKR_OK) initialized_ = true;
    return rv;
}

void Module::reset() {
    if (initialized_ && functions_) functions_->C_Finalize(nullptr);  // its result changes nothing here
    initialized_ = false;
    // The function list and the entry points live in the library: forget them before unloading it.
    functions_ = nullptr;
    ext_ = tokenExt_t();
    extLooked_ = false;
    if (library_) platformModuleUnload(library_);
    library_ = nullptr;
}
