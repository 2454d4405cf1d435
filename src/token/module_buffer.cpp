// The check of a buffer handed back by an extension entry point.
#include "token/module_buffer.h"

#include "logger/logger.h"

bool moduleBufferUsable(const unsigned char* data, CK_ULONG length, CK_ULONG max, const char* entryPoint,
                        const char* caller) {
    // Example: with max 16, a length of 17 passes the null and zero checks but fails the bound and
    // is logged with both numbers.
    if (data && length > 0 && length <= max) return true;
    // A null pointer or a zero length counts as nothing handed back, whatever the other value is.
    if (!data || length == 0)
        LOG_AS(LOG_ERROR, caller, "%s reported success but handed back nothing.", entryPoint);
    else
        LOG_AS(LOG_ERROR, caller, "%s reported success with a buffer of %lu bytes; more than %lu are refused.",
               entryPoint, static_cast<unsigned long>(length), static_cast<unsigned long>(max));
    return false;
}
