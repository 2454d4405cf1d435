// list: the slots with their tokens, and the objects of each token.
#include "util.h"

#include "pin_tries.h"

#include <cstdio>
#include <cstring>

namespace softtoken {

namespace {

const char* className(CK_ULONG c) {
  switch (c) {
  case CKO_DATA: return "data";
  case CKO_CERTIFICATE: return "certificate";
  case CKO_PUBLIC_KEY: return "public-key";
  case CKO_PRIVATE_KEY: return "private-key";
  default: return "other";
  }
}

std::string text(const Attrs& a, CK_ATTRIBUTE_TYPE type) {
  auto it = a.find(type);
  return it == a.end() ? "" : std::string(it->second.begin(), it->second.end());
}

void listSlot(const ModuleConf& conf, size_t n) {
  const SlotConf& slot = conf.slots[n];
  TokenConf token;
  // A failed read does not stop the listing: the token's fields print empty and the line is
  // flagged. A failed PIN-tries read is not flagged.
  bool ok = readTokenConf(slot.storePath, token);
  PinTries tries;
  readPinTries(slot.storePath, tries);
  std::printf("slot %zu: model \"%s\" label \"%s\" serial \"%s\" PIN tries %lu/%lu%s%s\n", n, token.model.c_str(),
              token.label.c_str(), token.serial.c_str(), tries.left, tries.tries,
              slot.present ? "" : " (no token present)", ok ? "" : " (store unreadable)");
  // Objects print in ascending handle order, as the map keeps them.
  for (const auto& [handle, attrs] : loadObjects(slot.storePath)) {
    CK_ULONG cls = CKO_VENDOR_DEFINED;
    auto c = attrs.find(CKA_CLASS);
    // The class is taken only when its stored bytes are exactly one CK_ULONG long.
    if (c != attrs.end() && c->second.size() == sizeof cls) std::memcpy(&cls, c->second.data(), sizeof cls);
    auto id = attrs.find(CKA_ID);
    std::printf("  %lu %s id \"%s\" label \"%s\"\n", handle, className(cls),
                id == attrs.end() ? "" : idDisplay(id->second).c_str(), text(attrs, CKA_LABEL).c_str());
  }
}

} // namespace

int commandList(const Options& o) {
  ModuleConf conf;
  std::string error;
  if (!o.has("conf")) return fail("--conf is required");
  if (!readModuleConf(o.get("conf"), conf, error)) return fail(error);
  if (o.has("slot")) {
    size_t n;
    if (!loadSlot(o, conf, n)) return 1;
    listSlot(conf, n);
    return 0;
  }
  // Without --slot every configured slot is listed, including those marked absent.
  for (size_t n = 0; n < conf.slots.size(); ++n) listSlot(conf, n);
  return 0;
}

} // namespace softtoken
