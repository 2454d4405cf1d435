// Files of the soft token. Every write goes to a new file that is then renamed (or linked)
// into place, so an interrupted process never leaves a half-written store behind.
#include "store.h"

#include "common/file_owner.h"

#include "platform/platform.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace softtoken {

// Keeps the token's state in plain files under a store directory. Module and token settings are
// key = value text, and each object is one binary file named by its hexadecimal handle. The user
// PIN itself is never stored. Instead, PBKDF2 over the PIN gives a key, and two values are hashed
// from that key under separate labels: a check value kept in token.conf and a sealing secret kept
// only in memory.
std::string objectsDir(const std::string& store) { return store + "/objects"; }

// Returns twice as many uppercase hex characters as bytes; for example, 16 bytes give the
// 32-character PIN salt.
std::string randomHex(size_t bytes) {
  Bytes b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return toHex(b.data(), b.size());
}

namespace {

// Every object file starts with these 8 bytes, trailing zero included; deserialize rejects any
// file whose first 8 bytes differ.
constexpr char OBJECT_MAGIC[8] = {'S', 'T', 'O', 'B', 'J', '1', '\n', 0};
// The work factor of OpenSSL's own password-based PKCS#8 encryption (PKCS5_DEFAULT_ITER).
constexpr unsigned long PIN_ITERATIONS = 2048;

bool writeText(const std::string& path, const std::string& text) {
  return writeFileAtomic(path, Bytes(text.begin(), text.end()));
}

std::string versionText(const CK_VERSION& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor);
}

std::string directoryOf(const std::string& path) {
  // Scans back to the last separator: "a/b/c" gives "a/b", "/c" gives "/", and a bare name gives
  // ".".
  size_t slash = path.size();
  while (slash > 0 && !platformIsPathSeparator(path[slash - 1])) --slash;
  if (slash == 0) return ".";
  return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}


std::string objectPath(const std::string& store, CK_OBJECT_HANDLE handle) {
  char name[32];
  // Handles print as eight lowercase hex digits, so 26 becomes objects/0000001a.obj; loadObjects
  // accepts only names of exactly that width.
  std::snprintf(name, sizeof name, "/%08lx.obj", handle);
  return objectsDir(store) + name;
}

void putU64(Bytes& out, unsigned long long v) {
  // Little-endian: the lowest byte goes first, and getU64 rebuilds the value from byte 7 down to
  // byte 0.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

unsigned long long getU64(const unsigned char* p) {
  unsigned long long v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

Bytes serialize(const Attrs& attrs) {
  // The layout is the magic, then for each attribute an 8-byte type, an 8-byte length and the
  // value bytes, in the map's key order.
  Bytes out(OBJECT_MAGIC, OBJECT_MAGIC + sizeof OBJECT_MAGIC);
  for (const auto& [type, value] : attrs) {
    putU64(out, type);
    putU64(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

bool deserialize(const Bytes& data, Attrs& attrs) {
  if (data.size() < sizeof OBJECT_MAGIC || std::memcmp(data.data(), OBJECT_MAGIC, sizeof OBJECT_MAGIC) != 0)
    return false;
  size_t pos = sizeof OBJECT_MAGIC;
  while (pos < data.size()) {
    // Each record needs 16 header bytes, so a truncated header rejects the whole file.
    if (data.size() - pos < 16) return false;
    unsigned long long type = getU64(&data[pos]);
    unsigned long long len = getU64(&data[pos + 8]);
    pos += 16;
    // len is compared with the bytes left rather than with pos + len, so a huge length cannot wrap
    // the sum.
    if (len > data.size() - pos) return false;
    // If a type appears twice, the later value wins.
    attrs[static_cast<CK_ATTRIBUTE_TYPE>(type)] = Bytes(data.begin() + pos, data.begin() + pos + len);
    pos += len;
  }
  return true;
}


// The one slow step of a login: PBKDF2 over the PIN. Both the stored check value and the
// secret that seals private keys are derived from its result, so a login and the signature
// that follows it pay for it once.
bool pinKey(const std::string& pin, const TokenConf& conf, unsigned char (&key)[32]) {
  // The salt is used as its stored hex text, not decoded to bytes, so the same text must be passed
  // at every check.
  return PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()),
                           reinterpret_cast<const unsigned char*>(conf.pinSalt.data()),
                           static_cast<int>(conf.pinSalt.size()), static_cast<int>(conf.pinIterations),
                           EVP_sha256(), sizeof key, key) == 1;
}

// SHA-256 of a purpose label and the PIN key, in hexadecimal: one value per purpose.
std::string derived(const char* purpose, const unsigned char (&key)[32]) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  // The label goes before the key, so "pin-check" and "key-seal" give unrelated values from one
  // PBKDF2 result. The copy of the key in input is wiped after hashing.
  std::string input(purpose);
  input.append(reinterpret_cast<const char*>(key), sizeof key);
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out);
  OPENSSL_cleanse(input.data(), input.size());
  return toHex(out, sizeof out);
}

} // namespace

