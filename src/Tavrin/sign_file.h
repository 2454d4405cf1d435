// The file-signing chain: sign (once per alias), zip, encrypt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Tavrin/signature_check.h"
#include "common/pending_file.h"
#include "token/token.h"

// The largest file that is signed: 1 GiB. The module takes the length as a CK_ULONG, 32 bits
// on Windows, and the signature that carries the file, and its Base64, must stay within what
// OpenSSL and the zip step count in an int; one limit for every system. A larger file is
// refused from its size before it is read.
constexpr uintmax_t SIGN_INPUT_MAX = uintmax_t(1) << 30;
constexpr int SIGN_INPUT_TOO_LARGE = -745;
// A signature of the module that fails its check: this base minus the check's cause
// (-771 not PKCS#7, -772 other content, -773 other signer, -774 does not verify,
// -775 the certificate cannot be read or decoded).
constexpr int SIGN_CHECK_CODE_BASE = -770;
// The signing certificate is outside its validity period (expired or not yet valid): nothing
// is signed. Reported as it is by both forms of tokenSign, and by -sign and -signlist.
constexpr int SIGN_CERT_NOT_VALID = -765;

// What one session has learnt about the aliases it signed with: the certificate found for
// each, and whether it passed the checks before signing. A batch finds and checks each signer once.
struct SignerCache {
    struct Signer {
        CK_OBJECT_HANDLE certificate = 0;
        bool checked = false;            // passed the issuer and validity checks
        std::vector<unsigned char> der;  // its value, which the signatures must verify with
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

// 0 when `inputFile` names a file whose products' names fit the path buffer and that is not
// larger than SIGN_INPUT_MAX; else logs why and returns -744 or SIGN_INPUT_TOO_LARGE.
int signInputCheck(const char* inputFile, size_t aliasCount);

// 0, or SIGN_INPUT_TOO_LARGE (logged with the size and the limit) for a file larger than
// SIGN_INPUT_MAX. A file that cannot be measured passes: reading it fails on its own.
int signInputSizeCheck(const char* inputFile);

// The chain on an open token: signs `inputFile` once per alias, packs and encrypts as the
// options say, and puts the last product in place (NAME.sig..., .zip, .enc). Logs its
// failures (not the version line); a failure leaves no file of this run. 0 or the failing
// step's code.
int signFileChain(token_t* token, const char* inputFile, std::vector<std::string>& aliases,
                  const SignOptions& options);

// Signs the file `input` once per alias, each further alias signing the previous signature
// file. The last signature file is left pending in `signatureFile` (the earlier ones are
// removed); the check of each signature runs on in `checks`. 0, -111, -765, -860.
int tokenSign(token_t* token, const char* input, std::vector<std::string>& aliases, int noVerif,
              PendingFile* signatureFile, SignatureChecks* checks, SignerCache* signers = nullptr);

// One signature of `path` with the certificate of `alias`, written to a new file beside
// `path` and left pending in `signatureFile`; its check is started and added to `checks`.
// 0, -738, -744, SIGN_INPUT_TOO_LARGE, -753, -760, -765, -769, -775, -817.
int tokenSign(token_t* token, const char* path, std::string& alias, int noVerif, PendingFile* signatureFile,
              SignatureChecks* checks, SignerCache* signers = nullptr);
