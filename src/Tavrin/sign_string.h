#pragma once
#include "Tavrin/config.h"

// Signs config->strToSign with the key of `alias` and writes the JSON result object.
// Returns the object's "error".
int tokenStrToSign(token_t* token, std::string* alias, int noVerif, config_t* config, const char* cmd);
