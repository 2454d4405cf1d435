// The file-signing chain: sign (once per alias), zip, encrypt.
#pragma once
#include <string>
#include <vector>

#include "common/pending_file.h"
#include "token/token.h"

struct SignOptions {
    const char* inputFile = nullptr;  // none: the command fails without touching a file
    const char* findSlot = nullptr;
    int noVerif = 0;                  // skip the issuer check
    int noZip = 0;                    // skip packing
    int noEnc = 0;                    // skip encryption
    const char* certFile = nullptr;   // recipient certificate
};

// The sign command: opens the token, runs the chain, closes the token. Logs its failures
// and the version line after them; the command's result (0 or the failing step's code).
int mainSignFile(token_t* token, std::vector<std::string>& aliases, const SignOptions& options);

// The chain on an open token: signs `inputFile` once per alias, packs and encrypts as the
// options say, and puts the last product in place (NAME.sig..., .zip, .enc). Logs its
// failures (not the version line); a failure leaves no file of this run. 0 or the failing
// step's code.
int signFileChain(token_t* token, const char* inputFile, std::vector<std::string>& aliases,
                  const SignOptions& options);

// Signs the file `input` once per alias, each further alias signing the previous signature
// file. The last signature file is left pending in `signatureFile` (the earlier ones are
// removed). 0, -111, -860.
int tokenSign(token_t* token, const char* input, std::vector<std::string>& aliases, int noVerif,
              PendingFile* signatureFile);

// One signature of `path` with the certificate of `alias`, written to a new file beside
// `path` and left pending in `signatureFile`. 0, -738, -744, -753, -760, -769, -817.
int tokenSign(token_t* token, const char* path, std::string& alias, int noVerif, PendingFile* signatureFile);
