// import: puts a certificate, a key pair or a data object onto a token.
#include "crypto.h"
#include "util.h"

#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace softtoken {

namespace {

// "hex:" followed by hexadecimal digits stands for those bytes (an odd last digit is a byte
// of its own); any other text is the ID itself.
bool parseId(const std::string& text, Bytes& id) {
  // On text shorter than four characters, compare looks only at what is there, so "hex", or any
  // other text without the prefix, is taken literally. Empty text gives an empty ID.
  if (text.compare(0, 4, "hex:") != 0) {
    id.assign(text.begin(), text.end());
    return true;
  }
  std::string digits = text.substr(4);
  // Every character is checked before any is converted, so stoul never meets a non-hex digit.
  // "hex:" alone yields an empty ID.
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  id.clear();
  // Digits are taken in pairs. For "hex:abc" the bytes are 0xab, then substr(2, 2) yields only
  // "c", giving 0x0c.
  for (size_t i = 0; i < digits.size(); i += 2)
    id.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// A read-only memory BIO over the caller's bytes; `data` must outlive the returned BIO.
BioPtr memBio(const Bytes& data) { return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))); }

bool isPem(const Bytes& data) {
  static const char marker[] = "-----BEGIN";
  // The marker may sit anywhere in the file, so text ahead of the PEM armour still counts. sizeof
  // marker - 1 leaves out the terminating NUL.
  return std::search(data.begin(), data.end(), marker, marker + sizeof marker - 1) != data.end();
}

// These are the attributes every imported object shares. The caller adds the kind-specific ones
// afterwards and then calls addDefaults.
void common(Attrs& a, CK_OBJECT_CLASS cls, const Bytes& id, const std::string& label, bool isPrivate) {
  setUlong(a, CKA_CLASS, cls);
  setBool(a, CKA_TOKEN, true);
  setBool(a, CKA_PRIVATE, isPrivate);
  a[CKA_ID] = id;
  a[CKA_LABEL] = Bytes(label.begin(), label.end());
}

// DER input is kept as it is. PEM input is decoded, and only its first certificate is re-encoded
// to DER.
bool certificate(const Bytes& file, Attrs& a) {
  Bytes der = file;
  if (isPem(file)) {
    BioPtr bio = memBio(file);
    X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    unsigned char* out = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself, which is why it is
    // released with OPENSSL_free once copied.
    int len = x ? i2d_X509(x.get(), &out) : 0;
    if (len <= 0) return false;
    der.assign(out, out + len);
    OPENSSL_free(out);
  }
  a[CKA_VALUE] = der;
  // A false return from certificateOf on the stored value rejects the file before the type and
  // derived attributes are added.
  if (!certificateOf(a)) return false;
  setUlong(a, CKA_CERTIFICATE_TYPE, CKC_X_509);
  certificateAttributes(der, a);
  addDefaults(a, CKO_CERTIFICATE);
  return true;
}

} // namespace

// The PIN is required for every kind of object, though only a key import uses the seal secret it
// yields.
int commandImport(const Options& o) {
  std::string store;
  if (!loadSlotStore(o, store)) return 1;
  TokenConf token;
  if (!readTokenConf(store, token)) return fail("cannot read the token of slot " + o.get("slot"));
  std::string sealSecret;
  if (!o.has("pin") || !checkPin(token, o.get("pin"), &sealSecret)) return fail("wrong PIN");
  Bytes id;
  if (!o.has("id") || !parseId(o.get("id"), id)) return fail("--id needs an ID (text, or hex: and hexadecimal digits)");
  const char* kinds[] = {"cert", "key", "data"};
  std::string kind;
  // A second kind option turns `kind` into "several", so exactly one of the three is accepted.
  for (const char* k : kinds)
    if (o.has(k)) kind = kind.empty() ? k : "several";
  if (kind.empty() || kind == "several") return fail("import needs one of --cert, --key and --data");
  Bytes file;
  if (!readFile(o.get(kind), file)) return fail("cannot read " + o.get(kind));
  // Only a warning: the import goes on without the engine.
  if (!gostEngineReady()) std::fprintf(stderr, "softtoken-util: the GOST engine is not available\n");

  std::string label = o.get("label");
  std::vector<Attrs> objects;
  if (kind == "cert") {
    Attrs a;
    common(a, CKO_CERTIFICATE, id, label, false);
    if (!certificate(file, a)) return fail(o.get(kind) + " holds no certificate");
    objects.push_back(a);
  } else if (kind == "data") {
    Attrs a;
    common(a, CKO_DATA, id, label, false);
    a[CKA_VALUE] = file;
    addDefaults(a, CKO_DATA);
    objects.push_back(a);
  } else {
    BioPtr bio = memBio(file);
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Attrs pub, priv;
    if (!key || !keyAttributes(key.get(), pub, priv)) return fail(o.get(kind) + " holds no usable private key");
    // The private key object carries the key only in sealed form, under the secret that checkPin
    // released. It shares its ID and label with the public key.
    Bytes sealed = sealKey(key.get(), sealSecret);
    if (sealed.empty()) return fail("cannot encrypt the private key");
    common(pub, CKO_PUBLIC_KEY, id, label, false);
    common(priv, CKO_PRIVATE_KEY, id, label, true);
    priv[ATTR_SEALED_KEY] = sealed;
    addDefaults(pub, CKO_PUBLIC_KEY);
    addDefaults(priv, CKO_PRIVATE_KEY);
    objects.push_back(pub);
    objects.push_back(priv);
  }
  std::map<CK_OBJECT_HANDLE, Attrs> existing = loadObjects(store);
  // loadObjects returns an ordered map, so rbegin is the highest handle; new handles go above it,
  // and above 0 in an empty store.
  CK_OBJECT_HANDLE last = existing.empty() ? 0 : existing.rbegin()->first;
  CK_OBJECT_HANDLE first = 0, second = 0;
  // A key pair goes in whole or not at all, also when the process is killed on the way.
  const bool stored = objects.size() == 2 ? storeNewPair(store, objects[0], objects[1], last, first, second)
                                          : (first = storeNewObject(store, objects[0], last)) != 0;
  if (!stored) return fail("cannot write to the token store " + store);
  // Handles in the order of the objects: the public key first.
  std::printf("%lu\n", first);
  // `second` is set only by storeNewPair, so a single object prints one line.
  if (second) std::printf("%lu\n", second);
  return 0;
}

} // namespace softtoken
