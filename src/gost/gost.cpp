// GOST 28147-89 encryption of a file for the recipient certificate: a DER PKCS#7
// EnvelopedData made by OpenSSL with the GOST engine.

// The GOST cipher and key transport come from the "gost" engine; the ENGINE interface is
// deprecated in OpenSSL 3 but is the way that engine is reached.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "gost/gost.h"
#include "common/file_owner.h"
#include "common/openssl_owner.h"

#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/pending_file.h"
#include "gost/crypt_params.h"
#include "gost/envelope_der.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace {

// What a recipient file must begin with, at byte 0.
const char headerCert[] = "-----BEGIN CERTIFICATE-----";

struct EngineRelease {
    bool initialised = false;
    void operator()(ENGINE* e) const {
        if (initialised) ENGINE_finish(e);
        ENGINE_free(e);
    }
};

// Reads the recipient certificate: the file must begin with the PEM header at byte 0.
int recipientRead(const char* certFile, X509Ptr* cert) {
    // A pipe or device in the place of the file is refused at once rather than waited on.
    FilePtr file(platformFileOpenRegular(certFile));
    if (!file) {
        LOG(LOG_ERROR, "Failed to open cert file: %s ", certFile);
        return -48;
    }
    char head[sizeof headerCert - 1];
    if (fread(head, 1, sizeof head, file.get()) != sizeof head || memcmp(head, headerCert, sizeof head) != 0) {
        LOG(LOG_ERROR, "Not found header of cert file: %s ", certFile);
        return -60;
    }
    rewind(file.get());
    cert->reset(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!*cert) {
        LOG(LOG_ERROR, "Can't read certificate from cert file: %s ", certFile);
        return -61;
    }
    return 0;
}

// Encrypts the input straight into the output: the envelope's DER head first, its lengths
// known beforehand from the input's (the cipher keeps the length, or pads it to whole
// blocks), then the content as the cipher makes it, so no copy of the input is held in
// memory. The bytes are those the envelope's DER has when it is built whole in memory.
bool envelopeStream(PKCS7* envelope, const EVP_CIPHER* cipher, BIO* input, uintmax_t inputLength, BIO* output) {
    // Written in large pieces: the cipher hands on a few kilobytes at a time.
    BioPtr buffered(BIO_new(BIO_f_buffer()));
    if (!buffered || BIO_set_write_buffer_size(buffered.get(), 1 << 16) != 1) return false;
    BIO_push(buffered.get(), output);
    // The content key, the recipient's copy of it and the cipher that writes into `output`.
    BIO* chain = PKCS7_dataInit(envelope, buffered.get());
    if (!chain) {
        BIO_pop(buffered.get());  // the output is the caller's
        return false;
    }
    buffered.release();  // the chain's now
    auto chainFree = [output](BIO* head) {
        BIO_pop(output);
        BIO_free_all(head);
    };
    std::unique_ptr<BIO, decltype(chainFree)> owned(chain, chainFree);
    BIO* sink = BIO_next(chain);  // the buffer before the output

    const int block = EVP_CIPHER_get_block_size(cipher);
    const uintmax_t contentLength = block > 1 ? (inputLength / block + 1) * block : inputLength;
    PKCS7_ENC_CONTENT* content = envelope->d.enveloped->enc_data;
    ASN1_OCTET_STRING_free(content->enc_data);
    content->enc_data = ASN1_OCTET_STRING_new();
    if (!content->enc_data) return false;
    unsigned char* der = nullptr;
    const int derLength = i2d_PKCS7(envelope, &der);
    if (derLength <= 0) return false;
    const std::string head = envelopeDerHead(std::string(reinterpret_cast<char*>(der), size_t(derLength)),
                                             size_t(contentLength));
    OPENSSL_free(der);
    if (head.empty() || BIO_write(sink, head.data(), int(head.size())) != int(head.size())) return false;

    std::vector<char> buffer(1 << 16);
    int n;
    while ((n = BIO_read(input, buffer.data(), int(buffer.size()))) > 0)
        if (BIO_write(chain, buffer.data(), n) != n) return false;
    // The file must not have changed its length since it was measured.
    return n == 0 && BIO_flush(chain) == 1 && BIO_number_written(output) == head.size() + contentLength;
}

}  // namespace

int gostEngineLoad() {
    // Reads OpenSSL's own configuration and readies the algorithm tables and error texts.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
    return 0;
}

int gostEncryptFileByCert(const char* in, const char* certFile) {
    return gostEncryptFileTo(in, certFile, in ? std::string(in) + ".enc" : std::string());
}

int gostEncryptFileTo(const char* in, const char* certFile, const std::string& outName) {
    PendingFile pending;
    const int rc = gostEncryptFileAside(in, certFile, outName, &pending);
    if (rc != 0) return rc;
    if (pendingFileCommit(&pending, outName) != 0) {
        LOG(LOG_ERROR, "Can't open output file %s", outName.c_str());
        return -142;
    }
    gostEncryptReport();
    return 0;
}

void gostEncryptReport() { CONSOLE_AS(LOG_TRACE, "gostEncryptFileTo", "\r\nEncrypt by gost: OK"); }

