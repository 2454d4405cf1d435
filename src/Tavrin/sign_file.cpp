// The file-signing chain: NAME is signed on the token once per alias (NAME.sig, NAME.sig.sig,
// ...), the signature file is packed into NAME.sig.zip and that is encrypted for the
// recipient into NAME.sig.zip.enc. Only the last product is left beside NAME; the steps
// before it work on temporary files that the chain removes.
#include "Tavrin/sign_file.h"
#include "common/file_owner.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "Tavrin/aliases.h"
#include "Tavrin/check_cert.h"
#include "Tavrin/config.h"
#include "Tavrin/module_sign.h"
#include "Tavrin/options.h"
#include "Tavrin/signature_check.h"
#include "b64/b64.h"
#include "common/pending_file.h"
#include "gost/gost.h"
#include "logger/logger.h"
#include "mzip/mzip.h"
#include "platform/platform.h"
#include "token/alias.h"
#include "token/objects.h"

namespace {

const char* const kSigHeader = "----- BEGIN PKCS7 SIGNED -----\r\n";
const char* const kSigFooter = "----- END PKCS7 SIGNED -----\r\n";

// The whole file with a zero byte after it. Only a readable regular file qualifies: a
// directory, a device or a pipe has no size to take and fails like a missing file (it is
// opened without waiting, so a pipe with no writer cannot hold the run). A file larger than
// the module takes is refused before a byte of it is read.
int fileLoad(const char* path, std::unique_ptr<unsigned char[]>* data, size_t* length) {
    if (signInputSizeCheck(path) != 0) return -5;
    FilePtr file(platformFileOpenRegular(path));
    if (!file) {
        LOG_AS(LOG_TRACE, "fileLoadFrom", "\r\nError: no found file %s\n", path);
        return -2;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) return -4;
    const long end = ftell(file.get());
    if (end < 0 || fseek(file.get(), 0, SEEK_SET) != 0) return -4;
    const size_t size = size_t(end);
    if (uintmax_t(size) > SIGN_INPUT_MAX) return -5;  // grown since it was measured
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

// The DER value of the certificate object, exactly its length. False when it cannot be read.
bool signerCertificateRead(token_t* token, CK_OBJECT_HANDLE certificate, std::vector<unsigned char>* der) {
    int length = 0;
    if (tokenCertificateGet(token, certificate, der, &length) != 0 || length <= 0) {
        der->clear();
        return false;
    }
    der->resize(size_t(length));
    return true;
}

}  // namespace

int tokenSign(token_t* token, const char* path, std::string& alias, int noVerif, PendingFile* signatureFile,
              SignatureChecks* checks, SignerCache* signers) {
    // The alias list holds the IDs' bytes already, converted once from their input form.
    if (alias.empty()) {
        LOG(LOG_ERROR, "Error(%i): aliasConvertToBin()", -2);
        return -738;
    }
    if (!path) {
        LOG(LOG_ERROR, "Error(%i): loadFromFile.", -1);
        return -744;
    }
    auto job = std::make_unique<SignatureCheckJob>();
    job->alias = alias;
    int rc = fileLoad(path, &job->data, &job->length);
    if (rc != 0) {
        LOG(LOG_ERROR, "Error(%i): loadFromFile.", rc);
        return rc == -5 ? SIGN_INPUT_TOO_LARGE : -744;
    }
    LOG(LOG_TRACE, "\r\nFile len for sign: %llu (File Name: %s)\r\n", static_cast<unsigned long long>(job->length),
        path);

    // A signer already found (and checked) in this session is not looked up again.
    SignerCache::Signer local;
    SignerCache::Signer& signer = signers ? signers->byAlias[alias] : local;
    if (!signer.certificate) {
        CK_OBJECT_HANDLE certificate = 0;
        rc = tokenFindCertByAlias(token, alias, &certificate);
        if (rc != 0) {
            LOG(LOG_ERROR, "Error(%i): tokenFindCertByAlias.", rc);
            return -753;
        }
        signer.certificate = certificate;
    }
    // The certificate's value serves the checks before signing and the signature's check; read once.
    if (signer.der.empty()) signerCertificateRead(token, signer.certificate, &signer.der);
    if (!noVerif && !signer.checked) {
        const SignerCheck check = checkSignerDer(signer.der, alias);
        if (check.issuer != 0) {
            LOG(LOG_ERROR, "Error(%i): Certificate isn't correct.", check.issuer);
            return -760;
        }
        if (check.validity != 0) {
            LOG(LOG_ERROR, "Error(%i): Certificate isn't valid now.", SIGN_CERT_NOT_VALID);
            return SIGN_CERT_NOT_VALID;
        }
        signer.checked = true;
    }
    if (signer.der.empty()) return signatureCheckReport(SIGNED_DATA_NO_CERTIFICATE, SIGN_CHECK_CODE_BASE, __func__);
    job->certificate = signer.der;

    // The whole file goes to the module in one call; the module makes the digest, and the
    // check's own digest of the same bytes is made meanwhile beside it.
    signatureDigestStart(job.get());
    job->signature = std::make_unique<ModuleBuffer>(token);
    CK_RV rv = tokenPkcs7Sign(token, job->data.get(), job->length, signer.certificate, job->signature.get());
    if (rv != CKR_OK) {
        LOG(LOG_ERROR, "pkcs7Sign: %lu", static_cast<unsigned long>(rv));
        return -769;
    }
    LOG(LOG_TRACE, "\r\nCreate signature: OK");

    // Checked beside the steps that follow; the chain puts nothing in place before it answers.
    signatureCheckStart(job.get());
    rc = signatureWrite(*job->signature, path, signatureFile);
    if (rc != 0) {
        LOG(LOG_ERROR, "Error(%i): encode_base64()", rc);
        return -817;
    }
    checks->push_back(std::move(job));
    return 0;
}

int tokenSign(token_t* token, const char* input, std::vector<std::string>& aliases, int noVerif,
              PendingFile* signatureFile, SignatureChecks* checks, SignerCache* signers) {
    if (aliases.empty()) return -111;
    PendingFile previous;
    for (size_t i = 0; i < aliases.size(); ++i) {
        if (verbose > 3) LOG(LOG_TRACE, "\r\n#Alias%u: %s ", unsigned(i), aliases[i].c_str());
        // From the second alias on, the input is the previous signature file, which goes
        // once it is signed; every file of this run goes when a signature fails.
        const char* path = i == 0 ? input : previous.name.c_str();
        PendingFile made;
        int rc = tokenSign(token, path, aliases[i], noVerif, &made, checks, signers);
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

namespace {

// Zip and encryption as the options say; the last product is left pending in `product`
// under the name it is to have (`name`). 0 or the failing step's code, logged.
int packageSteps(PendingFile* product, std::string* name, const SignOptions& options) {
    int result = 0;
    if (!options.noZip) {
        // The entry keeps the signature file's own name.
        PendingFile archive;
        const std::string archiveName = *name + ".zip";
        result = pendingFileCreate(&archive, archiveName) == 0 && pendingFileClose(&archive) == 0
                     ? zipFileAs(product->name.c_str(), pathBaseName(name->c_str()), archive.name.c_str())
                     : -2;
        if (result != 0) {
            LOG_AS(LOG_ERROR, "main", "Error(%i): zip1File()", result);
            return result;
        }
        *product = std::move(archive);  // the signature file is in the archive now and goes
        *name = archiveName;
    }
    if (!options.noEnc) {
        // The archive (or signature file) goes whatever the outcome.
        PendingFile envelope;
        result = gostEncryptFileAside(product->name.c_str(), options.certFile, *name + ".enc", &envelope);
        *product = std::move(envelope);
        *name += ".enc";
        if (result != 0) LOG_AS(LOG_ERROR, "main", "Error(%i): gostEncryptFileByCert()", result);
    }
    return result;
}

}  // namespace

int signFileChain(token_t* token, const char* inputFile, std::vector<std::string>& aliases,
                  const SignOptions& options) {
    // Every product is made under a temporary name and only the last one is put in place
    // under its name: a failure leaves nothing of this run, and concurrent runs on one input
    // never write into each other's files. The module's signatures are checked beside the
    // packaging, and the product is put in place only when every one of them verified.
    PendingFile product;
    SignatureChecks checks;
    int result = tokenSign(token, inputFile, aliases, options.noVerif, &product, &checks, options.signers);
    if (result != 0) {
        signatureChecksFinish(&checks, SIGN_CHECK_CODE_BASE, "tokenSign");
        LOG_AS(LOG_ERROR, "main", "Error(%i): tokenSign()", result);
        return result;
    }
    std::string name = inputFile;
    for (size_t i = 0; i < aliases.size(); ++i) name += ".sig";
    const int packaged = packageSteps(&product, &name, options);
    // A signature that does not verify is the cause to report, whatever the packaging did.
    if (signatureChecksFinish(&checks, SIGN_CHECK_CODE_BASE, "tokenSign") != 0) {
        LOG_AS(LOG_ERROR, "main", "Error(%i): tokenSign()", -860);
        return -860;
    }
    if (packaged != 0) return packaged;
    if (pendingFileCommit(&product, name) != 0) {
        if (!options.noEnc) {
            LOG_AS(LOG_ERROR, "gostEncryptFileTo", "Can't open output file %s", name.c_str());
            result = -142;
        } else {
            result = options.noZip ? -860 : -2;
        }
        LOG_AS(LOG_ERROR, "main",
               !options.noEnc ? "Error(%i): gostEncryptFileByCert()"
                              : (options.noZip ? "Error(%i): tokenSign()" : "Error(%i): zip1File()"),
               result);
    } else if (!options.noEnc) {
        gostEncryptReport();
    }
    return result;
}

int signInputSizeCheck(const char* inputFile) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(inputFile, error);
    if (error || size <= SIGN_INPUT_MAX) return 0;  // a file that cannot be measured fails when it is read
    LOG_AS(LOG_ERROR, "main", "Error: the file %s is %llu bytes; the token module takes at most %llu bytes.", inputFile,
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(SIGN_INPUT_MAX));
    return SIGN_INPUT_TOO_LARGE;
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
    return signInputSizeCheck(inputFile);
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
