// The one object search over the session, ended on every path.
#include "token/search.h"

#include <algorithm>
#include <utility>

#include "logger/logger.h"

// The moved-from search gives up `active_`, so only the new object calls C_FindObjectsFinal; the
// function list and session are shared by both.
ObjectSearch::ObjectSearch(ObjectSearch&& other) noexcept
    : functions_(other.functions_), session_(other.session_), active_(std::exchange(other.active_, false)) {}

CK_RV ObjectSearch::start(CK_ATTRIBUTE* templ, CK_ULONG count) {
    finish();
    if (!functions_) return CKR_GENERAL_ERROR;
    for (int attempt = 0;; ++attempt) {
        const CK_RV rv = functions_->C_FindObjectsInit(session_, templ, count);
        // Only a search whose C_FindObjectsFinal failed can still be open: end it, then start this one.
        active_ = rv == CKR_OPERATION_ACTIVE && attempt == 0;
        if (!active_) {
            active_ = rv == CKR_OK;
            return rv;
        }
        // `active_` was set just above, so this finish really ends the leftover search; its result
        // is not checked, and the second pass returns whatever C_FindObjectsInit then gives.
        finish();
    }
}

CK_RV ObjectSearch::next(CK_OBJECT_HANDLE* handles, CK_ULONG room, CK_ULONG* found) {
    *found = 0;
    if (!active_) return CKR_OPERATION_NOT_INITIALIZED;
    return functions_->C_FindObjects(session_, handles, room, found);
}

CK_RV ObjectSearch::finish() {
    if (!active_) return CKR_OK;
    // Cleared before the call, so a failing C_FindObjectsFinal is not tried again by the
    // destructor.
    active_ = false;
    return functions_->C_FindObjectsFinal(session_);
}

int tokenObjectsFind(const token_t* token, CK_ATTRIBUTE* templ, CK_ULONG count, CK_ULONG limit,
                     std::vector<CK_OBJECT_HANDLE>* handles, SearchFailure* failure) {
    handles->clear();
    // Every failure empties `handles`, so the caller never sees a partial list; `calls` is indexed
    // in the Step order INIT, FIND, FINAL.
    const auto fail = [&](SearchFailure::Step step, CK_RV rv) {
        static const char* const calls[] = {"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"};
        handles->clear();
        failure->step = step;
        failure->call = calls[step];
        failure->rv = rv;
        return -1;
    };
    ObjectSearch search(token->funcList, token->session);
    CK_RV rv = search.start(templ, count);
    if (rv != CKR_OK) return fail(SearchFailure::INIT, rv);
    limit = std::min(limit, MAX_OBJECTS);
    // The handles grow by what the module finds, one call's room at a time.
    while (handles->size() < limit) {
        const size_t have = handles->size();
        // Example: a limit of 300 asks for 128, 128, then 44 handles, unless a call finds fewer.
        const CK_ULONG room = std::min<CK_ULONG>(MAX_HANDLES, limit - have);
        handles->resize(have + room);
        CK_ULONG found = 0;
        rv = search.next(handles->data() + have, room, &found);
        if (rv != CKR_OK) return fail(SearchFailure::FIND, rv);  // the search ends with `search`
        if (found > room) {
            LOG(LOG_ERROR, "The module reported %lu objects found where there was room for %lu.",
                static_cast<unsigned long>(found), static_cast<unsigned long>(room));
            return fail(SearchFailure::FIND, CKR_GENERAL_ERROR);
        }
        handles->resize(have + found);
        if (found == 0) break;
        // Only reachable when the capped limit equals MAX_OBJECTS, since any smaller limit ends
        // the loop first.
        if (handles->size() == MAX_OBJECTS) {
            LOG(LOG_ERROR, "The module found %lu objects or more.", static_cast<unsigned long>(MAX_OBJECTS));
            return fail(SearchFailure::FIND, CKR_GENERAL_ERROR);
        }
    }
    // Ended here rather than by the destructor so that its failure is reported.
    rv = search.finish();
    if (rv != CKR_OK) return fail(SearchFailure::FINAL, rv);
    return 0;
}
