// createCSR: a DER PKCS#10 request for a public key of the token, signed with its private key.
// Subject (and attribute) values are UTF8String, or NumericString when they begin with
// "NUMERICSTRING:"; countryName is a PrintableString and emailAddress an IA5String.
// Extensions are given in OpenSSL's extension-configuration syntax.
#include "bad_product.h"
#include "crypto.h"
#include "extensions.h"

#include <openssl/x509v3.h>

#include <cstring>
#include <string>

namespace softtoken {

namespace {

void freeExtensions(STACK_OF(X509_EXTENSION)* s) { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }

const char NUMERIC_PREFIX[] = "NUMERICSTRING:";

bool printable(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr(" '()+,-./:=?", c);
}

// A value as ASN.1 type and bytes; false when the bytes do not fit the type. countryName is
// a PrintableString (RFC 5280) and emailAddress an IA5String (PKCS #9), whatever the marker.
bool stringValue(const ASN1_OBJECT* oid, const char* text, int& type, const unsigned char*& bytes, int& len) {
  size_t prefix = sizeof NUMERIC_PREFIX - 1;
  const int nid = OBJ_obj2nid(oid);
  if (nid == NID_countryName || nid == NID_pkcs9_emailAddress) {
    const bool country = nid == NID_countryName;
    type = country ? V_ASN1_PRINTABLESTRING : V_ASN1_IA5STRING;
    for (const char* c = text; *c; ++c) {
      const unsigned char u = static_cast<unsigned char>(*c);
      if (country ? !printable(u) : u >= 0x80) return false;
    }
  } else if (std::strncmp(text, NUMERIC_PREFIX, prefix) == 0) {
    type = V_ASN1_NUMERICSTRING;
    text += prefix;
    for (const char* c = text; *c; ++c)
      if ((*c < '0' || *c > '9') && *c != ' ') return false;
  } else {
    type = V_ASN1_UTF8STRING;
    int n = static_cast<int>(std::strlen(text));
    for (int i = 0; i < n;) {
      unsigned long ch;
      int step = UTF8_getc(reinterpret_cast<const unsigned char*>(text) + i, n - i, &ch);
      if (step <= 0) return false;
      i += step;
    }
  }
  bytes = reinterpret_cast<const unsigned char*>(text);
  len = static_cast<int>(std::strlen(text));
  return true;
}

// Walks (dotted OID, value) text pairs, handing each OID and its ASN.1 string to `add`.
template <typename Add>
bool forEachPair(CK_CHAR_PTR* texts, CK_ULONG count, Add add) {
  for (CK_ULONG i = 0; i < count; i += 2) {
    if (!texts[i] || !texts[i + 1]) return false;
    Asn1ObjectPtr oid(OBJ_txt2obj(reinterpret_cast<const char*>(texts[i]), 1));
    int type, len;
    const unsigned char* bytes;
    if (!oid || !stringValue(oid.get(), reinterpret_cast<const char*>(texts[i + 1]), type, bytes, len) ||
        !add(oid.get(), type, bytes, len))
      return false;
  }
  return true;
}

bool addSubject(X509_REQ* req, CK_CHAR_PTR* texts, CK_ULONG count) {
  X509_NAME* name = X509_REQ_get_subject_name(req);
  return forEachPair(texts, count, [name](ASN1_OBJECT* oid, int type, const unsigned char* bytes, int len) {
    return X509_NAME_add_entry_by_OBJ(name, oid, type, bytes, len, -1, 0) == 1;
  });
}

bool addAttributes(X509_REQ* req, CK_CHAR_PTR* texts, CK_ULONG count) {
  return forEachPair(texts, count, [req](ASN1_OBJECT* oid, int type, const unsigned char* bytes, int len) {
    return X509_REQ_add1_attr_by_OBJ(req, oid, type, bytes, len) == 1;
  });
}

// OpenSSL reads the text of "ASN1:UTF8String:" (or "ASN1:UTF8:") as single-byte
// characters and encodes each byte as UTF-8 again; request builders pass UTF-8 text there,
// so it is read as UTF-8 as with "ASN1:FORMAT:UTF8,UTF8:".
std::string extensionValue(const char* value) {
  static const char* const UTF8_FORMS[] = {"ASN1:UTF8String:", "ASN1:UTF8:"};
  for (const char* form : UTF8_FORMS) {
    const size_t n = std::strlen(form);
    if (std::strncmp(value, form, n) == 0) return std::string("ASN1:FORMAT:UTF8,UTF8String:") + (value + n);
  }
  return value;
}

bool addExtensions(X509_REQ* req, CK_CHAR_PTR* texts, CK_ULONG count) {
  if (count == 0) return true;
  OpenSslOwner<STACK_OF(X509_EXTENSION), freeExtensions> exts(sk_X509_EXTENSION_new_null());
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
  X509V3_set_ctx_nodb(&ctx);
  for (CK_ULONG i = 0; i < count; i += 2) {
    if (!texts[i] || !texts[i + 1]) return false;
    const std::string value = extensionValue(reinterpret_cast<const char*>(texts[i + 1]));
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, reinterpret_cast<const char*>(texts[i]), value.c_str());
    if (!ext || !sk_X509_EXTENSION_push(exts.get(), ext)) {
      X509_EXTENSION_free(ext);
      return false;
    }
  }
  return X509_REQ_add_extensions(req, exts.get());
}

} // namespace

