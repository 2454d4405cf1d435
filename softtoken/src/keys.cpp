// Key-pair generation and signing.
#include "crypto.h"
#include "module.h"

#include <openssl/rsa.h>

using namespace softtoken;

namespace {

// Looks the attribute up in the first template, then in the second, so the first one wins when
// both carry it; null when neither has it. The pointer refers into the map and stays valid only
// while that map is unchanged.
const Bytes* templateValue(const Attrs& first, const Attrs& second, CK_ATTRIBUTE_TYPE type) {
  auto it = first.find(type);
  if (it != first.end()) return &it->second;
  it = second.find(type);
  return it == second.end() ? nullptr : &it->second;
}

// The templates may name the class and key type, but must agree with what is generated,
// and may not bring key values of their own.
CK_RV checkTemplate(const Attrs& a, CK_OBJECT_CLASS cls, CK_KEY_TYPE type) {
  // attrUlong reads 0 when the value is not a CK_ULONG in size, so a malformed class also counts
  // as a mismatch. A template that leaves the class out is accepted, and the caller sets it later.
  if (a.count(CKA_CLASS) && attrUlong(a, CKA_CLASS, 0) != cls) return CKR_TEMPLATE_INCONSISTENT;
  if (a.count(CKA_KEY_TYPE) && attrUlong(a, CKA_KEY_TYPE, 0) != type) return CKR_TEMPLATE_INCONSISTENT;
  // Rejecting these keeps a caller from pairing its own modulus or secret with generated key
  // material; generated values are merged in afterwards anyway.
  for (CK_ATTRIBUTE_TYPE t : {CKA_VALUE, CKA_MODULUS, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2})
    if (a.count(t)) return CKR_TEMPLATE_INCONSISTENT;
  return CKR_OK;
}

// Sets `type` before any check fails, so the caller can run checkTemplate with the key type even
// though it only uses it on success. `key` is set only on the paths that generate.
CK_RV generate(CK_MECHANISM_TYPE mech, const Attrs& pub, const Attrs& priv, Pkey& key, CK_KEY_TYPE& type) {
  if (mech == CKM_GOSTR3410_KEY_PAIR_GEN) {
    type = CKK_GOSTR3410;
    // The curve parameters are required and may come from either template, with the public
    // template taking precedence.
    const Bytes* params = templateValue(pub, priv, CKA_GOSTR3410_PARAMS);
    if (!params) return CKR_TEMPLATE_INCOMPLETE;
    const Bytes* digest = templateValue(pub, priv, CKA_GOSTR3411_PARAMS);
    // The digest parameters choose the key: GOST R 34.10-2012 with the 2012 digest, else 2001.
    bool y2012 = digest && *digest == OID_GOSTR3411_2012_256;
    // A digest OID that is neither the 2012 256-bit one nor the 94 one is refused. An absent
    // digest falls through to the 2001 key (y2012 false).
    if (digest && !y2012 && *digest != OID_GOSTR3411_94) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Checked only after the template is validated, so a bad template reports its own error even
    // when GOST support is missing.
    if (!gostEngineReady()) return CKR_FUNCTION_FAILED;
    key = generateGost(y2012, *params);
    return key ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
  }
  if (mech == CKM_RSA_PKCS_KEY_PAIR_GEN) {
    type = CKK_RSA;
    if (!pub.count(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
    // attrsFromTemplate already refused a CKA_MODULUS_BITS that is not CK_ULONG-sized, so the
    // fallback 0 is reached only when the attribute is missing, which the line above excludes.
    CK_ULONG bits = attrUlong(pub, CKA_MODULUS_BITS, 0);
    // Inclusive range: 512 and 4096 are accepted, 511 and 4097 give CKR_KEY_SIZE_RANGE.
    if (bits < 512 || bits > 4096) return CKR_KEY_SIZE_RANGE;
    auto e = pub.find(CKA_PUBLIC_EXPONENT);
    // An empty Bytes is passed when the public template has no exponent; what generateRsa makes of
    // that is up to it.
    key = generateRsa(bits, e == pub.end() ? Bytes() : e->second);
    return key ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
  }
  return CKR_MECHANISM_INVALID;
}

// Resets every piece of signing state, so the next C_SignInit starts clean. The key is released
// here, not at session close.
void endSign(Session& s) {
  s.signActive = false;
  s.signKey.reset();
  s.signData.clear();
}

// Ends the operation with an error.
CK_RV failSign(Session& s, CK_RV rv) {
  endSign(s);
  return rv;
}

// The session of a signing call, whose operation must have been started.
CK_RV signingSession(CK_SESSION_HANDLE h, Session*& s) {
  // The token is fetched only because sessionOf requires the out parameter.
  Token* t;
  if (CK_RV rv = sessionOf(h, s, t)) return rv;
  return s->signActive ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

size_t signatureSize(const Session& s) {
  // For RSA the signature is as long as the modulus in bytes, e.g. 256 for a 2048-bit key; GOST
  // signatures are always 64 bytes.
  return s.signMechanism == CKM_RSA_PKCS ? static_cast<size_t>(EVP_PKEY_get_size(s.signKey.get())) : 64;
}

// PKCS#1 v1.5 needs 11 bytes of padding; GOST signs a 32-byte digest.
size_t maxSignInput(const Session& s) {
  // With a 2048-bit key: 256 - 11 = 245 bytes at most. Only called once a key is set, so the
  // subtraction cannot go below zero for any accepted key size.
  return s.signMechanism == CKM_RSA_PKCS ? signatureSize(s) - 11 : 32;
}

// Signs the data with the session's operation. A length query, or a buffer too small, leaves the
// operation active for the real call; anything else ends it, success or failure.
CK_RV finishSign(Session& s, const unsigned char* data, size_t length, CK_BYTE_PTR signature,
                 CK_ULONG_PTR signatureLength) {
  bool rsa = s.signMechanism == CKM_RSA_PKCS;
  size_t size = signatureSize(s);
  // Null signature buffer is the length query: the size is reported and the operation stays
  // active.
  if (!signature) {
    *signatureLength = size;
    return CKR_OK;
  }
  if (*signatureLength < size) {
    *signatureLength = size;
    return CKR_BUFFER_TOO_SMALL;
  }
  // RSA takes any length up to the limit, including zero; GOST needs exactly a 32-byte digest. The
  // length check comes after the buffer checks, so a length query on bad data still succeeds and
  // the error shows on the real call.
  if (rsa ? length > maxSignInput(s) : length != 32) return failSign(s, CKR_DATA_LEN_RANGE);
  tokenDelay(Delay::Sign);
  tokenDelay(Delay::Byte, length + size);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(s.signKey.get(), nullptr));
  // Starts as the caller's capacity, already known to be at least `size`, and EVP_PKEY_sign
  // replaces it with the length written.
  size_t outLen = *signatureLength;
  // Gives EVP_PKEY_sign a real address when the caller signed zero bytes with a null data pointer.
  static const unsigned char none = 0;
  // Padding is set only for RSA; the short-circuit stops at the first failing step and the
  // operation is ended with CKR_FUNCTION_FAILED.
  bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) > 0 &&
            (!rsa || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0) &&
            EVP_PKEY_sign(ctx.get(), signature, &outLen, data ? data : &none, length) > 0;
  if (!ok) return failSign(s, CKR_FUNCTION_FAILED);
  // The operation ends before the length is written back; the key context is freed by PkeyCtxPtr
  // on return.
  endSign(s);
  *signatureLength = outLen;
  return CKR_OK;
}

} // namespace

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                        CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                        CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                        CK_OBJECT_HANDLE_PTR phPrivateKey) {
  SOFTTOKEN_ENTER("C_GenerateKeyPair");
  Session* s;
  Token* t;
  // Session and token come first, so an invalid handle is reported before bad arguments.
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (!pMechanism || !phPublicKey || !phPrivateKey) return CKR_ARGUMENTS_BAD;
  if (pMechanism->mechanism != CKM_GOSTR3410_KEY_PAIR_GEN && pMechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN)
    return CKR_MECHANISM_INVALID;
  if (pMechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
  Attrs pub, priv;
  if (CK_RV rv = attrsFromTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount, pub)) return rv;
  if (CK_RV rv = attrsFromTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, priv)) return rv;
  // The private key is sealed under the user PIN, so generation needs a login.
  if (!t->loggedIn) return CKR_USER_NOT_LOGGED_IN;
  Pkey key;
  CK_KEY_TYPE type = 0;
  // The template checks run after generation because only generate() fixes the key type to compare
  // against.
  if (CK_RV rv = generate(pMechanism->mechanism, pub, priv, key, type)) return rv;
  if (CK_RV rv = checkTemplate(pub, CKO_PUBLIC_KEY, type)) return rv;
  if (CK_RV rv = checkTemplate(priv, CKO_PRIVATE_KEY, type)) return rv;

  Attrs genPub, genPriv;
  if (!keyAttributes(key.get(), genPub, genPriv)) return CKR_FUNCTION_FAILED;
  Bytes sealed = sealKey(key.get(), t->sealSecret);
  if (sealed.empty()) return CKR_FUNCTION_FAILED;
  // Generated values overwrite any the templates named, so the stored attributes always describe
  // the key actually made.
  for (auto& [type, value] : genPub) pub[type] = value;
  for (auto& [type, value] : genPriv) priv[type] = value;
  // The private object keeps only the sealed form; keyAttributes' private output is merged above,
  // and the plain key is held only by `key` until it is freed on return.
  priv[ATTR_SEALED_KEY] = sealed;
  setUlong(pub, CKA_CLASS, CKO_PUBLIC_KEY);
  setUlong(priv, CKA_CLASS, CKO_PRIVATE_KEY);
  for (Attrs* a : {&pub, &priv}) {
    setBool(*a, CKA_LOCAL, true);
    setUlong(*a, CKA_KEY_GEN_MECHANISM, pMechanism->mechanism);
  }
  // addDefaults forces CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE to false on private keys, so
  // the two lines after it must follow it to take effect.
  addDefaults(pub, CKO_PUBLIC_KEY);
  addDefaults(priv, CKO_PRIVATE_KEY);
  // A generated key that is sensitive now was always so, and one not extractable never was, so
  // both follow from the final CKA_SENSITIVE and CKA_EXTRACTABLE.
  setBool(priv, CKA_ALWAYS_SENSITIVE, attrTrue(priv, CKA_SENSITIVE));
  setBool(priv, CKA_NEVER_EXTRACTABLE, !attrTrue(priv, CKA_EXTRACTABLE));
  bool tokenObjects = attrTrue(pub, CKA_TOKEN) || attrTrue(priv, CKA_TOKEN);
  // Tested after defaults are applied, because CKA_TOKEN defaults to false and only an explicit
  // true needs a read-write session.
  if (tokenObjects && !(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;

  return addKeyPair(hSession, *t, pub, priv, *phPublicKey, *phPrivateKey);
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  SOFTTOKEN_ENTER("C_SignInit");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (!pMechanism) return CKR_ARGUMENTS_BAD;
  // One signing operation per session; a second init is refused without touching the first.
  if (s->signActive) return CKR_OPERATION_ACTIVE;
  CK_KEY_TYPE wanted;
  if (pMechanism->mechanism == CKM_RSA_PKCS) wanted = CKK_RSA;
  else if (pMechanism->mechanism == CKM_GOSTR3410) wanted = CKK_GOSTR3410;
  else return CKR_MECHANISM_INVALID;
  if (pMechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
  const Attrs* a = visibleObject(*s, *t, hKey);
  if (!a) return CKR_KEY_HANDLE_INVALID;
  // The key must be a private key whose type matches the mechanism, e.g. CKM_RSA_PKCS with an RSA
  // key; CKA_CLASS or CKA_KEY_TYPE missing reads as 0 and fails here.
  if (attrUlong(*a, CKA_CLASS, 0) != CKO_PRIVATE_KEY || attrUlong(*a, CKA_KEY_TYPE, 0) != wanted)
    return CKR_KEY_TYPE_INCONSISTENT;
  if (!attrTrue(*a, CKA_SIGN)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  // Unsealing relies on the token's sealSecret, which is only present while logged in.
  Pkey key = privateKeyOf(*t, *a);
  if (!key) return CKR_FUNCTION_FAILED;
  // Session state changes only after every check passed, so a failed init leaves no operation
  // active.
  s->signKey = std::move(key);
  s->signData.clear();
  s->signMechanism = pMechanism->mechanism;
  s->signActive = true;
  return CKR_OK;
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
  SOFTTOKEN_ENTER("C_Sign");
  Session* s;
  if (CK_RV rv = signingSession(hSession, s)) return rv;
  // Bad arguments end the operation, unlike a length query or a short buffer in finishSign.
  if (!pulSignatureLen || (ulDataLen && !pData)) return failSign(*s, CKR_ARGUMENTS_BAD);
  return finishSign(*s, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  SOFTTOKEN_ENTER("C_SignUpdate");
  Session* s;
  if (CK_RV rv = signingSession(hSession, s)) return rv;
  // A null part with zero length is accepted and adds nothing.
  if (ulPartLen && !pPart) return failSign(*s, CKR_ARGUMENTS_BAD);
  // Both mechanisms sign their input as it is, so the parts are gathered and signed at the end;
  // more than one signature can take ends the operation at once.
  if (ulPartLen > maxSignInput(*s) - s->signData.size()) return failSign(*s, CKR_DATA_LEN_RANGE);
  tokenDelay(Delay::Byte, ulPartLen);
  s->signData.insert(s->signData.end(), pPart, pPart + ulPartLen);
  return CKR_OK;
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  SOFTTOKEN_ENTER("C_SignFinal");
  Session* s;
  if (CK_RV rv = signingSession(hSession, s)) return rv;
  if (!pulSignatureLen) return failSign(*s, CKR_ARGUMENTS_BAD);
  // Copied because finishSign ends the operation, and endSign clears signData, while the bytes are
  // still being signed.
  Bytes data = s->signData;
  return finishSign(*s, data.data(), data.size(), pSignature, pulSignatureLen);
}
