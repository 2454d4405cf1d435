// GOST 28147-89 encryption of a file for the recipient certificate.
#pragma once
#include <string>

#include "common/pending_file.h"

// Writes in.enc, the DER PKCS#7 EnvelopedData of `in` for the PEM certificate in
// `certFile`. 0, or -41, -36, -48, -60, -61, -83, -97, -117, -130, -142, -150, -166, -174.
int gostEncryptFileByCert(const char* in, const char* certFile);

// The same written to `outName`: the file is made aside and put in place only when whole,
// replacing a regular file of that name or nothing (anything else there gives -142).
int gostEncryptFileTo(const char* in, const char* certFile, const std::string& outName);

// The same left under a temporary name beside `outName`, closed, in `out`, for the caller to
// put in place (pendingFileCommit) or drop. Results as gostEncryptFileByCert.
int gostEncryptFileAside(const char* in, const char* certFile, const std::string& outName, PendingFile* out);

// The console line of an encrypted file put in place ("Encrypt by gost: OK").
void gostEncryptReport();

// Readies OpenSSL's algorithm tables for request building. 0.
int gostEngineLoad();

// Loads the GOST engine once and makes it the default for its algorithms, so that GOST keys
// decode and GOST signatures verify (the token's products are checked with it). False when
// the engine is not available.
bool gostEngineReady();
