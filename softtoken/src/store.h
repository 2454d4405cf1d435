// The soft token's files: the module configuration, each token's description and its objects.
#pragma once
#include <p11-kit/pkcs11.h>

#include <map>
#include <string>
#include <vector>

namespace softtoken {

using Bytes = std::vector<unsigned char>;
// An object is nothing but its attributes, each kept as the raw bytes a caller sees.
using Attrs = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// Attribute kept in the store only: a private key as encrypted PKCS#8 (PBES2 under the user PIN).
// No caller can read, set or search it.
constexpr CK_ATTRIBUTE_TYPE ATTR_SEALED_KEY = CKA_VENDOR_DEFINED | 0x53540001UL;

struct SlotConf {
  std::string store;     // the token's store directory as written in the configuration
  std::string storePath; // the same, resolved against the configuration's directory
  bool present = true;   // false: the slot reports no token
};

struct ModuleConf {
  std::string manufacturer = "Tavrin";
  std::string description = "Tavrin soft token";
  CK_VERSION cryptokiVersion = {2, 20};
  CK_VERSION libraryVersion = {1, 0};
  std::vector<SlotConf> slots;
};

struct TokenConf {
  std::string model, label, serial, manufacturer = "Tavrin";
  std::string pinSalt, pinHash; // hexadecimal
  unsigned long pinIterations = 0;
};

bool readFile(const std::string& path, Bytes& out);
// Reads "key = value" lines (blanks around both trimmed); '#' starts a comment line.
bool readKeyValues(const std::string& path, std::vector<std::pair<std::string, std::string>>& out);
std::string trim(const std::string& s);
// Writes a new file beside `path` and renames it into place, so readers see the old or the new file.
// Fails, leaving it as it is, when something other than a regular file stands at `path`.
bool writeFileAtomic(const std::string& path, const Bytes& data);
bool makeDirs(const std::string& path);

// "MAJOR.MINOR", each 0 to 255.
bool parseVersion(const std::string& text, CK_VERSION& v);

bool readModuleConf(const std::string& path, ModuleConf& conf, std::string& error);
bool writeModuleConf(const std::string& path, const ModuleConf& conf);

bool readTokenConf(const std::string& store, TokenConf& conf);
bool writeTokenConf(const std::string& store, const TokenConf& conf);
// Sets a new salted PIN check value; checks a PIN against it in constant time and, when it
// is right, hands out the secret that seals the token's private keys (never the PIN itself).
void setPin(TokenConf& conf, const std::string& pin);
bool checkPin(const TokenConf& conf, const std::string& pin, std::string* sealSecret = nullptr);

// Token objects live one per file, named by their handle.
std::map<CK_OBJECT_HANDLE, Attrs> loadObjects(const std::string& store);
// Stores a new object under the first free handle above `after`; 0 on failure.
CK_OBJECT_HANDLE storeNewObject(const std::string& store, const Attrs& attrs, CK_OBJECT_HANDLE after);
bool storeObject(const std::string& store, CK_OBJECT_HANDLE handle, const Attrs& attrs);
bool removeObject(const std::string& store, CK_OBJECT_HANDLE handle);

std::string toHex(const unsigned char* data, size_t len);

} // namespace softtoken
