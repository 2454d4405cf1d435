// GOST 28147-89 encryption of a file for the recipient certificate.
#pragma once

// Writes in.enc, the DER PKCS#7 EnvelopedData of `in` for the PEM certificate in
// `certFile`. 0, or -41, -36, -48, -60, -61, -83, -97, -117, -130, -142, -150, -166, -174.
int gostEncryptFileByCert(const char* in, const char* certFile);

// Readies OpenSSL's algorithm tables for request building. 0.
int gostEngineLoad();
