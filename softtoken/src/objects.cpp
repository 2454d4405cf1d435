// Objects: creation, destruction, reading and setting attributes, and searching.
#include "crypto.h"
#include "module.h"

#include <cstring>

using namespace softtoken;

// Default attributes by class, added where the template gives none.
void softtoken::addDefaults(Attrs& a, CK_OBJECT_CLASS cls) {
  // Every setDefault here only fills a gap; the few setUlong calls are guarded by count, and only
  // the last two assignments overwrite.
  const Bytes f{CK_FALSE}, t{CK_TRUE}, empty;
  setDefault(a, CKA_TOKEN, f);
  // Private keys default to private, so they stay hidden until login; every other class defaults
  // to public.
  setDefault(a, CKA_PRIVATE, cls == CKO_PRIVATE_KEY ? t : f);
  setDefault(a, CKA_MODIFIABLE, t);
  setDefault(a, CKA_LABEL, empty);
  // Data objects carry an ID too: the program groups every object of the token by its ID.
  setDefault(a, CKA_ID, empty);
  if (cls == CKO_DATA) {
    setDefault(a, CKA_APPLICATION, empty);
    setDefault(a, CKA_OBJECT_ID, empty);
    setDefault(a, CKA_VALUE, empty);
    return;
  }
  if (cls == CKO_CERTIFICATE) {
    setDefault(a, CKA_TRUSTED, f);
    // Ulong-valued defaults are written through setUlong to give them the CK_ULONG size attrUlong
    // expects.
    if (!a.count(CKA_CERTIFICATE_CATEGORY)) setUlong(a, CKA_CERTIFICATE_CATEGORY, 0);
    for (CK_ATTRIBUTE_TYPE type : {CKA_START_DATE, CKA_END_DATE, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                                   CKA_HASH_OF_ISSUER_PUBLIC_KEY, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER})
      setDefault(a, type, empty);
    if (!a.count(CKA_JAVA_MIDP_SECURITY_DOMAIN)) setUlong(a, CKA_JAVA_MIDP_SECURITY_DOMAIN, 0);
    return;
  }
  // Keys not generated here report the key generation mechanism as unavailable; C_GenerateKeyPair
  // sets the real one before calling this.
  if (!a.count(CKA_KEY_GEN_MECHANISM)) setUlong(a, CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
  for (CK_ATTRIBUTE_TYPE type : {CKA_START_DATE, CKA_END_DATE, CKA_SUBJECT}) setDefault(a, type, empty);
  setDefault(a, CKA_DERIVE, f);
  setDefault(a, CKA_LOCAL, f);
  if (cls == CKO_PUBLIC_KEY) {
    for (CK_ATTRIBUTE_TYPE type : {CKA_ENCRYPT, CKA_VERIFY_RECOVER, CKA_WRAP, CKA_TRUSTED}) setDefault(a, type, f);
    setDefault(a, CKA_VERIFY, t);
  } else {
    for (CK_ATTRIBUTE_TYPE type : {CKA_DECRYPT, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_ALWAYS_AUTHENTICATE})
      setDefault(a, type, f);
    setDefault(a, CKA_SIGN, t);
    setDefault(a, CKA_SENSITIVE, t);
    setDefault(a, CKA_EXTRACTABLE, f);
    // Always reset: a caller-supplied value is not trusted, and C_GenerateKeyPair sets the true
    // values after this call, while created keys keep false.
    a[CKA_ALWAYS_SENSITIVE] = f;
    a[CKA_NEVER_EXTRACTABLE] = f;
  }
}

namespace {

// Replaces the key material of a private key template by its sealed form.
CK_RV sealTemplateKey(Attrs& a, const Token& token) {
  // Templates without key material pass unchanged, so a private key object may hold no key at all.
  bool material = false;
  for (const auto& [type, value] : a) material = material || isKeyMaterial(type);
  if (!material) return CKR_OK;
  Pkey key = privateKeyFromTemplate(a);
  // A template whose material does not form a usable key is refused rather than stored.
  if (!key) return CKR_TEMPLATE_INCONSISTENT;
  Bytes sealed = sealKey(key.get(), token.sealSecret);
  if (sealed.empty()) return CKR_FUNCTION_FAILED;
  for (auto it = a.begin(); it != a.end();) {
    // Each key value is overwritten before its entry is erased; the sealed form replaces them all.
    if (isKeyMaterial(it->first)) OPENSSL_cleanse(it->second.data(), it->second.size());
    it = isKeyMaterial(it->first) ? a.erase(it) : std::next(it);
  }
  a[ATTR_SEALED_KEY] = sealed;
  return CKR_OK;
}

bool matches(const Attrs& object, const Attrs& tmpl) {
  for (const auto& [type, value] : tmpl) {
    auto it = object.find(type);
    // Each attribute of the template must be present with identical bytes; an empty template
    // matches every object.
    if (it == object.end() || it->second != value) return false;
  }
  return true;
}

bool isSensitive(const Attrs& object, CK_ATTRIBUTE_TYPE type) {
  // A missing class reads as CKO_DATA, so only key material on private keys is withheld.
  return attrUlong(object, CKA_CLASS, CKO_DATA) == CKO_PRIVATE_KEY && isKeyMaterial(type);
}

} // namespace

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject) {
  SOFTTOKEN_ENTER("C_CreateObject");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (!phObject) return CKR_ARGUMENTS_BAD;
  Attrs a;
  // The template is validated and copied before any class-specific check.
  if (CK_RV rv = attrsFromTemplate(pTemplate, ulCount, a)) return rv;
  if (!a.count(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
  CK_OBJECT_CLASS cls = attrUlong(a, CKA_CLASS, 0);
  switch (cls) {
  case CKO_DATA:
    break;
  case CKO_CERTIFICATE:
    // An absent certificate type counts as X.509; any other type is refused. The type is then
    // written explicitly.
    if (attrUlong(a, CKA_CERTIFICATE_TYPE, CKC_X_509) != CKC_X_509) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!a.count(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
    setUlong(a, CKA_CERTIFICATE_TYPE, CKC_X_509);
    // The certificate's value is handed to certificateAttributes together with the attributes it
    // is added to.
    certificateAttributes(a[CKA_VALUE], a);
    break;
  case CKO_PUBLIC_KEY:
  case CKO_PRIVATE_KEY: {
    if (!a.count(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    CK_KEY_TYPE kt = attrUlong(a, CKA_KEY_TYPE, 0);
    if (kt != CKK_RSA && kt != CKK_GOSTR3410) return CKR_ATTRIBUTE_VALUE_INVALID;
    // CKA_MODULUS_BITS is derived from the modulus length, e.g. a 256-byte modulus gives 2048,
    // replacing any value the template gave.
    if (kt == CKK_RSA && cls == CKO_PUBLIC_KEY && a.count(CKA_MODULUS))
      setUlong(a, CKA_MODULUS_BITS, a[CKA_MODULUS].size() * 8);
    break;
  }
  default:
    return CKR_ATTRIBUTE_VALUE_INVALID;
  }
  addDefaults(a, cls);
  // Both checks run after the defaults, so an unset CKA_TOKEN or CKA_PRIVATE is judged by its
  // default.
  if (attrTrue(a, CKA_TOKEN) && !(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
  if (attrTrue(a, CKA_PRIVATE) && !t->loggedIn) return CKR_USER_NOT_LOGGED_IN;
  if (cls == CKO_PRIVATE_KEY) {
    // A private key needs a login even with CKA_PRIVATE false, since sealing uses the token's
    // sealSecret.
    if (!t->loggedIn) return CKR_USER_NOT_LOGGED_IN; // the key is sealed under the user PIN
    if (CK_RV rv = sealTemplateKey(a, *t)) return rv;
  }
  return addObject(hSession, *t, a, *phObject);
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  SOFTTOKEN_ENTER("C_DestroyObject");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  Attrs* a = visibleObject(*s, *t, hObject);
  if (!a) return CKR_OBJECT_HANDLE_INVALID;
  // Session objects can be destroyed from a read-only session; token objects need a read-write
  // one.
  if (hObject >= Module::SESSION_OBJECT_BASE) {
    module().sessionObjects.erase(hObject);
    return CKR_OK;
  }
  if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
  // Memory is changed only after the store removed the object.
  if (!removeObject(t->slot.storePath, hObject)) return CKR_DEVICE_ERROR;
  t->objects.erase(hObject);
  return CKR_OK;
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
  SOFTTOKEN_ENTER("C_GetAttributeValue");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (ulCount && !pTemplate) return CKR_ARGUMENTS_BAD;
  const Attrs* a = visibleObject(*s, *t, hObject);
  if (!a) return CKR_OBJECT_HANDLE_INVALID;
  // Every attribute of the template is answered; the result names the last kind of failure.
  CK_RV result = CKR_OK;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    CK_ATTRIBUTE& attr = pTemplate[i];
    // The sealed key is always reported as absent, whatever the object holds.
    auto it = attr.type == ATTR_SEALED_KEY ? a->end() : a->find(attr.type);
    // Sensitivity is checked first, so key material on a private key is refused even when present.
    if (isSensitive(*a, attr.type)) {
      attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      result = CKR_ATTRIBUTE_SENSITIVE;
    } else if (it == a->end()) {
      attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      result = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (!attr.pValue) {
      attr.ulValueLen = it->second.size();
    } else if (attr.ulValueLen >= it->second.size()) {
      if (!it->second.empty()) std::memcpy(attr.pValue, it->second.data(), it->second.size());
      attr.ulValueLen = it->second.size();
      tokenDelay(Delay::Byte, it->second.size());
    } else {
      // A short buffer gets CK_UNAVAILABLE_INFORMATION, not the needed length.
      attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      result = CKR_BUFFER_TOO_SMALL;
    }
  }
  return result;
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
  SOFTTOKEN_ENTER("C_SetAttributeValue");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  Attrs changes;
  // The changes are validated before the object is looked up, so a bad template is reported first.
  if (CK_RV rv = attrsFromTemplate(pTemplate, ulCount, changes)) return rv;
  Attrs* a = visibleObject(*s, *t, hObject);
  if (!a) return CKR_OBJECT_HANDLE_INVALID;
  // An object made with CKA_MODIFIABLE false stays as it is; others may be renamed and given
  // another ID, the rest of their attributes are fixed at creation.
  if (!attrTrue(*a, CKA_MODIFIABLE)) return CKR_ATTRIBUTE_READ_ONLY;
  for (const auto& [type, value] : changes)
    if (type != CKA_ID && type != CKA_LABEL) return CKR_ATTRIBUTE_READ_ONLY;
  // Changes go into a copy, so a failed store write leaves the object in memory as it was.
  Attrs updated = *a;
  for (const auto& [type, value] : changes) updated[type] = value;
  if (hObject < Module::SESSION_OBJECT_BASE) {
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    // The whole object file is replaced at once: a reader sees the old or the new attributes.
    if (!storeObject(t->slot.storePath, hObject, updated)) return CKR_DEVICE_ERROR;
  }
  *a = std::move(updated);
  return CKR_OK;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  SOFTTOKEN_ENTER("C_FindObjectsInit");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  if (ulCount && !pTemplate) return CKR_ARGUMENTS_BAD;
  if (s->findActive) return CKR_OPERATION_ACTIVE;
  Attrs tmpl;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    // Unlike attrsFromTemplate, values are taken as raw bytes with no size checks, so a wrongly
    // sized value simply matches nothing.
    if (pTemplate[i].ulValueLen && !pTemplate[i].pValue) return CKR_ARGUMENTS_BAD;
    setBytes(tmpl, pTemplate[i].type, pTemplate[i].pValue, pTemplate[i].ulValueLen);
    tokenDelay(Delay::Byte, pTemplate[i].ulValueLen);
  }
  // A template asking for the sealed key matches nothing.
  bool impossible = tmpl.count(ATTR_SEALED_KEY) != 0;
  tokenObjects(*t);
  s->found.clear();
  s->foundPos = 0;
  // Token objects come first, in handle order, then session objects of sessions on this slot;
  // C_FindObjects hands them out in that order.
  for (const auto& [h, a] : t->objects)
    if (!impossible && isVisible(*t, a) && matches(a, tmpl)) s->found.push_back(h);
  for (const auto& [h, o] : module().sessionObjects)
    if (!impossible && module().sessions[o.owner].slot == s->slot && isVisible(*t, o.attrs) && matches(o.attrs, tmpl))
      s->found.push_back(h);
  s->findActive = true;
  return CKR_OK;
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
  SOFTTOKEN_ENTER("C_FindObjects");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  // phObject may be null only when ulMaxObjectCount is 0.
  if (!pulObjectCount || (ulMaxObjectCount && !phObject)) return CKR_ARGUMENTS_BAD;
  if (!s->findActive) return CKR_OPERATION_NOT_INITIALIZED;
  CK_ULONG n = 0;
  while (n < ulMaxObjectCount && s->foundPos < s->found.size()) phObject[n++] = s->found[s->foundPos++];
  *pulObjectCount = n;
  tokenDelay(Delay::Byte, n * sizeof(CK_OBJECT_HANDLE));
  return CKR_OK;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  SOFTTOKEN_ENTER("C_FindObjectsFinal");
  Session* s;
  Token* t;
  if (CK_RV rv = sessionOf(hSession, s, t)) return rv;
  // Ending clears the results, so the next C_FindObjectsInit starts a new search.
  if (!s->findActive) return CKR_OPERATION_NOT_INITIALIZED;
  s->findActive = false;
  s->found.clear();
  return CKR_OK;
}
