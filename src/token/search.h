// Object searches: one owning type for an active search and the one search function.
#pragma once
#include <vector>

#include "token/token.h"

constexpr CK_ULONG MAX_HANDLES = 128;      // handles asked for by one C_FindObjects call
constexpr CK_ULONG MAX_OBJECTS = 1 << 16;  // a search finding more is refused: no token holds so many

// An active C_FindObjectsInit on a session. Move-only; going out of scope (or finish) ends it
// with C_FindObjectsFinal on every path, so the session never stays in a search.
class ObjectSearch {
public:
    ObjectSearch(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session)
        : functions_(functions), session_(session) {}
    ~ObjectSearch() { finish(); }
    ObjectSearch(ObjectSearch&& other) noexcept;
    ObjectSearch& operator=(ObjectSearch&&) = delete;
    ObjectSearch(const ObjectSearch&) = delete;
    ObjectSearch& operator=(const ObjectSearch&) = delete;

    // Starts a search; one the session still holds (its C_FindObjectsFinal failed) is ended first.
    CK_RV start(CK_ATTRIBUTE* templ, CK_ULONG count);
    CK_RV next(CK_OBJECT_HANDLE* handles, CK_ULONG room, CK_ULONG* found);
    // Ends the search; CKR_OK when none was active.
    CK_RV finish();

private:
    CK_FUNCTION_LIST_PTR functions_;
    CK_SESSION_HANDLE session_;
    bool active_ = false;
};

// Which call of a failed search failed, with what.
struct SearchFailure {
    enum Step : int { INIT, FIND, FINAL } step = INIT;
    const char* call = nullptr;  // the step's function: "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"
    CK_RV rv = CKR_OK;
};

// The handles of the objects matching `templ`, in the module's order, at most `limit` of them
// (the search stops there). 0, or -1 with `failure` filled and `handles` empty: a call failed,
// the module claimed more handles than the room it was given, or it found more than
// MAX_OBJECTS (those two logged here, as CKR_GENERAL_ERROR of C_FindObjects).
int tokenObjectsFind(const token_t* token, CK_ATTRIBUTE* templ, CK_ULONG count, CK_ULONG limit,
                     std::vector<CK_OBJECT_HANDLE>* handles, SearchFailure* failure);
