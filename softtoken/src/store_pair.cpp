// Key pairs written whole or not at all, and the store cleared of what dead writers left.
// The public key goes in first marked pending, then the private key marked pending with its
// partner's handle; rewriting the public key without the mark is the moment the pair exists. A pending half whose writer is gone is removed, unless its pair was finished.
#include "store.h"

#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace softtoken {

namespace {

Bytes pendingMark(CK_OBJECT_HANDLE partner) {
  const std::string text = std::to_string(platformProcessId()) + ":" + std::to_string(partner);
  return Bytes(text.begin(), text.end());
}

// The writer's process number and the partner handle of a pending mark.
bool readMark(const Bytes& mark, unsigned long& pid, CK_OBJECT_HANDLE& partner) {
  const std::string text(mark.begin(), mark.end());
  char* end = nullptr;
  pid = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != ':') return false;
  const char* rest = end + 1;
  partner = std::strtoul(rest, &end, 10);
  return end != rest && *end == '\0';
}

// The process number in a temporary name ".tmp-PID-XXXXXX"; 0 for the names without one that
// earlier versions made (".tmp-XXXXXX"), which no running writer uses any more.
unsigned long temporaryOwner(const std::string& name) {
  const char* p = name.c_str() + 5;
  char* end = nullptr;
  const unsigned long pid = std::strtoul(p, &end, 10);
  return end != p && *end == '-' ? pid : 0;
}

void removeStaleIn(const std::string& dir) {
  const unsigned long self = platformProcessId();
  std::vector<std::string> names;
  platformDirList(dir.c_str(), &names);  // an unreadable folder holds nothing to remove
  for (const std::string& name : names) {
    if (name.compare(0, 5, ".tmp-") != 0) continue;
    const unsigned long pid = temporaryOwner(name);
    if (pid == self || (pid != 0 && platformProcessExists(pid))) continue;
    const std::string path = dir + "/" + name;
    if (platformFileKind(path.c_str()) == FILE_KIND_REGULAR) platformFileRemove(path.c_str());
  }
}

} // namespace

void removeStaleTemporaries(const std::string& store) {
  removeStaleIn(store);
  removeStaleIn(objectsDir(store));
}

bool storeNewPair(const std::string& store, const Attrs& pub, const Attrs& priv, CK_OBJECT_HANDLE after,
                  CK_OBJECT_HANDLE& hPub, CK_OBJECT_HANDLE& hPriv) {
  Attrs pendingPub = pub, pendingPriv = priv;
  pendingPub[ATTR_PAIR_PENDING] = pendingMark(0);
  hPriv = 0;
  hPub = storeNewObject(store, pendingPub, after);
  if (!hPub) return false;
  pendingPriv[ATTR_PAIR_PENDING] = pendingMark(hPub);
  hPriv = storeNewObject(store, pendingPriv, hPub);
  // The public key without its mark makes the pair whole.
  if (!hPriv || !storeObject(store, hPub, pub)) {
    if (hPriv) removeObject(store, hPriv);
    removeObject(store, hPub);
    return false;
  }
  // The private key's mark now only points at a finished partner; it goes when it can.
  storeObject(store, hPriv, priv);
  return true;
}

void settlePendingPairs(const std::string& store, std::map<CK_OBJECT_HANDLE, Attrs>& objects) {
  const unsigned long self = platformProcessId();
  std::vector<CK_OBJECT_HANDLE> hide, remove, finish;
  for (const auto& [handle, attrs] : objects) {
    auto mark = attrs.find(ATTR_PAIR_PENDING);
    if (mark == attrs.end()) continue;
    unsigned long pid = 0;
    CK_OBJECT_HANDLE partner = 0;
    const bool readable = readMark(mark->second, pid, partner);
    if (readable && (pid == self || platformProcessExists(pid))) {
      hide.push_back(handle);  // still being written
      continue;
    }
    auto other = readable && partner ? objects.find(partner) : objects.end();
    const bool pairFinished = other != objects.end() && !other->second.count(ATTR_PAIR_PENDING);
    (pairFinished ? finish : remove).push_back(handle);
  }
  for (CK_OBJECT_HANDLE h : hide) objects.erase(h);
  for (CK_OBJECT_HANDLE h : remove) {
    removeObject(store, h);
    objects.erase(h);
  }
  for (CK_OBJECT_HANDLE h : finish) {
    objects[h].erase(ATTR_PAIR_PENDING);
    storeObject(store, h, objects[h]);
  }
}

} // namespace softtoken
