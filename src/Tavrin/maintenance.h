// The token maintenance commands: certificate upload (-uploadcert) and deletion (-d).
#pragma once
#include <vector>

#include "Tavrin/config.h"
#include "token/objects.h"

// Writes the certificate of the upload text (Base64 lines joined by commas) onto the
// token beside its key pair. The write's result, or -1 when the token is not ready.
int mainCertificateUserWrite(config_t* config, const char* text);

// Destroys every object of the summary table, record by record (public key, private key,
// certificate, data object), after the yes/no question answered by `force`. Empties the table.
// 0 (all destroyed, or the answer was no), -1 (no table, or Esc), -2 (a destruction failed).
int mainAliasDeleteAuto(token_t* token, std::vector<ObjectInfo_t>* objects, int force);
