// pkcs7Sign: a DER PKCS#7 SignedData of the caller's data, content attached, with the signer's
// certificate and the signed attributes content type, signing time and message digest.
//
// Files of 100 MB pass through here, so the data is never copied: it is digested straight
// from the caller's buffer as detached content, and then referenced (not copied) as the
// attached content while the result is encoded once into a buffer of its exact size.
#include "bad_product.h"
#include "crypto.h"
#include "extensions.h"

#include <openssl/pkcs7.h>

#include <climits>

namespace softtoken {

namespace {

constexpr int FLAGS = PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOSMIMECAP;

// Signs the data as detached content.
Pkcs7Ptr signDetached(X509* cert, EVP_PKEY* key, const unsigned char* data, int length) {
  static const unsigned char none = 0;
  BioPtr in(BIO_new_mem_buf(data ? data : &none, length));
  Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, FLAGS | PKCS7_PARTIAL));
  const EVP_MD* md = digestFor(key);
  if (!in || !p7 || !md || !PKCS7_sign_add_signer(p7.get(), cert, key, md, FLAGS) ||
      !PKCS7_final(p7.get(), in.get(), FLAGS))
    return nullptr;
  return p7;
}

// Encodes the signature with the data as attached content, into one buffer of the exact size.
unsigned char* encodeAttached(PKCS7* p7, unsigned char* data, int length, CK_ULONG& outLength) {
  ASN1_OCTET_STRING* content = ASN1_OCTET_STRING_new();
  if (!content) return nullptr;
  content->data = data;
  content->length = length;
  p7->d.sign->contents->d.data = content;
  p7->detached = 0;
  unsigned char* out = nullptr;
  int len = i2d_PKCS7(p7, nullptr);
  if (len > 0 && (out = handOut(static_cast<size_t>(len)))) {
    unsigned char* p = out;
    if (i2d_PKCS7(p7, &p) != len) {
      takeBack(out);
      out = nullptr;
    }
    outLength = static_cast<CK_ULONG>(len);
  }
  // The content still belongs to the caller: unhook it before the structure is freed.
  content->data = nullptr;
  content->length = 0;
  return out;
}

} // namespace

CK_RV pkcs7Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR data, CK_ULONG dataLength, CK_OBJECT_HANDLE hCertificate,
                CK_BYTE_PTR* signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE hPrivateKey,
                CK_OBJECT_HANDLE_PTR extraCertificates, CK_ULONG extraCertificateCount, CK_ULONG flags) {
  SOFTTOKEN_ENTER("pkcs7Sign");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (!signature || !signatureLength || (dataLength && !data) || (extraCertificateCount && !extraCertificates) || flags)
    return CKR_ARGUMENTS_BAD;
  // The encoder counts in int: up to 1 GiB of data, and the signature around it, fit.
  if (dataLength > (CK_ULONG(1) << 30)) return CKR_DATA_LEN_RANGE;
  if (!t->loggedIn) return CKR_USER_NOT_LOGGED_IN;
  const Attrs* certObject = visibleObject(*s, *t, hCertificate);
  if (!certObject || attrUlong(*certObject, CKA_CLASS, 0) != CKO_CERTIFICATE) return CKR_OBJECT_HANDLE_INVALID;
  X509Ptr cert = certificateOf(*certObject);
  if (!cert) return CKR_FUNCTION_FAILED;
  Pkey key;
  if (CK_RV rv = signingKey(*s, *t, hPrivateKey, *certObject, key)) return rv;
  // A faulty module's product when the tests ask for one (SOFTTOKEN_BAD_PRODUCT).
  const BadProduct bad = badProduct("pkcs7Sign");
  Bytes otherData;
  if (CK_RV rv = spoilSignInputs(bad, *s, *t, hCertificate, cert, key, data, dataLength, otherData)) return rv;

  tokenDelay(Delay::Sign);
  tokenDelay(Delay::Byte, dataLength);
  auto p7 = signDetached(cert.get(), key.get(), data, static_cast<int>(dataLength));
  if (!p7) return CKR_FUNCTION_FAILED;
  for (CK_ULONG i = 0; i < extraCertificateCount; ++i) {
    const Attrs* extra = visibleObject(*s, *t, extraCertificates[i]);
    X509Ptr x = extra ? certificateOf(*extra) : nullptr;
    if (!x) return CKR_OBJECT_HANDLE_INVALID;
    if (!PKCS7_add_certificate(p7.get(), x.get())) return CKR_FUNCTION_FAILED;
  }
  CK_ULONG length = 0;
  unsigned char* out = encodeAttached(p7.get(), data, static_cast<int>(dataLength), length);
  if (!out) return CKR_HOST_MEMORY;
  spoilProduct(bad, out, length);
  tokenDelay(Delay::Byte, length);
  *signature = out;
  *signatureLength = length;
  return CKR_OK;
}

} // namespace softtoken