std::string trim(const std::string& s) {
  // Spaces, tabs and carriage returns are stripped at both ends, so a file with CRLF line ends
  // reads the same. An all-blank string gives "".
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool readKeyValues(const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
  Bytes data;
  if (!readFile(path, data)) return false;
  std::istringstream in(std::string(data.begin(), data.end()));
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    // Blank lines and lines starting with # are skipped, and any other line without = fails the
    // whole file.
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    // The split is at the first =, so a value may itself contain =.
    out.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
  return true;
}

bool parseVersion(const std::string& text, CK_VERSION& v) {
  unsigned major = 0, minor = 0;
  char extra = 0;
  // %c catches trailing text: "1.2" gives 2 conversions, while "1.2x" gives 3 and is refused. A
  // part above 255 is refused too.
  if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 || minor > 255)
    return false;
  v.major = static_cast<CK_BYTE>(major);
  v.minor = static_cast<CK_BYTE>(minor);
  return true;
}

std::string toHex(const unsigned char* data, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

bool readFile(const std::string& path, Bytes& out) {
  return platformFileReadRegular(path.c_str(), STORE_FILE_MAX, &out) == 0;
}

bool writeFileAtomic(const std::string& path, const Bytes& data) {
  // The temporary file is made in the target's own directory, so the rename never crosses
  // directories.
  std::string tmp = platformTempFileWrite(directoryOf(path), data);
  if (tmp.empty()) return false;
  // Only a regular file (or nothing) is replaced: a device, pipe, directory or link at the
  // path is not the store's own and stays as it is.
  if (platformRenameOverRegular(tmp.c_str(), path.c_str()) != RENAME_DONE) {
    // The temporary file is removed on failure, so a refused write leaves nothing behind.
    platformFileRemove(tmp.c_str());
    return false;
  }
  return true;
}

bool makeDirs(const std::string& path) {
  // Creates each prefix that ends before a separator, then the full path: "a/b/c" makes "a", "a/b"
  // and "a/b/c". Starting at 1 means a leading root "/" is never created.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && !platformIsPathSeparator(path[pos])) continue;
    if (platformIsPathSeparator(path[pos - 1])) continue;  // a doubled or trailing separator
    if (!platformDirMake(path.substr(0, pos))) return false;
  }
  // An empty path creates nothing and fails.
  return !path.empty();
}

bool readModuleConf(const std::string& path, ModuleConf& conf, std::string& error) {
  std::vector<std::pair<std::string, std::string>> kv;
  if (!readKeyValues(path, kv)) {
    error = "cannot read " + path;
    return false;
  }
  conf = ModuleConf();
  std::string base = directoryOf(path);
  for (const auto& [key, value] : kv) {
    if (key == "manufacturer") {
      conf.manufacturer = value;
    } else if (key == "description") {
      conf.description = value;
    } else if (key == "cryptoki-version" || key == "library-version") {
      if (!parseVersion(value, key == "cryptoki-version" ? conf.cryptokiVersion : conf.libraryVersion)) {
        error = path + ": bad version \"" + value + "\"";
        return false;
      }
    } else if (key == "slot" || key == "empty-slot") {
      SlotConf slot;
      slot.store = value;
      // A relative store is resolved against the configuration file's own directory, not the
      // working directory.
      slot.storePath = platformPathIsAbsolute(value) ? value : base + "/" + value;
      // An empty-slot line keeps its store in the list but marks it absent.
      slot.present = key == "slot";
      conf.slots.push_back(slot);
    } else {
      // Unknown keys fail the read here, whereas readTokenConf ignores them.
      error = path + ": unknown setting \"" + key + "\"";
      return false;
    }
  }
  return true;
}

bool writeModuleConf(const std::string& path, const ModuleConf& conf) {
  std::string text = "# Soft token configuration: module information, then one line per slot in order.\n"
                     "# \"slot\" holds a token, \"empty-slot\" reports no token (its store is kept).\n";
  text += "manufacturer = " + conf.manufacturer + "\n";
  text += "description = " + conf.description + "\n";
  text += "cryptoki-version = " + versionText(conf.cryptokiVersion) + "\n";
  text += "library-version = " + versionText(conf.libraryVersion) + "\n";
  // Slots are written in list order with their store text as given, so a relative store stays
  // relative.
  for (const SlotConf& s : conf.slots) text += (s.present ? "slot = " : "empty-slot = ") + s.store + "\n";
  return writeText(path, text);
}

bool readTokenConf(const std::string& store, TokenConf& conf) {
  std::vector<std::pair<std::string, std::string>> kv;
  if (!readKeyValues(store + "/token.conf", kv)) return false;
  // conf is reset only after the file has been read, so a failed read leaves the caller's conf
  // unchanged.
  conf = TokenConf();
  for (const auto& [key, value] : kv) {
    if (key == "model") conf.model = value;
    else if (key == "label") conf.label = value;
    else if (key == "serial") conf.serial = value;
    else if (key == "manufacturer") conf.manufacturer = value;
    else if (key == "pin-salt") conf.pinSalt = value;
    else if (key == "pin-hash") conf.pinHash = value;
    else if (key == "pin-iterations") conf.pinIterations = std::strtoul(value.c_str(), nullptr, 10);
  }
  return true;
}

