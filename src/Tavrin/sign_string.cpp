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
#include "b64/b64.h"
#include "logger/logger.h"
#include "token/alias.h"

namespace {

struct JsonDeleter {
    void operator()(json_t* json) const { json_decref(json); }
};
struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};

// The signature as it is, for checking a token by hand ("-vvvv" only).
void writeTestFiles(const unsigned char* signature, size_t length) {
    if (FILE* file = fopen("test_sign.vrf1", "wb")) {
        fwrite(signature, 1, length, file);
        fclose(file);
    } else {
        LOG_AS(LOG_ERROR, "fileSaveTo", "Failed to create file.");
    }
    encode_base64(signature, int(length), "test_sign.vrf1.b64", 72, nullptr, nullptr);
}

// Signs the text; fills "signedStr". The command's result.
int signText(token_t* token, std::string* alias, int noVerif, const config_t* config, json_t* answer) {
    int rc = aliasConvertToBin(alias ? &(*alias)[0] : nullptr);
    if (rc != 0) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): aliasConvertToBin()", rc);
        return -1175;
    }
    alias->resize(strlen(alias->c_str()));  // the conversion may shorten the text in place

    CK_OBJECT_HANDLE certificate = 0;
    rc = tokenFindCertByAlias(token, alias->c_str(), &certificate);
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
        rc = checkCertDravolek(token, certificate);
        if (rc != 0) {
            LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): Certificate isn't correct.", rc);
            return -1207;
        }
    }

    // The text's bytes as the command line delivered them, without the terminating zero.
    CK_BYTE_PTR signature = nullptr;
    CK_ULONG length = 0;
    CK_RV rv = token->ext && token->ext->pkcs7Sign
                   ? token->ext->pkcs7Sign(token->session, (CK_BYTE_PTR)text, strlen(text), certificate,
                                           &signature, &length, 0, nullptr, 0, 0)
                   : CKR_FUNCTION_NOT_SUPPORTED;
    auto release = [&] {
        if (signature && token->ext->freeBuffer) token->ext->freeBuffer(signature);
    };
    if (rv != CKR_OK) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "pkcs7Sign: %lu", static_cast<unsigned long>(rv));
        release();
        return -1221;
    }
    if (verbose == 4) writeTestFiles(signature, length);

    std::string base64;
    rc = Base64EncodeWithBegEndH(signature, int(length), nullptr, nullptr, &base64);
    release();
    if (rc != 0) {
        LOG_AS(LOG_ERROR, "tokenStrToSign", "Error(%i): encode_base64()", rc);
        return -1272;
    }
    json_object_set_new(answer, "signedStr", json_string(base64.c_str()));
    return 0;
}

}  // namespace

int tokenStrToSign(token_t* token, std::string* alias, int noVerif, config_t* config, const char* cmd) {
    std::unique_ptr<json_t, JsonDeleter> answer(json_object());
    if (!answer) return -1;
    json_object_set_new(answer.get(), "program", json_string(PROGRAM_NAME));
    json_object_set_new(answer.get(), "version", json_string(PROGRAM_VERSION));
    json_object_set_new(answer.get(), "token", json_integer(token->model));
    if (cmd) json_object_set_new(answer.get(), "cmd", json_string(cmd));
    // json_string refuses text that is not UTF-8; such a member is left out.
    if (alias) json_object_set_new(answer.get(), "alias", json_string(alias->c_str()));

    int result = signText(token, alias, noVerif, config, answer.get());

    json_object_set_new(answer.get(), "error", json_integer(result));
    const char* errorStr = log_buf_get();
    json_object_set_new(answer.get(), "errorStr", json_string(errorStr ? errorStr : ""));
    std::unique_ptr<char, FreeDeleter> line(json_dumps(answer.get(), 0));
    if (line) puts(line.get());
    fflush(stdout);
    return result;
}
