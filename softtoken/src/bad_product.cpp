// SOFTTOKEN_BAD_PRODUCT: pkcs7Sign and createCSR answer CKR_OK with a product that is empty,
// garbage, cut short, made with the wrong key, over other content or by another signer.
#include "bad_product.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace softtoken {

namespace {

const std::map<std::string, BadProduct>& modes() {
  static const std::map<std::string, BadProduct> table = {
      {"empty", BadProduct::Empty},           {"garbage", BadProduct::Garbage},
      {"truncated", BadProduct::Truncated},   {"wrong-key", BadProduct::WrongKey},
      {"other-content", BadProduct::OtherContent}, {"other-signer", BadProduct::OtherSigner},
  };
  return table;
}

} // namespace

BadProduct badProduct(const char* function) {
  static std::string seen;  // the variable's text the counts belong to
  static std::map<std::string, unsigned long> calls;
  const char* env = std::getenv("SOFTTOKEN_BAD_PRODUCT");
  const std::string spec = env ? env : "";
  if (spec != seen) {
    seen = spec;
    calls.clear();
  }
  if (spec.empty()) return BadProduct::None;
  const size_t hash = spec.find('#');
  auto mode = modes().find(spec.substr(0, hash));
  if (mode == modes().end()) return BadProduct::None;
  const unsigned long call = ++calls[function];
  if (hash != std::string::npos && std::strtoul(spec.c_str() + hash + 1, nullptr, 10) != call) return BadProduct::None;
  return mode->second;
}

Pkey otherKeyLike(EVP_PKEY* key) {
  const int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA) return generateRsa(static_cast<CK_ULONG>(EVP_PKEY_get_bits(key)), {});
  // A GOST key: the same algorithm in parameter set A, which every GOST algorithm has.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &made) <= 0)
    return nullptr;
  return Pkey(made);
}

CK_RV otherSigner(Session& session, Token& token, CK_OBJECT_HANDLE notThis, X509Ptr& cert, Pkey& key) {
  tokenObjects(token);
  for (const auto& [handle, attrs] : token.objects) {
    if (handle == notThis || attrUlong(attrs, CKA_CLASS, 0) != CKO_CERTIFICATE || !isVisible(token, attrs)) continue;
    X509Ptr candidate = certificateOf(attrs);
    if (candidate && signingKey(session, token, 0, attrs, key) == CKR_OK) {
      cert = std::move(candidate);
      return CKR_OK;
    }
  }
  return CKR_KEY_HANDLE_INVALID;
}

CK_RV spoilSignInputs(BadProduct mode, Session& session, Token& token, CK_OBJECT_HANDLE certificate, X509Ptr& cert,
                      Pkey& key, CK_BYTE_PTR& data, CK_ULONG& length, Bytes& other) {
  switch (mode) {
  case BadProduct::WrongKey: {
    // The certificate keeps its issuer and serial number (the signer stays named as asked)
    // but carries the other key, since OpenSSL signs only with a key that fits it.
    key = otherKeyLike(key.get());
    X509Ptr disguised(key ? X509_dup(cert.get()) : nullptr);
    if (!disguised || !X509_set_pubkey(disguised.get(), key.get()) ||
        !X509_sign(disguised.get(), key.get(), digestFor(key.get())))
      return CKR_FUNCTION_FAILED;
    cert = std::move(disguised);
    return CKR_OK;
  }
  case BadProduct::OtherSigner:
    return otherSigner(session, token, certificate, cert, key);
  case BadProduct::OtherContent:
    // The data with its last byte changed (one byte of its own when there is none).
    other.assign(data, data + length);
    if (other.empty())
      other.push_back('x');
    else
      other.back() ^= 0x01;
    data = other.data();
    length = static_cast<CK_ULONG>(other.size());
    return CKR_OK;
  default:
    return CKR_OK;
  }
}

CK_RV spoilRequestKeys(BadProduct mode, Pkey& pub, Pkey& key) {
  if (mode != BadProduct::WrongKey && mode != BadProduct::OtherSigner) return CKR_OK;
  key = otherKeyLike(key.get());
  if (!key) return CKR_FUNCTION_FAILED;
  if (mode == BadProduct::OtherSigner) {
    if (!EVP_PKEY_up_ref(key.get())) return CKR_FUNCTION_FAILED;
    pub.reset(key.get());
  }
  return CKR_OK;
}

bool spoilRequestSubject(BadProduct mode, X509_NAME* subject) {
  if (mode != BadProduct::OtherContent) return true;
  static const unsigned char unit[] = "not asked for";
  return X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_UTF8, unit, -1, -1, 0) == 1;
}

void spoilProduct(BadProduct mode, unsigned char*& out, CK_ULONG& length) {
  switch (mode) {
  case BadProduct::Empty:
    takeBack(out);
    out = handOut(0);
    length = 0;
    break;
  case BadProduct::Garbage: {
    // Starts like a DER SEQUENCE, as a careless check would take it for one.
    static const char text[] = "\x30\x82\x01\x00 this is no product of a token, only bytes that look like one";
    takeBack(out);
    length = sizeof text - 1;
    out = handOut(length);
    if (out) std::memcpy(out, text, length);
    break;
  }
  case BadProduct::Truncated:
    length /= 2;
    break;
  default:
    break;
  }
}

} // namespace softtoken
