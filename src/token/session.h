// The open session on the chosen slot.
#pragma once
#include <cstddef>

#include "token/pkcs11.h"

// Owns one session. Move-only; going out of scope (or close) logs out and closes the session,
// each exactly once (the logout also when no login was made: the token may hold one from
// before).
class Session {
public:
    Session() = default;
    ~Session() { close(); }
    Session(Session&& other) noexcept { *this = static_cast<Session&&>(other); }
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens a serial read-write session on `slot`, closing the one held before.
    CK_RV open(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot);
    // Logs the user in with the `length` bytes of `pin`, which is read in place and never copied.
    CK_RV login(const char* pin, size_t length);
    void close();

    CK_SESSION_HANDLE handle() const { return handle_; }

private:
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
    CK_SESSION_HANDLE handle_ = 0;
    bool open_ = false;
};
