#pragma once

// Judges the first common name of the issuer of the DER certificate (`derLen` bytes):
// 0 accepted, -1 the issuer has no common name, -2 not a Dravolek name, -1538 the bytes
// are no certificate.
int certIssuerCheckDravolek(const unsigned char* der, int derLen);