int gostEncryptFileAside(const char* in, const char* certFile, const std::string& outName, PendingFile* out) {
    if (!in) {
        LOG(LOG_ERROR, "Input file name = NULL");
        return -41;
    }
    FILE* inFile = platformFileOpenRegular(in);
    BioPtr input(inFile ? BIO_new_fp(inFile, BIO_CLOSE) : nullptr);
    if (!input) {
        if (inFile) fclose(inFile);
        LOG(LOG_ERROR, "Can't open input file %s\n", in);
        return -36;
    }
    X509Ptr cert;
    if (int rc = recipientRead(certFile ? certFile : "", &cert)) return rc;

    if (verbose >= 1) {
        const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert.get());
        if (!key) {
            LOG(LOG_ERROR, "pubKeyGost == NULL");
            return -83;
        }
        std::string shown = "\r\nPublic Key: ";
        char byte[4];
        for (int i = 0; i < key->length; ++i) {
            snprintf(byte, sizeof byte, "%02X ", key->data[i]);
            shown += byte;
        }
        CONSOLE_AS(LOG_TRACE, __func__, "%s", shown.c_str());
    }

    BioPtr bioErr(BIO_new_fp(stderr, BIO_NOCLOSE));
    if (!bioErr) {
        LOG(LOG_ERROR, "Can't open bio_err == NULL");
        return -97;
    }
    gostEngineLoad();

    // Found by id: OpenSSL loads engines-3/gost.so itself when no configuration names it.
    EngineRelease release;
    std::unique_ptr<ENGINE, EngineRelease&> engine(ENGINE_by_id("gost"), release);
    if (!engine) {
        LOG(LOG_ERROR, "Can't load gost engine %s\n", "gost");
        return -117;
    }
    release.initialised = ENGINE_init(engine.get()) == 1;
    // Adding fails harmlessly when an earlier call of this run already listed the engine.
    if (release.initialised) {
        ENGINE_add(engine.get());
        ERR_clear_error();
    }
    if (!release.initialised || !ENGINE_set_default(engine.get(), ENGINE_METHOD_ALL)) {
        ERR_print_errors(bioErr.get());
        LOG(LOG_ERROR, "can't use that engine");
        return -130;
    }
    // The content cipher's parameter set is ours to choose, not the engine's default.
    ContentCipherParams contentParams(engine.get());
    if (!contentParams.ok()) {
        ERR_print_errors(bioErr.get());
        LOG(LOG_ERROR, "Can't set the cipher parameters %s", CONTENT_CIPHER_PARAMSET);
        LOG(LOG_ERROR, "can't use that engine");
        return -130;
    }

    // OpenSSL 3 decodes a certificate's key when the certificate is read: a GOST key read
    // before the engine was at hand is decoded again now that it is.
    cert.reset(X509_dup(cert.get()));
    if (!cert || !X509_get0_pubkey(cert.get())) {
        ERR_print_errors(bioErr.get());
        LOG(LOG_ERROR, "Error PKCS7_encrypt");
        return -166;
    }

    // Written aside and put in place only when whole, so a failure never leaves a file that
    // looks like the result, and concurrent runs never write into one file.
    PendingFile pending;
    BioPtr output;
    if (pendingFileCreate(&pending, outName) == 0) output.reset(BIO_new_fp(pending.file, BIO_NOCLOSE));
    if (!output) {
        LOG(LOG_ERROR, "Can't open output file %s", outName.c_str());
        return -142;
    }

    const EVP_CIPHER* cipher = EVP_get_cipherbyname("gost89");
    if (!cipher) {
        LOG(LOG_ERROR, "Can't get cipher gost89");
        return -150;
    }

    std::error_code sizeError;
    const uintmax_t inputLength = std::filesystem::file_size(in, sizeError);
    // Only the envelope is made here; its content is encrypted while it is written.
    const int flags = PKCS7_BINARY | PKCS7_DETACHED | PKCS7_STREAM;
    OpenSslOwner<STACK_OF(X509), x509StackPopFree> recipients(sk_X509_new_null());
    if (!recipients || !sk_X509_push(recipients.get(), cert.get())) {
        LOG(LOG_ERROR, "Error PKCS7_encrypt");
        return -166;
    }
    cert.release();  // owned by the stack now
    Pkcs7Ptr envelope(PKCS7_encrypt(recipients.get(), input.get(), cipher, flags));
    if (!envelope || sizeError) {
        ERR_print_errors(bioErr.get());
        LOG(LOG_ERROR, "Error PKCS7_encrypt");
        return -166;
    }
    if (!envelopeStream(envelope.get(), cipher, input.get(), inputLength, output.get()) ||
        BIO_flush(output.get()) != 1) {
        ERR_print_errors(bioErr.get());
        LOG(LOG_ERROR, "Error i2d_PKCS7_bio_stream");
        return -174;
    }
    output.reset();
    if (pendingFileClose(&pending) != 0) {
        LOG(LOG_ERROR, "Error i2d_PKCS7_bio_stream");
        return -174;
    }
    *out = std::move(pending);
    return 0;
}
