// The file-signing chain: NAME is signed on the token once per alias (NAME.sig, NAME.sig.sig,
// ...), the signature file is packed into NAME.sig.zip and that is encrypted for the
// recipient into NAME.sig.zip.enc. Only the last product is left beside NAME; the steps
// before it work on temporary files that the chain removes.
#include "Tavrin/sign_file.h"
#include "common/file_owner.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Tavrin/aliases.h"
#include "Tavrin/check_cert.h"
#include "Tavrin/config.h"
#include "Tavrin/module_sign.h"
#include "Tavrin/options.h"
#include "b64/b64.h"
#include "common/pending_file.h"
#include "gost/gost.h"
#include "logger/logger.h"
#include "mzip/mzip.h"
#include "platform/platform.h"
#include "token/alias.h"

namespace {

const char* const kSigHeader = "----- BEGIN PKCS7 SIGNED -----\r\n";
const char* const kSigFooter = "----- END PKCS7 SIGNED -----\r\n";

// The whole file with a zero byte after it. Only a readable regular file qualifies: a
// directory, a device or a pipe has no size to take and fails like a missing file (it is
// opened without waiting, so a pipe with no writer cannot hold the run).
int fileLoad(const char* path, std::unique_ptr<unsigned char[]>* data, size_t* length) {
    FilePtr file(platformFileOpenRegular(path));
    if (!file) {
        LOG_AS(LOG_TRACE, "fileLoadFrom", "\r\nError: no found file %s\n", path);
        return -2;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) return -4;
    const long end = ftell(file.get());
    if (end < 0 || fseek(file.get(), 0, SEEK_SET) != 0) return -4;
    const size_t size = size_t(end);
    data->reset(new (std::nothrow) unsigned char[size + 1]);
    if (!*data) return -3;
    if (size && fread(data->get(), 1, size, file.get()) != size) return -4;
    (*data)[size] = 0;
    *length = size;
    return 0;
}

// The armoured signature written to a new file beside `path`, left pending for the caller.
int signatureWrite(const ModuleBuffer& signature, const char* path, PendingFile* out) {
    const std::string name = std::string(path) + ".sig";
    if (pendingFileCreate(out, name) != 0) {
        LOG(LOG_ERROR, "Can't create the signature file %s", name.c_str());
        return -1;
    }
    int rc = signature.length <= CK_ULONG(INT_MAX)
                 ? encode_base64_to(signature.data, int(signature.length), out->file, 72, kSigHeader, kSigFooter)
                 : -2;
    // Data still buffered can fail to reach the disk only at close.
    if (pendingFileClose(out) != 0) rc = -2;
    if (rc != 0) *out = PendingFile();  // a signature file that was not written whole goes
    return rc;
}

}  // namespace

int tokenSign(token_t* token, const char* path, std::string& alias, int noVerif, PendingFile* signatureFile,
              SignerCache* signers) {
    // The alias list holds the IDs' bytes already, converted once from their input form.
    if (alias.empty()) {
        LOG(LOG_ERROR, "Error(%i): aliasConvertToBin()", -2);
        return -738;
    }
    int rc = 0;
    if (!path) {
        LOG(LOG_ERROR, "Error(%i): loadFromFile.", -1);
        return -744;
    }
    std::unique_ptr<unsigned char[]> data;
    size_t length = 0;
    rc = fileLoad(path, &data, &length);
    if (rc != 0) {
        LOG(LOG_ERROR, "Error(%i): loadFromFile.", rc);
        return -744;
    }
    LOG(LOG_TRACE, "\r\nFile len for sign: %u (File Name: %s)\r\n", unsigned(length), path);

    // A signer already found (and checked) in this session is not looked up again.
    SignerCache::Signer known;
    if (signers) {
        auto it = signers->byAlias.find(alias);
        if (it != signers->byAlias.end()) known = it->second;
    }
    CK_OBJECT_HANDLE certificate = known.certificate;
    if (!certificate) {
        rc = tokenFindCertByAlias(token, alias, &certificate);
        if (rc != 0) {
            LOG(LOG_ERROR, "Error(%i): tokenFindCertByAlias.", rc);
            return -753;
        }
        if (signers) signers->byAlias[alias].certificate = certificate;
    }
    if (!noVerif && !known.checked) {
        const SignerCheck check = checkSigner(token, certificate, alias);
        if (check.issuer != 0) {
            LOG(LOG_ERROR, "Error(%i): Certificate isn't correct.", check.issuer);
            return -760;
        }
        if (check.validity != 0) {
            LOG(LOG_ERROR, "Error(%i): Certificate isn't valid now.", SIGN_CERT_NOT_VALID);
            return SIGN_CERT_NOT_VALID;
        }
        if (signers) signers->byAlias[alias].checked = true;
    }

    // The whole file goes to the module in one call; the module makes the digest.
    ModuleBuffer signature(token);
    CK_RV rv = tokenPkcs7Sign(token, data.get(), length, certificate, &signature);
    if (rv != CKR_OK) {
        LOG(LOG_ERROR, "pkcs7Sign: %lu", static_cast<unsigned long>(rv));
        return -769;
    }
    LOG(LOG_TRACE, "\r\nCreate signature: OK");
    data.reset();  // the signature holds what is still needed; keep the peak low

    rc = signatureWrite(signature, path, signatureFile);
    if (rc != 0) {
        LOG(LOG_ERROR, "Error(%i): encode_base64()", rc);
        return -817;
    }
    return 0;
}

