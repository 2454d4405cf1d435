#pragma once
#include <vector>

#include "token/token.h"

// Accepts only a certificate issued by the Dravolek certification authority:
// 0 accepted, -1 no common name, -2 another issuer, -1538 no report can be made.
int checkCertDravolek(token_t* token, CK_OBJECT_HANDLE certificate);
// The same for a certificate's DER value already read (none: -1538).
int checkCertDravolekDer(const std::vector<unsigned char>& der);
