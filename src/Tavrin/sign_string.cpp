// -strtosign: a short text from the command line signed on the token, answered with one
// JSON object that carries the signature in Base64.
#include "Tavrin/sign_string.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Tavrin/aliases.h"
#include "Tavrin/check_cert.h"
#include "Tavrin/json_answer.h"
#include "Tavrin/module_sign.h"
#include "b64/b64.h"
#include "common/file_owner.h"
#include "logger/logger.h"
#include "token/alias.h"

namespace {

// The certificate is outside its validity period: no signature is made.
constexpr int STR_SIGN_CERT_NOT_VALID = -1212;

// The signature as it is, for checking a token by hand ("-vvvv" only).
void writeTestFiles(const unsigned char* signature, size_t length) {
    if (FilePtr file{fopen("test_sign.vrf1", "wb")}) {
        fwrite(signature, 1, length, file.get());
    } else {
        LOG_AS(LOG_ERROR, "fileSaveTo", "Failed to create file.");
    }
    encode_base64(signature, int(length), "test_sign.vrf1.b64", 72, nullptr, nullptr);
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
    if (!noVerif) {
        const SignerCheck check = checkSigner(token, certificate, *alias);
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
    CK_RV rv = tokenPkcs7Sign(token, bytes, strlen(text), certificate, &signature);
    if (rv != CKR_OK) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "pkcs7Sign: %lu", static_cast<unsigned long>(rv));
        return -1221;
    }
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
