// Keys and certificates: GOST keys through the GOST engine, RSA through OpenSSL's default provider.
#include "crypto.h"
#include "platform/platform.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/engine.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>

namespace softtoken {

// Both OIDs are kept as complete DER encodings so they can be compared byte for byte with
// CKA_GOSTR3411_PARAMS values and spliced directly into hand-built DER. isGost2012 tells 2012 keys
// from 2001 keys only by equality with the first.
const Bytes OID_GOSTR3411_2012_256 = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
const Bytes OID_GOSTR3411_94 = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};

namespace {

// The sealing password is a 256-bit secret derived from the PIN by the login's PBKDF2, not
// the PIN itself: a second slow derivation per signature would add nothing.
constexpr int SEAL_ITERATIONS = 1;

using PubkeyPtr = OpenSslOwner<X509_PUBKEY, X509_PUBKEY_free>;
using P8Ptr = OpenSslOwner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using SigPtr = OpenSslOwner<X509_SIG, X509_SIG_free>;
using BldPtr = OpenSslOwner<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OpenSslOwner<OSSL_PARAM, OSSL_PARAM_free>;

// Pops and frees every ASN1_TYPE before freeing the stack, so a TypesPtr owns the elements as well
// as the container.
void freeTypes(STACK_OF(ASN1_TYPE)* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
using TypesPtr = OpenSslOwner<STACK_OF(ASN1_TYPE), freeTypes>;

// DER tag-length-value.
Bytes tlv(unsigned char tag, const Bytes& content) {
  // Lengths below 0x80 use the one-byte short form; longer ones use the long form, with big-endian
  // length bytes after 0x80 | count. Example: 300 bytes of content (0x12C) gives the length bytes
  // {0x01, 0x2C} and the header tag, 0x82, 0x01, 0x2C.
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins the parts in the order given, with nothing between them.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns the full DER of the NID's OID, or an empty vector when the NID is unknown or cannot be
// encoded.
Bytes oidDer(int nid) {
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  int len = obj ? i2d_ASN1_OBJECT(obj, nullptr) : 0;
  if (len <= 0) return {};
  Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_ASN1_OBJECT(obj, &p);
  return out;
}

// Unsigned big-endian with no leading zero byte; a zero BIGNUM yields an empty vector.
Bytes bnBytes(const BIGNUM* bn) {
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

// The returned pointer points into the map and is only valid until the map is next changed.
const Bytes* find(const Attrs& a, CK_ATTRIBUTE_TYPE type) {
  auto it = a.find(type);
  return it == a.end() ? nullptr : &it->second;
}

// A missing CKA_GOSTR3411_PARAMS counts as not 2012, so such a key is treated as a 2001 key.
bool isGost2012(const Attrs& key) {
  const Bytes* digest = find(key, CKA_GOSTR3411_PARAMS);
  return digest && *digest == OID_GOSTR3411_2012_256;
}

// The GOST algorithm identifier of a key object: algorithm OID and its parameter sequence.
Bytes gostAlgorithm(const Attrs& key) {
  // Without CKA_GOSTR3410_PARAMS the result is empty, and both callers then refuse the key.
  const Bytes* params = find(key, CKA_GOSTR3410_PARAMS);
  if (!params) return {};
  bool y2012 = isGost2012(key);
  Bytes digest = y2012 ? OID_GOSTR3411_2012_256 : OID_GOSTR3411_94;
  if (const Bytes* d = find(key, CKA_GOSTR3411_PARAMS)) digest = *d;
  Bytes alg = oidDer(y2012 ? NID_id_GostR3410_2012_256 : NID_id_GostR3410_2001);
  // Result: SEQUENCE { algorithm OID, SEQUENCE { parameter set, digest } }, the
  // AlgorithmIdentifier shape used in both SubjectPublicKeyInfo and PrivateKeyInfo.
  return tlv(0x30, concat({alg, tlv(0x30, concat({*params, digest}))}));
}

// Adds one big-endian integer attribute as an OSSL parameter; false when it is missing.
bool pushBn(OSSL_PARAM_BLD* bld, const char* name, const Attrs& a, CK_ATTRIBUTE_TYPE type,
            std::vector<BnPtr>& keep) {
  // A missing or zero-length attribute fails, so an empty CKA_MODULUS is rejected rather than read
  // as zero.
  const Bytes* v = find(a, type);
  if (!v || v->empty()) return false;
  // `keep` owns every BIGNUM until rsaFromAttrs returns, so each outlives the builder's use of it.
  // A failed BN_bin2bn leaves a null entry and makes this return false.
  keep.emplace_back(BN_bin2bn(v->data(), static_cast<int>(v->size()), nullptr));
  return keep.back() && OSSL_PARAM_BLD_push_BN(bld, name, keep.back().get());
}

Pkey rsaFromAttrs(const Attrs& a, bool withPrivate) {
  BldPtr bld(OSSL_PARAM_BLD_new());
  std::vector<BnPtr> keep;
  // The modulus and public exponent are required for both public and private keys.
  if (!bld || !pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_N, a, CKA_MODULUS, keep) ||
      !pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_E, a, CKA_PUBLIC_EXPONENT, keep))
    return nullptr;
  if (withPrivate) {
    // A private key also needs d. The CRT set is read only when CKA_PRIME_1 is present, and then
    // all five members must be there; CKA_PRIME_2 without CKA_PRIME_1 is ignored.
    if (!pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_D, a, CKA_PRIVATE_EXPONENT, keep)) return nullptr;
    // The CRT components are optional, but all or none.
    if (find(a, CKA_PRIME_1) &&
        (!pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, a, CKA_PRIME_1, keep) ||
         !pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, a, CKA_PRIME_2, keep) ||
         !pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, a, CKA_EXPONENT_1, keep) ||
         !pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, a, CKA_EXPONENT_2, keep) ||
         !pushBn(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, a, CKA_COEFFICIENT, keep)))
      return nullptr;
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // The selection asks for a full key pair when private components were pushed, and only the
  // public half otherwise.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return Pkey(key);
}