bool writeTokenConf(const std::string& store, const TokenConf& conf) {
  std::string text = "# Soft token: its description and the salted hash of the user PIN.\n";
  text += "model = " + conf.model + "\n";
  text += "label = " + conf.label + "\n";
  text += "serial = " + conf.serial + "\n";
  text += "manufacturer = " + conf.manufacturer + "\n";
  text += "pin-salt = " + conf.pinSalt + "\n";
  text += "pin-hash = " + conf.pinHash + "\n";
  text += "pin-iterations = " + std::to_string(conf.pinIterations) + "\n";
  // The objects directory is created before token.conf is written, and either failure fails the
  // call.
  return makeDirs(objectsDir(store)) && writeText(store + "/token.conf", text);
}

void setPin(TokenConf& conf, const std::string& pin) {
  // A fresh salt each time means the same PIN set twice gives different hashes.
  conf.pinSalt = randomHex(16);
  conf.pinIterations = PIN_ITERATIONS;
  unsigned char key[32];
  // If PBKDF2 fails, the hash is left empty, and checkPin refuses an empty hash for every PIN.
  conf.pinHash = pinKey(pin, conf, key) ? derived("pin-check", key) : "";
  OPENSSL_cleanse(key, sizeof key);
}

bool checkPin(const TokenConf& conf, const std::string& pin, std::string* sealSecret) {
  if (conf.pinHash.empty() || conf.pinIterations == 0) return false;
  unsigned char key[32];
  if (!pinKey(pin, conf, key)) return false;
  const std::string check = derived("pin-check", key);
  // The lengths are checked first, then CRYPTO_memcmp compares every byte, so the time taken does
  // not show how far the match went.
  const bool ok = check.size() == conf.pinHash.size() &&
                  CRYPTO_memcmp(check.data(), conf.pinHash.data(), check.size()) == 0;
  // The sealing secret comes from the same PBKDF2 run and is set only for a right PIN.
  if (ok && sealSecret) *sealSecret = derived("key-seal", key);
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

std::map<CK_OBJECT_HANDLE, Attrs> loadObjects(const std::string& store) {
  removeStaleTemporaries(store);
  std::map<CK_OBJECT_HANDLE, Attrs> objects;
  std::vector<std::string> names;
  platformDirList(objectsDir(store).c_str(), &names);  // an unreadable store holds no objects
  for (const std::string& name : names) {
    char* end = nullptr;
    unsigned long handle = std::strtoul(name.c_str(), &end, 16);
    // Only names of eight hex digits plus ".obj" with a nonzero handle count. "0000001a.obj" gives
    // 26, while "1a.obj" and "0000001a.tmp" are skipped.
    if (handle == 0 || end != name.c_str() + 8 || std::strcmp(end, ".obj") != 0) continue;
    Bytes data;
    Attrs attrs;
    // A file that cannot be read back is left alone rather than taken for an object.
    if (readFile(objectPath(store, handle), data) && deserialize(data, attrs))
      objects.emplace(handle, std::move(attrs));
  }
  settlePendingPairs(store, objects);
  return objects;
}

CK_OBJECT_HANDLE storeNewObject(const std::string& store, const Attrs& attrs, CK_OBJECT_HANDLE after) {
  if (!makeDirs(objectsDir(store))) return 0;
  std::string tmp = platformTempFileWrite(objectsDir(store), serialize(attrs));
  if (tmp.empty()) return 0;
  // The new name never replaces an existing file: a handle taken meanwhile by another process is skipped.
  CK_OBJECT_HANDLE handle = after + 1;
  // Handles are tried upward from after + 1, so if 0000001b.obj exists, 0000001c.obj is tried
  // next, for up to 10000 names.
  for (int tries = 0; tries < 10000; ++tries, ++handle) {
    // A wrapped handle of 0 or one above 0x7FFFFFFF ends the search, and the temporary file is
    // removed.
    if (handle == 0 || handle > 0x7FFFFFFFUL) break;
    bool taken = false;
    if (platformFilePlaceNew(tmp, objectPath(store, handle), &taken)) {
      storeChanged(store);
      return handle;
    }
    // Any failure other than a taken name ends the search at once.
    if (!taken) break;
  }
  platformFileRemove(tmp.c_str());
  return 0;
}

bool storeObject(const std::string& store, CK_OBJECT_HANDLE handle, const Attrs& attrs) {
  // The object's file is replaced as a whole, and storeChanged runs only after a successful write.
  if (!writeFileAtomic(objectPath(store, handle), serialize(attrs))) return false;
  storeChanged(store);
  return true;
}

bool removeObject(const std::string& store, CK_OBJECT_HANDLE handle) {
  // storeChanged runs only when platformFileRemove returns 0.
  if (platformFileRemove(objectPath(store, handle).c_str()) != 0) return false;
  storeChanged(store);
  return true;
}

} // namespace softtoken
