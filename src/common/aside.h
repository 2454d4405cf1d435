// Work handed to a thread of its own, for the steps that run beside the signing chain.
#pragma once
#include <cstddef>
#include <future>
#include <system_error>

// Runs `work` in a thread of its own, or, when no thread can be started, when its result is
// asked for, on the asking thread. `work` must not throw: its result is all that comes back.
template <typename Work>
auto aside(Work work) -> std::future<decltype(work())> {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

// Runs `work` when its result is asked for, on the asking thread.
template <typename Work>
auto whenAsked(Work work) -> std::future<decltype(work())> {
    return std::async(std::launch::deferred, work);
}

// A thread pays for itself only on work of some size: below ASIDE_MIN_BYTES bytes of input the
// work runs when asked instead.
constexpr size_t ASIDE_MIN_BYTES = size_t(1) << 20;
template <typename Work>
auto asideFor(size_t bytes, Work work) -> std::future<decltype(work())> {
    return bytes >= ASIDE_MIN_BYTES ? aside(work) : whenAsked(work);
}
