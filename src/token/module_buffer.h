// Buffers the module's extension entry points hand back: owned until freeBuffer, and checked
// before use.
#pragma once
#include <utility>

#include "token/token.h"

// No signature or request comes near this beyond the data it covers; a module claiming more
// is refused before its buffer is read.
constexpr CK_ULONG MODULE_BUFFER_MAX = 1 << 24;

// Owns one buffer of the module; move-only, released with the module's freeBuffer.
struct ModuleBuffer {
    freeBuffer_f release = nullptr;
    CK_BYTE_PTR data = nullptr;
    CK_ULONG length = 0;
    explicit ModuleBuffer(const token_t* token) : release(token->ext ? token->ext->freeBuffer : nullptr) {}
    ModuleBuffer(ModuleBuffer&& other) noexcept
        : release(other.release), data(std::exchange(other.data, nullptr)), length(std::exchange(other.length, 0)) {}
    ModuleBuffer& operator=(ModuleBuffer&&) = delete;
    ModuleBuffer(const ModuleBuffer&) = delete;
    ModuleBuffer& operator=(const ModuleBuffer&) = delete;
    ~ModuleBuffer() {
        if (data && release) release(data);
    }
};

// True when a buffer handed back with CKR_OK can be read: not null, not empty, at most `max`
// bytes. Otherwise logs what `entryPoint` handed back, under `caller`.
bool moduleBufferUsable(const unsigned char* data, CK_ULONG length, CK_ULONG max, const char* entryPoint,
                        const char* caller);
