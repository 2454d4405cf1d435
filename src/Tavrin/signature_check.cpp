// Checks of the module's signatures for the signing commands.
#include "Tavrin/signature_check.h"

#include <openssl/crypto.h>

#include <cstring>
#include <thread>

#include "common/aside.h"
#include "gost/gost.h"
#include "logger/logger.h"

SignatureCheckJob::~SignatureCheckJob() {
    if (result.valid()) result.wait();
    if (digest.valid()) digest.wait();
}

void signatureDigestStart(SignatureCheckJob* job) {
    // The engine is loaded and the algorithm found (which decodes the certificate's key) here;
    // the thread only hashes.
    gostEngineReady();
    const int nid = contentDigestAlgorithm(job->certificate);
    const std::thread::id caller = std::this_thread::get_id();
    job->digest = asideFor(job->length, [job, nid, caller] {
        ContentDigest digest = contentDigest(nid, job->data.get(), job->length);
        // A thread's OpenSSL state goes with it (Windows would keep it otherwise); when no
        // thread could be started this runs on the caller's, whose state stays.
        if (std::this_thread::get_id() != caller) OPENSSL_thread_stop();
        return digest;
    });
}

void signatureCheckStart(SignatureCheckJob* job) {
    gostEngineReady();  // the GOST algorithms are registered before the check needs them
    job->result = whenAsked([job] {
        ContentDigest known;
        if (job->digest.valid()) known = job->digest.get();
        const unsigned char* signature = job->signature ? job->signature->data : nullptr;
        const size_t signatureLength = job->signature ? size_t(job->signature->length) : 0;
        // Attached content is compared where it stands, and the data goes before the
        // signature is parsed (with a copy of the content): a large file is held twice, not
        // three times. The check then reads the content in the signature instead.
        const unsigned char* data = job->data.get();
        const unsigned char* content = nullptr;
        size_t contentLength = 0;
        if (signedDataContentFind(signature, signatureLength, &content, &contentLength) && content) {
            if (contentLength != job->length || (contentLength && memcmp(content, data, contentLength) != 0))
                return SIGNED_DATA_OTHER_CONTENT;
            job->data.reset();
            data = content;
        }
        const SignedDataCheck_e result =
            signedDataCheck(signature, signatureLength, data, job->length, job->certificate, &known);
        job->data.reset();  // not needed any more; the signature goes back to the module later
        return result;
    });
}

int signatureCheckReport(SignedDataCheck_e result, int codeBase, const char* function) {
    if (result == SIGNED_DATA_OK) return 0;
    const int code = codeBase - int(result);
    LOG_AS(LOG_ERROR, function, "Error(%i): %s.", code, signedDataCheckText(result));
    return code;
}

int signatureChecksFinish(SignatureChecks* checks, int codeBase, const char* function) {
    int first = 0;
    for (auto& job : *checks) {
        const SignedDataCheck_e result = job->result.valid() ? job->result.get() : SIGNED_DATA_BAD_SIGNATURE;
        const int code = signatureCheckReport(result, codeBase, function);
        if (code != 0) LOG_AS(LOG_ERROR, function, "Error(%i): tokenSign() - alias %s", code, job->alias.c_str());
        if (first == 0) first = code;
    }
    checks->clear();
    return first;
}
