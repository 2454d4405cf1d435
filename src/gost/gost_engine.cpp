// The GOST engine as the default provider of its algorithms for the whole run, so that GOST
// keys, digests and signatures decode and verify wherever they are met.

// The ENGINE interface is deprecated in OpenSSL 3 but is the way the GOST engine is reached.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/engine.h>
#include <openssl/err.h>

#include "gost/gost.h"

bool gostEngineReady() {
    // Once per process (and safe from any thread); the engine then stays for the whole run.
    static const bool ready = [] {
        gostEngineLoad();
        ENGINE* engine = ENGINE_by_id("gost");
        if (!engine) {
            ERR_clear_error();
            return false;
        }
        const bool ok = ENGINE_init(engine) == 1;
        if (ok && ENGINE_set_default(engine, ENGINE_METHOD_ALL) != 1) {
            ENGINE_finish(engine);
            ENGINE_free(engine);
            ERR_clear_error();
            return false;
        }
        ENGINE_free(engine);  // the functional reference of ENGINE_init keeps it
        ERR_clear_error();
        return ok;
    }();
    return ready;
}
