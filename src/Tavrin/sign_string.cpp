// -strtosign: a short text from the command line signed on the token, answered with one
// JSON object that carries the signature in Base64.
#include "Tavrin/sign_string.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Tavrin/aliases.h"
#include "Tavrin/check_cert.h"
#include "Tavrin/json_answer.h"
#include "Tavrin/module_sign.h"
#include "Tavrin/signature_check.h"
#include "b64/b64.h"
#include "common/pending_file.h"
#include "gost/gost.h"
#include "logger/logger.h"
#include "token/alias.h"
#include "token/objects.h"

namespace {

// A signature of the module that fails its check: this base minus the check's cause
// (-1222 not PKCS#7, -1223 other content, -1224 other signer, -1225 does not verify,
// -1226 the certificate cannot be read or decoded).
constexpr int STRING_CHECK_CODE_BASE = -1221;

// The certificate is outside its validity period: no signature is made.
constexpr int STR_SIGN_CERT_NOT_VALID = -1212;

// Writes one debug file as the products are written: under a temporary name, put in place only
// when whole, and never through a link or over a special file.
void writeTestFile(const char* name, const unsigned char* signature, size_t length, bool base64) {
    PendingFile pending;
    if (pendingFileCreate(&pending, name) != 0) {
        LOG_AS(LOG_ERROR, "fileSaveTo", "Failed to create file.");
        return;
    }
    const bool written = base64 ? encode_base64_to(signature, int(length), pending.file, 72, nullptr, nullptr) == 0
                                : fwrite(signature, 1, length, pending.file) == length;
    if (written) pendingFileCommit(&pending, name);  // a file not written whole goes with `pending`
}

// The signature as it is, for checking a token by hand ("-vvvv" only).
void writeTestFiles(const unsigned char* signature, size_t length) {
    writeTestFile("test_sign.vrf1", signature, length, false);
    writeTestFile("test_sign.vrf1.b64", signature, length, true);
}

// Signs the text; fills "signedStr". The command's result.
int signText(token_t* token, std::string* alias, int noVerif, const config_t* config, json_t* answer) {
    // The alias list holds the IDs' bytes already, converted once from their input form.
    if (!alias || alias->empty()) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): aliasConvertToBin()", alias ? -2 : -1);
        return -1175;
    }
    CK_OBJECT_HANDLE certificate = 0;
    int rc = tokenFindCertByAlias(token, *alias, &certificate);
    if (rc != 0) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): tokenFindCertByAlias.", rc);
        return -1181;
    }
    const char* text = config->strToSign;
    if (!text) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error: string to sign is NULL!");
        return -1188;
    }
    if (!*text) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error: string not found to sign!");
        return -1193;
    }
    // The certificate's value serves the issuer check and the signature's check.
    std::vector<unsigned char> der;
    int derLength = 0;
    tokenCertificateGet(token, certificate, &der, &derLength);
    der.resize(derLength > 0 ? size_t(derLength) : 0);
    if (!noVerif) {
        const SignerCheck check = checkSignerDer(der, *alias);
        if (check.issuer != 0) {
            LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): Certificate isn't correct.", check.issuer);
            return -1207;
        }
        if (check.validity != 0) {
            LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): Certificate isn't valid now.", STR_SIGN_CERT_NOT_VALID);
            return STR_SIGN_CERT_NOT_VALID;
        }
    }

    // The text's bytes as the command line delivered them, without the terminating zero.
    ModuleBuffer signature(token);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t length = strlen(text);
    CK_RV rv = tokenPkcs7Sign(token, bytes, length, certificate, &signature);
    if (rv != CKR_OK) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "pkcs7Sign: %lu", static_cast<unsigned long>(rv));
        return -1221;
    }
    // No answer carries a signature that was not checked; a short text is checked at once.
    gostEngineReady();
    const SignedDataCheck_e check = der.empty() ? SIGNED_DATA_NO_CERTIFICATE
                                                : signedDataCheck(signature.data, size_t(signature.length), bytes,
                                                                  length, der);
    if (check != SIGNED_DATA_OK) return signatureCheckReport(check, STRING_CHECK_CODE_BASE, "tokenStrToSign");
    if (verbose == 4) writeTestFiles(signature.data, signature.length);

    std::string base64;
    rc = Base64EncodeWithBegEndH(signature.data, int(signature.length), nullptr, nullptr, &base64);
    if (rc != 0) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): encode_base64()", rc);
        return -1272;
    }
    json_object_set_new(answer, "signedStr", jsonText(base64));
    return 0;
}

}  // namespace

int tokenStrToSign(token_t* token, std::string* alias, int noVerif, config_t* config, const char* cmd) {
    JsonPtr answer(json_object());
    if (!answer) return -1;
    json_object_set_new(answer.get(), "program", json_string(PROGRAM_NAME));
    json_object_set_new(answer.get(), "version", json_string(PROGRAM_VERSION));
    json_object_set_new(answer.get(), "token", json_integer(token->model));
    if (cmd) json_object_set_new(answer.get(), "cmd", jsonText(cmd));
    // The alias as the listing shows it: any ID reads back as an alias that selects it.
    if (alias) json_object_set_new(answer.get(), "alias", jsonText(aliasDisplayForm(*alias)));

    int result = signText(token, alias, noVerif, config, answer.get());

    json_object_set_new(answer.get(), "error", json_integer(result));
    jsonAnswerWrite(answer.get());
    return result;
}
