// The module's signature checked before the product is put in place. The digest of the signed
// data is made in a second thread while the module signs and the chain goes on; the check
// itself (parsing, signer, signature) runs on the main thread when its answer is asked for,
// after the chain's other steps (Base64, zip, encryption): the GOST engine is not safe to decode
// keys in two threads at once, and the chain and an in-process module decode keys all along.
// Hashing touches no key. Nothing is put in place before every check of the run has answered.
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
    std::future<ContentDigest> digest;         // of the data, made in a second thread
    std::future<SignedDataCheck_e> result;

    SignatureCheckJob() = default;
    SignatureCheckJob(const SignatureCheckJob&) = delete;
    SignatureCheckJob& operator=(const SignatureCheckJob&) = delete;
    ~SignatureCheckJob();  // runs the check if nobody asked for it
};
using SignatureChecks = std::vector<std::unique_ptr<SignatureCheckJob>>;

// Starts the digest of the job's data (with the algorithm the certificate's key signs with) in a
// thread of its own; the job's data and certificate stay untouched until the check has answered.
void signatureDigestStart(SignatureCheckJob* job);

// Sets up the check of the job's signature, run when its result is asked for.
void signatureCheckStart(SignatureCheckJob* job);

// Waits for every check and releases them. Logs each failure at level 0 as
// "Error(CODE): CAUSE." and "Error(CODE): tokenSign() - alias A" under `function`, CODE being
// `codeBase` - the check's result. 0 when every signature verified, else the first failure's code.
int signatureChecksFinish(SignatureChecks* checks, int codeBase, const char* function);

// Logs a failed check as signatureChecksFinish does; the code, or 0 for a signature that verified.
int signatureCheckReport(SignedDataCheck_e result, int codeBase, const char* function);
