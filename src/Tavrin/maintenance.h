// The token maintenance commands: certificate upload (-uploadcert) and deletion (-d).
#pragma once
#include <vector>

#include "Tavrin/config.h"
#include "token/objects.h"

// The upload text is not Base64.
constexpr int UPLOAD_NOT_BASE64 = -9;

// Writes the certificate of the upload text (Base64 on one line, or in lines of any length
// joined by commas or line breaks) onto the token beside its key pair. The write's result,
// -1 when the token is not ready, UPLOAD_NOT_BASE64 when the text is not Base64.
int mainCertificateUserWrite(config_t* config, const char* text);

// Destroys every object of the summary table, record by record (public key, private key,
// certificate, data object), after the yes/no question answered by `force`. Empties the table.
// 0 (all destroyed, or the answer was no), -1 (no table, or Esc), -2 (a destruction failed).
int mainAliasDeleteAuto(token_t* token, std::vector<ObjectInfo_t>* objects, int force);