CK_RV createCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, CK_CHAR_PTR* subject, CK_ULONG subjectCount,
                CK_BYTE_PTR* request, CK_ULONG_PTR requestLength, CK_OBJECT_HANDLE hPrivateKey,
                CK_CHAR_PTR* attributes, CK_ULONG attributeCount, CK_CHAR_PTR* extensions,
                CK_ULONG extensionCount) {
  SOFTTOKEN_ENTER("createCSR");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  // Texts come in pairs: name (or OID) and value.
  if (!request || !requestLength || (subjectCount && !subject) || subjectCount % 2 ||
      (attributeCount && !attributes) || attributeCount % 2 || (extensionCount && !extensions) ||
      extensionCount % 2)
    return CKR_ARGUMENTS_BAD;
  if (!t->loggedIn) return CKR_USER_NOT_LOGGED_IN;
  const Attrs* pubObject = visibleObject(*s, *t, hPublicKey);
  if (!pubObject || attrUlong(*pubObject, CKA_CLASS, 0) != CKO_PUBLIC_KEY) return CKR_KEY_HANDLE_INVALID;
  Pkey pub = publicKeyOf(*pubObject);
  if (!pub) return CKR_FUNCTION_FAILED;
  Pkey key;
  if (CK_RV rv = signingKey(*s, *t, hPrivateKey, *pubObject, key)) return rv;
  // A faulty module's product when the tests ask for one (SOFTTOKEN_BAD_PRODUCT).
  const BadProduct bad = badProduct("createCSR");
  if (CK_RV rv = spoilRequestKeys(bad, pub, key)) return rv;

  ReqPtr req(X509_REQ_new());
  if (!req || !X509_REQ_set_version(req.get(), 0) || !X509_REQ_set_pubkey(req.get(), pub.get()))
    return CKR_FUNCTION_FAILED;
  if (!addSubject(req.get(), subject, subjectCount) || !addAttributes(req.get(), attributes, attributeCount) ||
      !addExtensions(req.get(), extensions, extensionCount))
    return CKR_ARGUMENTS_BAD;
  if (!spoilRequestSubject(bad, X509_REQ_get_subject_name(req.get()))) return CKR_FUNCTION_FAILED;
  const EVP_MD* md = digestFor(key.get());
  if (!md || X509_REQ_sign(req.get(), key.get(), md) <= 0) return CKR_FUNCTION_FAILED;

  int len = i2d_X509_REQ(req.get(), nullptr);
  unsigned char* out = len > 0 ? handOut(static_cast<size_t>(len)) : nullptr;
  if (!out) return CKR_HOST_MEMORY;
  unsigned char* p = out;
  i2d_X509_REQ(req.get(), &p);
  CK_ULONG length = static_cast<CK_ULONG>(len);
  spoilProduct(bad, out, length);
  tokenDelay(Delay::Sign);
  tokenDelay(Delay::Byte, static_cast<size_t>(length));
  *request = out;
  *requestLength = length;
  return CKR_OK;
}

} // namespace softtoken
