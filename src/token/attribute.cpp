// Attribute reads, bounded by what a module may sensibly report.
#include "token/attribute.h"

#include "logger/logger.h"

CK_RV tokenAttributeGet(const token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count) {
    // Without a function list the module is not called.
    if (!token || !token->funcList) return CKR_GENERAL_ERROR;
    return token->funcList->C_GetAttributeValue(token->session, object, templ, count);
}

int tokenAttributeRead(const token_t* token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                       std::vector<unsigned char>* value, CK_RV* rv, CK_ULONG max, CK_ULONG* reported) {
    // Cleared first so `value` is empty on every failure path; `value` must not be null.
    value->clear();
    CK_RV ignored = CKR_OK;
    if (!rv) rv = &ignored;
    // A null pValue asks only for the length.
    CK_ATTRIBUTE attr = {type, nullptr, 0};
    *rv = tokenAttributeGet(token, object, &attr, 1);
    if (*rv != CKR_OK) return ATTRIBUTE_LENGTH_FAILED;
    if (reported) *reported = attr.ulValueLen;
    // CK_UNAVAILABLE_INFORMATION is all bits set, above any bound.
    if (attr.ulValueLen > max) return ATTRIBUTE_TOO_LONG;
    const CK_ULONG length = attr.ulValueLen;
    value->assign(length, 0);
    // A zero-length attribute is read with a null buffer and comes back as an empty value.
    attr.pValue = length ? value->data() : nullptr;
    *rv = tokenAttributeGet(token, object, &attr, 1);
    // A second answer longer than the first means more bytes than the buffer holds, and the value
    // is refused.
    if (*rv != CKR_OK || attr.ulValueLen > length) {
        value->clear();
        return ATTRIBUTE_VALUE_FAILED;
    }
    // Shrinks to the length the module actually wrote.
    value->resize(attr.ulValueLen);
    return ATTRIBUTE_READ;
}

void tokenAttributeTooLongLog(CK_ATTRIBUTE_TYPE type, CK_ULONG reported, const char* caller) {
    // CK_UNAVAILABLE_INFORMATION is not a real length, so it gets its own message.
    if (reported == CK_UNAVAILABLE_INFORMATION)
        LOG_AS(LOG_ERROR, caller, "The module gave no length for attribute 0x%lx.", static_cast<unsigned long>(type));
    else
        LOG_AS(LOG_ERROR, caller, "The module reported %lu bytes for attribute 0x%lx; more than %lu are refused.",
               static_cast<unsigned long>(reported), static_cast<unsigned long>(type),
               static_cast<unsigned long>(ATTRIBUTE_VALUE_MAX));
}
