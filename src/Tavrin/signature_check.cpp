// Checks of the module's signatures for the signing commands.
#include "Tavrin/signature_check.h"

#include <openssl/crypto.h>

#include <cstring>
#include <system_error>

#include "gost/gost.h"
#include "logger/logger.h"

SignatureCheckJob::~SignatureCheckJob() {
    if (result.valid()) result.wait();
    if (digest.valid()) digest.wait();
}

namespace {

// Runs `work` in a thread of its own, or, when no thread can be started, when asked.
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

}  // namespace

void signatureDigestStart(SignatureCheckJob* job) {
    // The engine is loaded and the algorithm found (which decodes the certificate's key) here;
    // the thread only hashes.
    gostEngineReady();
    const int nid = contentDigestAlgorithm(job->certificate);
    job->digest = aside([job, nid] {
        ContentDigest digest = contentDigest(nid, job->data.get(), job->length);
        OPENSSL_thread_stop();  // the thread's OpenSSL state goes with it (Windows keeps it otherwise)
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