// The key is encoded as a SubjectPublicKeyInfo and parsed back, to reach the algorithm parameters
// and the raw key bits through the generic X509_PUBKEY accessors.
bool gostAttributes(EVP_PKEY* key, Attrs& pub, Attrs& priv) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) return false;
  const unsigned char* p = der;
  PubkeyPtr xp(d2i_X509_PUBKEY(nullptr, &p, len));
  OPENSSL_free(der);
  const unsigned char* pk = nullptr;
  int pkLen = 0;
  X509_ALGOR* alg = nullptr;
  if (!xp || !X509_PUBKEY_get0_param(nullptr, &pk, &pkLen, &alg, xp.get())) return false;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // The parameters must be a SEQUENCE; any other form, including absent parameters, fails.
  if (ptype != V_ASN1_SEQUENCE) return false;
  const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* sp = ASN1_STRING_get0_data(seq);
  TypesPtr items(d2i_ASN1_SEQUENCE_ANY(nullptr, &sp, ASN1_STRING_length(seq)));
  // Item 0 is the parameter set and item 1, when present, the digest. Items past the second are
  // not read, and a non-OID among the first two fails the whole call.
  if (!items || sk_ASN1_TYPE_num(items.get()) < 1) return false;
  Bytes oids[2];
  for (int i = 0; i < 2 && i < sk_ASN1_TYPE_num(items.get()); ++i) {
    ASN1_TYPE* t = sk_ASN1_TYPE_value(items.get(), i);
    if (t->type != V_ASN1_OBJECT) return false;
    int n = i2d_ASN1_OBJECT(t->value.object, nullptr);
    oids[i].resize(static_cast<size_t>(n));
    unsigned char* o = oids[i].data();
    i2d_ASN1_OBJECT(t->value.object, &o);
  }
  // Whether the key is 2012 or 2001 comes from the key's own base id, not from the parsed OIDs.
  bool y2012 = EVP_PKEY_get_base_id(key) == NID_id_GostR3410_2012_256;
  // Parameter sets of their own (TC26) may leave the digest out: it follows from the algorithm.
  if (oids[1].empty()) oids[1] = y2012 ? OID_GOSTR3411_2012_256 : OID_GOSTR3411_94;
  // The public key is an OCTET STRING of 64 bytes inside the BIT STRING, kept in that order.
  OctetStringPtr point(d2i_ASN1_OCTET_STRING(nullptr, &pk, pkLen));
  // Only a 64-byte point is accepted; any other size fails before either map is touched.
  if (!point || ASN1_STRING_length(point.get()) != 64) return false;
  // The type and both parameter OIDs go into both maps, but CKA_VALUE goes into the public map
  // only, so the private object never carries the point.
  for (Attrs* a : {&pub, &priv}) {
    setUlong(*a, CKA_KEY_TYPE, CKK_GOSTR3410);
    (*a)[CKA_GOSTR3410_PARAMS] = oids[0];
    (*a)[CKA_GOSTR3411_PARAMS] = oids[1];
  }
  setBytes(pub, CKA_VALUE, ASN1_STRING_get0_data(point.get()), 64);
  return true;
}

} // namespace

