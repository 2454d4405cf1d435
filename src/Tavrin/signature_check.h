// The module's signature checked in a second thread while the file chain goes on with it
// (Base64, zip, encryption): on a large file the check then costs no wall time. Nothing is
// put in place before every check of the run has answered.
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
    std::future<ContentDigest> digest;         // of the data, made while the module signs
    std::future<SignedDataCheck_e> result;

    SignatureCheckJob() = default;
    SignatureCheckJob(const SignatureCheckJob&) = delete;
    SignatureCheckJob& operator=(const SignatureCheckJob&) = delete;
    ~SignatureCheckJob();  // waits for the check: its buffers must outlive it
};
using SignatureChecks = std::vector<std::unique_ptr<SignatureCheckJob>>;

// Starts the digest of the job's data (with the algorithm the certificate's key signs with)
// in a thread of its own, to run while the module signs the same data: the check then need
// not read the data again. Call before the module is handed the data.
void signatureDigestStart(SignatureCheckJob* job);

// Starts the check of the job's signature in a thread of its own (or, when no thread can be
// started, leaves it to be run when its result is asked for).
void signatureCheckStart(SignatureCheckJob* job);

// Waits for every check and releases them. Logs each failure at level 0 as
// "Error(CODE): CAUSE." and "Error(CODE): tokenSign() - alias A" under `function`, CODE being
// `codeBase` - the check's result. 0 when every signature verified, else the first failure's code.
int signatureChecksFinish(SignatureChecks* checks, int codeBase, const char* function);

// Logs a failed check as signatureChecksFinish does; the code, or 0 for a signature that verified.
int signatureCheckReport(SignedDataCheck_e result, int codeBase, const char* function);
