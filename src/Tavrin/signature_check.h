// The module's signature checked before the product is put in place: the check is set up when
// the module has signed and run when its answer is asked for, after the chain's other steps
// (Base64, zip, encryption). Nothing is put in place before every check of the run has answered.
// It runs on the main thread: the GOST engine is not safe to use from two threads at once.
#pragma once
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Tavrin/module_sign.h"
#include "verify/signed_data_check.h"

struct SignatureCheckJob {
    std::string alias;                         // for the log
    std::unique_ptr<ModuleBuffer> signature;   // released here, on the thread that calls the module
    std::unique_ptr<unsigned char[]> data;     // the bytes that were signed
    size_t length = 0;
    std::vector<unsigned char> certificate;    // the alias's certificate, DER
    std::future<ContentDigest> digest;         // of the data
    std::future<SignedDataCheck_e> result;

    SignatureCheckJob() = default;
    SignatureCheckJob(const SignatureCheckJob&) = delete;
    SignatureCheckJob& operator=(const SignatureCheckJob&) = delete;
    ~SignatureCheckJob();  // runs the check if nobody asked for it
};
using SignatureChecks = std::vector<std::unique_ptr<SignatureCheckJob>>;

// Sets up the digest of the job's data (with the algorithm the certificate's key signs with),
// made when the check asks for it.
void signatureDigestStart(SignatureCheckJob* job);

// Sets up the check of the job's signature, run when its result is asked for.
void signatureCheckStart(SignatureCheckJob* job);

// Waits for every check and releases them. Logs each failure at level 0 as
// "Error(CODE): CAUSE." and "Error(CODE): tokenSign() - alias A" under `function`, CODE being
// `codeBase` - the check's result. 0 when every signature verified, else the first failure's code.
int signatureChecksFinish(SignatureChecks* checks, int codeBase, const char* function);

// Logs a failed check as signatureChecksFinish does; the code, or 0 for a signature that verified.
int signatureCheckReport(SignedDataCheck_e result, int codeBase, const char* function);
