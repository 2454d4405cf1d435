#pragma once
#include <string>

#include "token/token.h"

// Accepts only a certificate issued by the Dravolek certification authority:
// 0 accepted, -1 no common name, -2 another issuer, -1538 no report can be made.
int checkCertDravolek(token_t* token, CK_OBJECT_HANDLE certificate);

// What the checks before a signature found: `issuer` is checkCertDravolek's result, and
// `validity` a CertValidityState, set only when the issuer was accepted (0: valid now).
struct SignerCheck {
    int issuer = 0;
    int validity = 0;
};

// Both checks a certificate passes before its key signs, on one read of its value: the
// issuer, then the validity period at this moment (a refusal is logged with its date,
// naming `alias`, the ID's bytes).
SignerCheck checkSigner(token_t* token, CK_OBJECT_HANDLE certificate, const std::string& alias);
