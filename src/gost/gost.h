// GOST 28147-89 encryption of a file for the recipient certificate.
#pragma once
#include <string>

// Writes in.enc, the DER PKCS#7 EnvelopedData of `in` for the PEM certificate in
// `certFile`. 0, or -41, -36, -48, -60, -61, -83, -97, -117, -130, -142, -150, -166, -174.
int gostEncryptFileByCert(const char* in, const char* certFile);

// The same written to `outName`: the file is made aside and put in place only when whole,
// replacing a regular file of that name or nothing (anything else there gives -142).
int gostEncryptFileTo(const char* in, const char* certFile, const std::string& outName);

// Readies OpenSSL's algorithm tables for request building. 0.
int gostEngineLoad();