int tokenSign(token_t* token, const char* input, std::vector<std::string>& aliases, int noVerif,
              PendingFile* signatureFile, SignerCache* signers) {
    if (aliases.empty()) return -111;
    PendingFile previous;
    for (size_t i = 0; i < aliases.size(); ++i) {
        if (verbose > 3) LOG(LOG_TRACE, "\r\n#Alias%u: %s ", unsigned(i), aliases[i].c_str());
        // From the second alias on, the input is the previous signature file, which goes
        // once it is signed; every file of this run goes when a signature fails.
        const char* path = i == 0 ? input : previous.name.c_str();
        PendingFile made;
        int rc = tokenSign(token, path, aliases[i], noVerif, &made, signers);
        if (rc != 0) {
            LOG(LOG_ERROR, "Error(%i): tokenSign() - alias %s", rc, aliases[i].c_str());
            // A certificate out of its validity period needs another remedy (a new
            // certificate) than the other failures: its code reaches the caller as it is.
            return rc == SIGN_CERT_NOT_VALID ? rc : -860;
        }
        previous = std::move(made);
    }
    *signatureFile = std::move(previous);
    return 0;
}

int signFileChain(token_t* token, const char* inputFile, std::vector<std::string>& aliases,
                  const SignOptions& options) {
    // Every product is made under a temporary name and only the last one is put in place
    // under its name: a failure leaves nothing of this run, and concurrent runs on one input
    // never write into each other's files.
    PendingFile product;
    int result = tokenSign(token, inputFile, aliases, options.noVerif, &product, options.signers);
    if (result != 0) {
        LOG_AS(LOG_ERROR, "main", "Error(%i): tokenSign()", result);
        return result;
    }
    std::string name = inputFile;
    for (size_t i = 0; i < aliases.size(); ++i) name += ".sig";

    if (!options.noZip) {
        // The entry keeps the signature file's own name.
        PendingFile archive;
        const std::string archiveName = name + ".zip";
        result = pendingFileCreate(&archive, archiveName) == 0 && pendingFileClose(&archive) == 0
                     ? zipFileAs(product.name.c_str(), pathBaseName(name.c_str()), archive.name.c_str())
                     : -2;
        if (result != 0) {
            LOG_AS(LOG_ERROR, "main", "Error(%i): zip1File()", result);
            return result;
        }
        product = std::move(archive);  // the signature file is in the archive now and goes
        name = archiveName;
    }
    if (!options.noEnc) {
        // The archive (or signature file) goes whatever the outcome.
        result = gostEncryptFileTo(product.name.c_str(), options.certFile, name + ".enc");
        if (result != 0) LOG_AS(LOG_ERROR, "main", "Error(%i): gostEncryptFileByCert()", result);
        return result;
    }
    if (pendingFileCommit(&product, name) != 0) {
        result = options.noZip ? -860 : -2;
        LOG_AS(LOG_ERROR, "main", options.noZip ? "Error(%i): tokenSign()" : "Error(%i): zip1File()", result);
    }
    return result;
}

int signInputCheck(const char* inputFile, size_t aliasCount) {
    if (!inputFile || !*inputFile) {
        LOG_AS(LOG_ERROR, "main", "Error: no file to sign.");
        return -744;
    }
    if (!inputFileFits(inputFile, aliasCount)) {
        LOG_AS(LOG_ERROR, "main", "Input file name is too long: with its suffixes it must fit in %d bytes.", PATH_SIZE);
        return -744;
    }
    return 0;
}

int mainSignFile(token_t* token, std::vector<std::string>& aliases, const SignOptions& options) {
    int result = signInputCheck(options.inputFile, aliases.size());
    if (result == 0 && (result = tokenInit(token, ENTER_PASS_YES, options.findSlot)) != 0)
        LOG_AS(LOG_ERROR, "main", "Error(%i): tokenInit()", result);
    else if (result == 0)
        result = signFileChain(token, options.inputFile, aliases, options);

    if (result != 0) LOG_AS(LOG_ERROR, "main", "Program %s [Version: %s]", PROGRAM_NAME, PROGRAM_VERSION);
    tokenDestroy(token);
    return result;
}
