// Opening, logging in to and closing the session.
#include "token/session.h"

#include <utility>

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        close();
        functions_ = std::exchange(other.functions_, nullptr);
        handle_ = std::exchange(other.handle_, 0);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

CK_RV Session::open(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot) {
    close();
    if (!functions) return CKR_GENERAL_ERROR;
    CK_SESSION_HANDLE handle = 0;
    const CK_RV rv = functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
    if (rv != CKR_OK) return rv;
    functions_ = functions;
    handle_ = handle;
    open_ = true;
    return CKR_OK;
}

CK_RV Session::login(const char* pin, size_t length) {
    if (!open_) return CKR_SESSION_HANDLE_INVALID;
    // The module takes the PIN as bytes with their length; it is handed over where it lies.
    return functions_->C_Login(handle_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                               static_cast<CK_ULONG>(length));
}

void Session::close() {
    if (open_) {
        // Their results change nothing: the session is gone for the program either way.
        functions_->C_Logout(handle_);
        functions_->C_CloseSession(handle_);
    }
    open_ = false;
    functions_ = nullptr;
    handle_ = 0;
}