// The lambda runs once, through function-local static initialisation. A failure is remembered as
// null too, so later calls in the process do not retry loading the engine.
bool gostEngineReady() {
  static ENGINE* engine = [] {
    platformEnginesBesideModule();
    ENGINE* e = ENGINE_by_id("gost");
    if (!e) return static_cast<ENGINE*>(nullptr);
    // The engine's ASN.1, key, digest and cipher methods are registered as defaults, so later d2i,
    // keygen and digest lookups by NID find the GOST implementations.
    if (!ENGINE_init(e) || !ENGINE_register_pkey_asn1_meths(e) || !ENGINE_register_pkey_meths(e) ||
        !ENGINE_register_digests(e) || !ENGINE_register_ciphers(e)) {
      ENGINE_free(e);
      return static_cast<ENGINE*>(nullptr);
    }
    return e;
  }();
  return engine != nullptr;
}

// Fills the pair-shared attributes from a live key. It is used for generated keys and imported
// ones alike.
bool keyAttributes(EVP_PKEY* key, Attrs& pub, Attrs& priv) {
  switch (EVP_PKEY_get_base_id(key)) {
  case EVP_PKEY_RSA: {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    // Ownership is taken before `ok` is checked, so a parameter fetched before a failed second
    // fetch is still freed.
    BnPtr nHold(n), eHold(e);
    if (!ok) return false;
    for (Attrs* a : {&pub, &priv}) {
      setUlong(*a, CKA_KEY_TYPE, CKK_RSA);
      (*a)[CKA_MODULUS] = bnBytes(n);
      (*a)[CKA_PUBLIC_EXPONENT] = bnBytes(e);
    }
    // Only the public object gets CKA_MODULUS_BITS; for example, a 2048-bit modulus gives 2048.
    setUlong(pub, CKA_MODULUS_BITS, static_cast<CK_ULONG>(BN_num_bits(n)));
    return true;
  }
  case NID_id_GostR3410_2012_256:
  case NID_id_GostR3410_2001:
    return gostAttributes(key, pub, priv);
  // Any other key type (EC, for example) is refused.
  default:
    return false;
  }
}

