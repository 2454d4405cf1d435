// Key and certificate work of the soft token, with OpenSSL and the GOST engine.
#pragma once
#include "module.h"

#include <openssl/x509.h>

#include "common/openssl_owner.h"

namespace softtoken {

// DER OIDs of GOST parameters as they appear in CKA_GOSTR3410_PARAMS / CKA_GOSTR3411_PARAMS.
extern const Bytes OID_GOSTR3411_2012_256; // 1.2.643.7.1.1.2.2
extern const Bytes OID_GOSTR3411_94;       // 1.2.643.2.2.30.1

// Loads and registers the GOST engine once per process; it stays for the process's lifetime,
// since the host program may use it as well. False when it is not available.
bool gostEngineReady();

// Key attributes that a key pair shares (type, RSA modulus and exponent, GOST parameters) and,
// for the public key, its value. False for key kinds the token does not hold.
bool keyAttributes(EVP_PKEY* key, Attrs& pub, Attrs& priv);
// The public key of a public or private key object, built from its attributes.
Pkey publicKeyOf(const Attrs& key);
// A private key from the material of a creation template (RSA components, GOST CKA_VALUE).
Pkey privateKeyFromTemplate(const Attrs& key);
// Key material attributes that must never be stored or shown.
bool isKeyMaterial(CK_ATTRIBUTE_TYPE type);

// Private keys are kept as PKCS#8 encrypted with PBES2 under the secret that a login derives
// from the PIN.
Bytes sealKey(EVP_PKEY* key, const std::string& secret);
Pkey unsealKey(const Bytes& sealed, const std::string& secret);
// The private key of an object, unsealed with the logged-in user's secret.
Pkey privateKeyOf(const Token& token, const Attrs& key);

// The private key that signs for `partner` (a certificate or public key object): the object
// `hPrivate` when it is not 0, else the first private key with the partner's CKA_ID.
CK_RV signingKey(Session& session, Token& token, CK_OBJECT_HANDLE hPrivate, const Attrs& partner, Pkey& key);

// New key pairs: GOST R 34.10 (2012 with 256-bit keys, or 2001) in a parameter set given as
// DER OID, and RSA.
Pkey generateGost(bool gost2012, const Bytes& paramSetOid);
Pkey generateRsa(CK_ULONG bits, const Bytes& exponent);

// Decodes a certificate object's value.
X509Ptr certificateOf(const Attrs& cert);
// Subject, issuer and serial number of a DER certificate; nothing when it does not decode.
void certificateAttributes(const Bytes& der, Attrs& cert);

// The digest to use with a key: GOST R 34.11-2012 (256) for 2012 keys, GOST R 34.11-94 for
// 2001 keys, SHA-256 for RSA.
const EVP_MD* digestFor(EVP_PKEY* key);

} // namespace softtoken
