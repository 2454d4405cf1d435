// A PKCS#11 function list over objects held in memory, for the object and alias code.
// Only the search and attribute calls are present; each can be made to fail.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "token/token.h"

// One object of the fake token. The fake reads its class through CKA_CLASS, its id through CKA_ID
// and its key type through CKA_KEY_TYPE.
struct FakeObject {
    CK_OBJECT_CLASS cls;
    std::string id;
    std::string value;           // CKA_VALUE
    CK_KEY_TYPE keyType = CKK_GOSTR3410;
    bool idUnreadable = false;   // CKA_ID reads fail with CKR_FUNCTION_FAILED
};

// The static callbacks reach the live instance through current(). A test sets the `...Rv` fields
// to make one call fail with that code before it does anything.
struct FakeModule {
    // Handle 0 is never valid; object i has handle i + 1, as add returns.
    std::vector<FakeObject> objects;  // handle = index + 1
    CK_RV findInitRv = CKR_OK;
    CK_RV findRv = CKR_OK;
    CK_RV findFinalRv = CKR_OK;
    CK_RV getInfoRv = CKR_OK;

    // Handles found by the last findInit; `next` is how many of them find has handed out.
    std::vector<CK_OBJECT_HANDLE> matches;
    size_t next = 0;
    int finals = 0;  // C_FindObjectsFinal calls

    // The one instance the callbacks use. The constructor sets it and the destructor clears it, so
    // only one FakeModule may live at a time.
    static FakeModule*& current() {
        static FakeModule* m = nullptr;
        return m;
    }

    // The object keeps the default key type and a readable id. The returned handle is the new
    // size, i.e. index + 1.
    CK_OBJECT_HANDLE add(CK_OBJECT_CLASS cls, const std::string& id, const std::string& value = std::string()) {
        objects.push_back({cls, id, value});
        return objects.size();
    }

    // An object matches when it equals every CKA_CLASS and CKA_ID in the template; other attribute
    // types are ignored, so an empty template matches all objects. Each call restarts the search.
    static CK_RV findInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
        FakeModule* m = current();
        if (m->findInitRv != CKR_OK) return m->findInitRv;
        m->matches.clear();
        m->next = 0;
        for (size_t h = 0; h < m->objects.size(); ++h) {
            const FakeObject& o = m->objects[h];
            bool ok = true;
            for (CK_ULONG k = 0; k < n; ++k) {
                if (t[k].type == CKA_CLASS) ok = ok && *static_cast<CK_OBJECT_CLASS*>(t[k].pValue) == o.cls;
                if (t[k].type == CKA_ID)
                    ok = ok && o.id == std::string(static_cast<char*>(t[k].pValue), t[k].ulValueLen);
            }
            if (ok) m->matches.push_back(h + 1);
        }
        return CKR_OK;
    }
    // Hands out at most `max` further matches and advances `next`, so repeated calls page through
    // them; 0 in *count means the search is done.
    static CK_RV find(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
        FakeModule* m = current();
        if (m->findRv != CKR_OK) return m->findRv;
        *count = 0;
        while (*count < max && m->next < m->matches.size()) out[(*count)++] = m->matches[m->next++];
        return CKR_OK;
    }
    // Counts every call, even one made to fail, so tests can check that each search is closed.
    static CK_RV findFinal(CK_SESSION_HANDLE) { return ++current()->finals, current()->findFinalRv; }

    // Follows the C_GetAttributeValue rules for a length query and for a buffer that is too small.
    // An unknown type marks only its own entry and the loop goes on. An unreadable id fails the
    // whole call at once.
    static CK_RV getAttr(CK_SESSION_HANDLE, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
        FakeModule* m = current();
        if (h == 0 || h > m->objects.size()) return CKR_OBJECT_HANDLE_INVALID;
        const FakeObject& o = m->objects[h - 1];
        CK_RV rv = CKR_OK;
        for (CK_ULONG k = 0; k < n; ++k) {
            std::string v;
            if (t[k].type == CKA_ID) {
                if (o.idUnreadable) return CKR_FUNCTION_FAILED;
                v = o.id;
            } else if (t[k].type == CKA_VALUE) {
                v = o.value;
            } else if (t[k].type == CKA_KEY_TYPE) {
                // The key type is handed out as its raw bytes, sizeof(CK_KEY_TYPE) long.
                v.assign(reinterpret_cast<const char*>(&o.keyType), sizeof(o.keyType));
            } else {
                t[k].ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_TYPE_INVALID;
                continue;
            }
            // A null pValue asks only for the length.
            if (t[k].pValue == nullptr) {
                t[k].ulValueLen = v.size();
            } else if (t[k].ulValueLen < v.size()) {
                t[k].ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_BUFFER_TOO_SMALL;
            } else {
                memcpy(t[k].pValue, v.data(), v.size());
                t[k].ulValueLen = v.size();
            }
        }
        return rv;
    }
    // Fills the fields the way PKCS#11 lays them out: text padded with spaces, not terminated.
    static CK_RV getInfo(CK_INFO_PTR info) {
        FakeModule* m = current();
        if (m->getInfoRv != CKR_OK) return m->getInfoRv;
        memset(info, 0, sizeof(*info));
        info->cryptokiVersion = {2, 20};
        memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
        memcpy(info->manufacturerID, "Fake", 4);
        memset(info->libraryDescription, ' ', sizeof(info->libraryDescription));
        memcpy(info->libraryDescription, "Fake module", 11);
        info->libraryVersion = {1, 2};
        return CKR_OK;
    }

    // The constructor fills only the entries the fake implements; all others are left null.
    CK_FUNCTION_LIST list = {};
    token_t token;

    // The token looks opened and logged in, on session 1, so code under test goes straight to the
    // object calls.
    FakeModule() {
        current() = this;
        list.C_FindObjectsInit = findInit;
        list.C_FindObjects = find;
        list.C_FindObjectsFinal = findFinal;
        list.C_GetAttributeValue = getAttr;
        list.C_GetInfo = getInfo;
        token.funcList = &list;
        token.session = 1;
        token.isInit = 1;
        token.model = TOKEN_JACARTA;
        token.slotType = SLOT_TYPE_GOST;
    }
    ~FakeModule() { current() = nullptr; }
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;
};