// RSA keys are rebuilt from modulus and exponent. GOST keys are rebuilt by hand-assembling a
// SubjectPublicKeyInfo that needs the engine's ASN.1 methods to decode.
Pkey publicKeyOf(const Attrs& key) {
  CK_ULONG type = attrUlong(key, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
  if (type == CKK_RSA) return rsaFromAttrs(key, false);
  if (type != CKK_GOSTR3410 || !gostEngineReady()) return nullptr;
  const Bytes* value = find(key, CKA_VALUE);
  Bytes alg = gostAlgorithm(key);
  if (!value || value->size() != 64 || alg.empty()) return nullptr;
  // BIT STRING contents: a 0 unused-bits byte, then an OCTET STRING of the 64-byte point, which is
  // 1 + 2 + 64 = 67 bytes.
  Bytes bits = concat({Bytes{0}, tlv(0x04, *value)});
  Bytes spki = tlv(0x30, concat({alg, tlv(0x03, bits)}));
  const unsigned char* p = spki.data();
  return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

// Unlike publicKeyOf, this reads secret material, so the DER it assembles is wiped after use.
Pkey privateKeyFromTemplate(const Attrs& key) {
  CK_ULONG type = attrUlong(key, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
  if (type == CKK_RSA) return rsaFromAttrs(key, true);
  if (type != CKK_GOSTR3410 || !gostEngineReady()) return nullptr;
  // A GOST private key is 32 bytes, little-endian, as PKCS#8 holds it in an OCTET STRING.
  const Bytes* value = find(key, CKA_VALUE);
  Bytes alg = gostAlgorithm(key);
  if (!value || value->size() != 32 || alg.empty()) return nullptr;
  // PrivateKeyInfo: version INTEGER 0, the algorithm identifier, and an OCTET STRING whose
  // contents are themselves an OCTET STRING of the 32 key bytes.
  Bytes info = tlv(0x30, concat({Bytes{0x02, 0x01, 0x00}, alg, tlv(0x04, tlv(0x04, *value))}));
  const unsigned char* p = info.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(info.size())));
  // The buffer holds the raw private key, so it is wiped whether or not parsing succeeded.
  OPENSSL_cleanse(info.data(), info.size());
  return Pkey(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
}

// True for CKA_VALUE whatever the object class, so callers filter it out of public keys and
// certificates as well.
bool isKeyMaterial(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
  case CKA_VALUE: case CKA_PRIVATE_EXPONENT: case CKA_PRIME_1: case CKA_PRIME_2:
  case CKA_EXPONENT_1: case CKA_EXPONENT_2: case CKA_COEFFICIENT:
    return true;
  default:
    return false;
  }
}

// With nid -1, PKCS8_encrypt uses PBES2 with the given cipher (AES-256-CBC). A null salt makes
// OpenSSL pick a random one. The result is the DER of the X509_SIG, or empty on any failure.
Bytes sealKey(EVP_PKEY* key, const std::string& secret) {
  P8Ptr p8(EVP_PKEY2PKCS8(key));
  if (!p8) return {};
  SigPtr sealed(PKCS8_encrypt(-1, EVP_aes_256_cbc(), secret.data(), static_cast<int>(secret.size()), nullptr, 0,
                              SEAL_ITERATIONS, p8.get()));
  if (!sealed) return {};
  int len = i2d_X509_SIG(sealed.get(), nullptr);
  if (len <= 0) return {};
  Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_X509_SIG(sealed.get(), &p);
  return out;
}

// A wrong secret, a truncated blob or a key type with no loaded method all give a null Pkey; these
// cases are not told apart.
Pkey unsealKey(const Bytes& sealed, const std::string& secret) {
  const unsigned char* p = sealed.data();
  SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(sealed.size())));
  if (!sig) return nullptr;
  P8Ptr p8(PKCS8_decrypt(sig.get(), secret.data(), static_cast<int>(secret.size())));
  return Pkey(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
}

Pkey privateKeyOf(const Token& token, const Attrs& key) {
  const Bytes* sealed = find(key, ATTR_SEALED_KEY);
  // Not being logged in and lacking a sealed blob both give null, and signingKey reports either as
  // CKR_FUNCTION_FAILED.
  if (!sealed || !token.loggedIn) return nullptr;
  // The engine is loaded first so GOST PKCS#8 can decode. Its result is ignored, so RSA keys still
  // unseal when the engine is missing.
  gostEngineReady();
  return unsealKey(*sealed, token.sealSecret);
}

// An explicit handle goes through visibleObject. Otherwise token.objects is scanned in map order
// and the first visible private key whose CKA_ID equals the partner's wins.
CK_RV signingKey(Session& session, Token& token, CK_OBJECT_HANDLE hPrivate, const Attrs& partner, Pkey& key) {
  const Attrs* found = nullptr;
  if (hPrivate) {
    found = visibleObject(session, token, hPrivate);
  } else {
    const Bytes* id = find(partner, CKA_ID);
    // Called before the scan reads token.objects.
    tokenObjects(token);
    for (const auto& [h, a] : token.objects) {
      if (attrUlong(a, CKA_CLASS, 0) == CKO_PRIVATE_KEY && id && find(a, CKA_ID) && *find(a, CKA_ID) == *id &&
          isVisible(token, a)) {
        found = &a;
        break;
      }
    }
  }
  // A handle that resolves to something other than a private key is reported like an unknown
  // handle. A partner without CKA_ID matches nothing and also ends here.
  if (!found || attrUlong(*found, CKA_CLASS, 0) != CKO_PRIVATE_KEY) return CKR_KEY_HANDLE_INVALID;
  key = privateKeyOf(token, *found);
  // The object exists but cannot be unsealed, so this is a function failure rather than a bad
  // handle.
  return key ? CKR_OK : CKR_FUNCTION_FAILED;
}

Pkey generateGost(bool gost2012, const Bytes& paramSetOid) {
  if (!gostEngineReady()) return nullptr;
  const unsigned char* p = paramSetOid.data();
  Asn1ObjectPtr obj(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(paramSetOid.size())));
  // The blob must be exactly one DER OID; trailing bytes after it are rejected.
  if (!obj || p != paramSetOid.data() + paramSetOid.size()) return nullptr;
  char text[80];
  // Flag 1 forces dotted numeric text, which is the form passed as the "paramset" control string.
  if (OBJ_obj2txt(text, sizeof text, obj.get(), 1) <= 0) return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(gost2012 ? NID_id_GostR3410_2012_256 : NID_id_GostR3410_2001, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", text) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0)
    return nullptr;
  return Pkey(key);
}

