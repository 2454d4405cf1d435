// The PKCS#11 2.x header (from p11-kit) with the structure packing of the system's token
// modules: on Windows they pack every structure to 1 byte, as the standard's header does there.
#pragma once
#ifdef _WIN32
#pragma pack(push, cryptoki, 1)
#endif
#include <p11-kit/pkcs11.h>
#ifdef _WIN32
#pragma pack(pop, cryptoki)
#endif
