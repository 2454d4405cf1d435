// The file-signing chain: NAME is signed on the token once per alias (NAME.sig, NAME.sig.sig,
// ...), the signature file is packed into NAME.sig.zip and that is encrypted for the
// recipient into NAME.sig.zip.enc. Only the last product is left beside NAME.
#include "Tavrin/sign_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "gost/gost.h"
#include "logger/logger.h"
#include "mzip/mzip.h"
#include "token/alias.h"

namespace {

const char* const kSigHeader = "----- BEGIN PKCS7 SIGNED -----\r\n";
const char* const kSigFooter = "----- END PKCS7 SIGNED -----\r\n";

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Appends a suffix to the path buffer; 0, or -1 when it would not fit.
int pathAppend(char* path, const char* suffix) {
    size_t used = strlen(path), extra = strlen(suffix);
    if (used + extra >= size_t(PATH_SIZE)) return -1;
    memcpy(path + used, suffix, extra + 1);
    return 0;
}

// The whole file with a zero byte after it. Only a readable regular file qualifies: a
// directory, a device or a pipe has no size to take and fails like a missing file (it is
// opened without waiting, so a pipe with no writer cannot hold the run).
int fileLoad(const char* path, std::unique_ptr<unsigned char[]>* data, size_t* length) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    std::unique_ptr<FILE, FileCloser> file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
    if (!file) {
        if (fd >= 0) close(fd);
        LOG_AS(LOG_TRACE, "fileLoadFrom", "\r\nError: no found file %s\n", path);
        return -2;
    }
    size_t size = size_t(st.st_size);
    data->reset(new (std::nothrow) unsigned char[size + 1]);
    if (!*data) return -3;
    if (size && fread(data->get(), 1, size, file.get()) != size) return -4;
    (*data)[size] = 0;
    *length = size;
    return 0;
}

}  // namespace

int tokenSign(token_t* token, const char* path, std::string& alias, int noVerif) {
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

    CK_OBJECT_HANDLE certificate = 0;
    rc = tokenFindCertByAlias(token, alias, &certificate);
    if (rc != 0) {
        LOG(LOG_ERROR, "Error(%i): tokenFindCertByAlias.", rc);
        return -753;
    }
    if (!noVerif) {
        rc = checkCertDravolek(token, certificate);
        if (rc != 0) {
            LOG(LOG_ERROR, "Error(%i): Certificate isn't correct.", rc);
            return -760;
        }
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

    std::string name = std::string(path) + ".sig";
    rc = signature.length <= CK_ULONG(INT_MAX)
             ? encode_base64(signature.data, int(signature.length), name.c_str(), 72, kSigHeader, kSigFooter)
             : -2;
    if (rc != 0) {
        // A signature file that was not written whole must not pass for one.
        if (rc != -1) remove(name.c_str());
        LOG(LOG_ERROR, "Error(%i): encode_base64()", rc);
        return -817;
    }
    return 0;
}

int tokenSign(token_t* token, char* path, std::vector<std::string>& aliases, int noVerif) {
    if (aliases.empty()) return -111;
    for (size_t i = 0; i < aliases.size(); ++i) {
        if (verbose > 3) LOG(LOG_TRACE, "\r\n#Alias%u: %s ", unsigned(i), aliases[i].c_str());
        int rc = tokenSign(token, path, aliases[i], noVerif);
        if (rc != 0) {
            LOG(LOG_ERROR, "Error(%i): tokenSign() - alias %s", rc, aliases[i].c_str());
            return -860;  // what earlier aliases made stays
        }
        // From the second alias on, the input was the previous signature file.
        if (i != 0) remove(path);
        if (pathAppend(path, ".sig") != 0) return -860;  // the caller checked the name with its suffixes
    }
    return 0;
}

int mainSignFile(token_t* token, std::vector<std::string>& aliases, const SignOptions& options) {
    int result = 0;
    char path[PATH_SIZE] = {};
    if (!options.inputFile || !*options.inputFile) {
        LOG_AS(LOG_ERROR, "main", "Error: no file to sign.");
        result = -744;
    } else if (!inputFileFits(options.inputFile, aliases.size())) {
        LOG_AS(LOG_ERROR, "main", "Input file name is too long: with its suffixes it must fit in %d bytes.", PATH_SIZE);
        result = -744;
    } else if ((result = tokenInit(token, ENTER_PASS_YES, options.findSlot)) != 0) {
        LOG_AS(LOG_ERROR, "main", "Error(%i): tokenInit()", result);
    } else {
        strcpy(path, options.inputFile);
        result = tokenSign(token, path, aliases, options.noVerif);
        if (result != 0) LOG_AS(LOG_ERROR, "main", "Error(%i): tokenSign()", result);
    }

    if (result == 0 && !options.noZip) {
        result = zipFile(path);
        if (result != 0) {
            LOG_AS(LOG_ERROR, "main", "Error(%i): zip1File()", result);
        } else {
            remove(path);  // the signature file is in the archive now
            pathAppend(path, ".zip");  // fits: the name was checked with every suffix
        }
    }
    if (result == 0 && !options.noEnc) {
        result = gostEncryptFileByCert(path, options.certFile);
        remove(path);  // the archive (or signature file) goes whatever the outcome
        if (result != 0) LOG_AS(LOG_ERROR, "main", "Error(%i): gostEncryptFileByCert()", result);
    }

    if (result != 0) LOG_AS(LOG_ERROR, "main", "Program %s [Version: %s]", PROGRAM_NAME, PROGRAM_VERSION);
    tokenDestroy(token);
    return result;
}