// bits is narrowed to int. exponent is big-endian, and an empty exponent leaves OpenSSL's default
// public exponent.
Pkey generateRsa(CK_ULONG bits, const Bytes& exponent) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0)
    return nullptr;
  if (!exponent.empty()) {
    BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    if (!e || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0) return nullptr;
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
  return Pkey(key);
}

// The engine is loaded first so certificates with GOST keys decode. A missing CKA_VALUE or
// undecodable DER gives null.
X509Ptr certificateOf(const Attrs& cert) {
  const Bytes* value = find(cert, CKA_VALUE);
  if (!value) return nullptr;
  gostEngineReady();
  const unsigned char* p = value->data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(value->size())));
}

void certificateAttributes(const Bytes& der, Attrs& cert) {
  // certificateOf is reused through a throwaway map holding only CKA_VALUE.
  Attrs holder;
  holder[CKA_VALUE] = der;
  X509Ptr x = certificateOf(holder);
  if (!x) return;
  // Always frees the OpenSSL buffer, and stores it only for a positive length. emplace keeps any
  // value already in `cert`, so caller-supplied attributes win.
  auto put = [&cert](CK_ATTRIBUTE_TYPE type, int len, unsigned char* data) {
    if (len > 0) cert.emplace(type, Bytes(data, data + len));
    OPENSSL_free(data);
  };
  unsigned char* buf = nullptr;
  int len = i2d_X509_NAME(X509_get_subject_name(x.get()), &buf);
  put(CKA_SUBJECT, len, buf);
  // Reset so each i2d call allocates a fresh buffer instead of writing into the one just freed.
  buf = nullptr;
  len = i2d_X509_NAME(X509_get_issuer_name(x.get()), &buf);
  put(CKA_ISSUER, len, buf);
  buf = nullptr;
  len = i2d_ASN1_INTEGER(X509_get0_serialNumber(x.get()), &buf);
  put(CKA_SERIAL_NUMBER, len, buf);
  // The validity as CK_DATE (YYYYMMDD, no terminator).
  auto date = [&cert](CK_ATTRIBUTE_TYPE type, const ASN1_TIME* t) {
    // A year outside four digits would make snprintf produce more than 8 characters, and that date
    // is then left out.
    struct tm tm = {};
    char text[16];
    if (t && ASN1_TIME_to_tm(t, &tm) &&
        std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) == 8)
      cert.emplace(type, Bytes(text, text + 8));
  };
  date(CKA_START_DATE, X509_get0_notBefore(x.get()));
  date(CKA_END_DATE, X509_get0_notAfter(x.get()));
  unsigned char sha1[SHA_DIGEST_LENGTH];
  // The check value of a certificate: the first three bytes of the SHA-1 of its DER value.
  if (SHA1(der.data(), der.size(), sha1)) cert.emplace(CKA_CHECK_VALUE, Bytes(sha1, sha1 + 3));
  // The hash covers the key bits inside the BIT STRING, without its tag, length or unused-bits
  // byte.
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x.get());
  if (key && SHA1(key->data, static_cast<size_t>(key->length), sha1))
    cert.emplace(CKA_HASH_OF_SUBJECT_PUBLIC_KEY, Bytes(sha1, sha1 + SHA_DIGEST_LENGTH));
  // The issuer key hash is the certificate's authority key identifier taken as it stands, not
  // computed. Certificates without that extension get no such attribute.
  const ASN1_OCTET_STRING* issuerKey = X509_get0_authority_key_id(x.get());
  if (issuerKey && issuerKey->length > 0)
    cert.emplace(CKA_HASH_OF_ISSUER_PUBLIC_KEY, Bytes(issuerKey->data, issuerKey->data + issuerKey->length));
}

// The GOST digests are looked up by NID, so they are null unless the engine has registered them.
// Unknown key types also give null.
const EVP_MD* digestFor(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
  case EVP_PKEY_RSA: return EVP_sha256();
  case NID_id_GostR3410_2012_256: return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
  case NID_id_GostR3410_2001: return EVP_get_digestbynid(NID_id_GostR3411_94);
  default: return nullptr;
  }
}

} // namespace softtoken
