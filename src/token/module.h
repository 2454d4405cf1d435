// The loaded PKCS#11 module: the library, its function list (every entry the program calls
// checked before any use) and the three vendor extension entry points.
#pragma once
#include "platform/platform.h"
#include "token/pkcs11.h"

// The three vendor extension entry points.
struct tokenExt_t {
    pkcs7Sign_f pkcs7Sign = nullptr;
    createCSR_f createCSR = nullptr;
    freeBuffer_f freeBuffer = nullptr;
};

// Owns one loaded module. Move-only; going out of scope (or reset) finalises the module when
// it was initialised and unloads it, each exactly once.
class Module {
public:
    Module() = default;
    ~Module() { reset(); }
    Module(Module&& other) noexcept { *this = static_cast<Module&&>(other); }
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads `name` and looks up its entry points; each step runs only while its result is
    // missing, so a second call completes the first. 0; -1 not loaded (or not a regular
    // file), -2 no C_GetFunctionList, -3 it failed or gave no list, -4 a function the program
    // calls is missing from the list (logged by name), -42 / -43 / -47 no pkcs7Sign /
    // freeBuffer / createCSR.
    int load(const char* name);
    // C_Initialize without locking callbacks (the program is single-threaded).
    CK_RV initialize();
    // Finalises (when initialised) and unloads; safe at any stage.
    void reset();

    ModuleHandle library() const { return library_; }
    CK_FUNCTION_LIST_PTR functions() const { return functions_; }
    // Null until the extension entry points were looked up.
    const tokenExt_t* ext() const { return extLooked_ ? &ext_ : nullptr; }
    // Calls go through `wrapper` from now on (a list that passes them on to the module's own,
    // as the tests use to count calls).
    void functionsReplace(CK_FUNCTION_LIST_PTR wrapper) { functions_ = wrapper; }

private:
    ModuleHandle library_ = nullptr;
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
    tokenExt_t ext_;
    bool extLooked_ = false;
    bool initialized_ = false;
};
