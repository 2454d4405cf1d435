// The token's random-number generator (CKF_RNG): OpenSSL's generator.
#include "module.h"

#include <openssl/rand.h>

#include <climits>

using namespace softtoken;

CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  SOFTTOKEN_ENTER("C_SeedRandom");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (ulSeedLen && !pSeed) return CKR_ARGUMENTS_BAD;
  if (ulSeedLen > INT_MAX) return CKR_DATA_LEN_RANGE;
  tokenDelay(Delay::Byte, ulSeedLen);
  // Mixed in without entropy credit: the generator stays as strong as OpenSSL keeps it.
  RAND_add(pSeed, static_cast<int>(ulSeedLen), 0);
  return CKR_OK;
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
  SOFTTOKEN_ENTER("C_GenerateRandom");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (ulRandomLen && !pRandomData) return CKR_ARGUMENTS_BAD;
  if (ulRandomLen > INT_MAX) return CKR_DATA_LEN_RANGE;
  tokenDelay(Delay::Byte, ulRandomLen);
  if (ulRandomLen && RAND_bytes(pRandomData, static_cast<int>(ulRandomLen)) != 1) return CKR_FUNCTION_FAILED;
  return CKR_OK;
}
