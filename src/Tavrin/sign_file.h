// The file-signing chain: sign (once per alias), zip, encrypt.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/pending_file.h"
#include "token/token.h"

// The signing certificate is outside its validity period (expired or not yet valid): nothing
// is signed. Reported as it is by both forms of tokenSign, and by -sign and -signlist.
constexpr int SIGN_CERT_NOT_VALID = -765;

// What one session has learnt about the aliases it signed with: the certificate found for
// each, and whether it passed the checks before signing. A batch finds and checks each signer once.
struct SignerCache {
    struct Signer {
        CK_OBJECT_HANDLE certificate = 0;
        bool checked = false;  // passed the issuer and validity checks
    };
    std::map<std::string, Signer> byAlias;  // by the alias's bytes
};

struct SignOptions {
    const char* inputFile = nullptr;  // none: the command fails without touching a file
    const char* findSlot = nullptr;
    int noVerif = 0;                  // skip the issuer and validity checks
    int noZip = 0;                    // skip packing
    int noEnc = 0;                    // skip encryption
    const char* certFile = nullptr;   // recipient certificate
    SignerCache* signers = nullptr;   // none: every signature finds and checks its certificate
};

// The sign command: opens the token, runs the chain, closes the token. Logs its failures
// and the version line after them; the command's result (0 or the failing step's code).
int mainSignFile(token_t* token, std::vector<std::string>& aliases, const SignOptions& options);

// 0 when `inputFile` names a file whose products' names fit the path buffer; else logs why
// and returns -744.
int signInputCheck(const char* inputFile, size_t aliasCount);

// The chain on an open token: signs `inputFile` once per alias, packs and encrypts as the
// options say, and puts the last product in place (NAME.sig..., .zip, .enc). Logs its
// failures (not the version line); a failure leaves no file of this run. 0 or the failing
// step's code.
int signFileChain(token_t* token, const char* inputFile, std::vector<std::string>& aliases,
                  const SignOptions& options);

// Signs the file `input` once per alias, each further alias signing the previous signature
// file. The last signature file is left pending in `signatureFile` (the earlier ones are
// removed). 0, -111, -765, -860.
int tokenSign(token_t* token, const char* input, std::vector<std::string>& aliases, int noVerif,
              PendingFile* signatureFile, SignerCache* signers = nullptr);

// One signature of `path` with the certificate of `alias`, written to a new file beside
// `path` and left pending in `signatureFile`. 0, -738, -744, -753, -760, -765, -769, -817.
int tokenSign(token_t* token, const char* path, std::string& alias, int noVerif, PendingFile* signatureFile,
              SignerCache* signers = nullptr);
