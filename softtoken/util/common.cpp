// Helpers shared by the commands of softtoken-util.
#include "util.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace softtoken {

// Returns 1 so a command can end with return fail(...) as its exit status; the bool helpers use
// the form fail(...), false to print and then yield false.
int fail(const std::string& message) {
  std::fprintf(stderr, "softtoken-util: %s\n", message.c_str());
  return 1;
}

std::string cannotWrite(const std::string& path) {
  // Only a path that exists as something other than a regular file gets the message that it is
  // left alone; a regular or missing file gets the plain write failure.
  if (platformFileKind(path.c_str()) == FILE_KIND_OTHER)
    return path + " is not a regular file; it is left as it is";
  return "cannot write " + path;
}

bool loadSlot(const Options& o, ModuleConf& conf, size_t& slot) {
  std::string error;
  if (!o.has("conf")) return fail("--conf is required"), false;
  if (!readModuleConf(o.get("conf"), conf, error)) return fail(error), false;
  std::string text = o.get("slot");
  char* end = nullptr;
  unsigned long n = std::strtoul(text.c_str(), &end, 10);
  // Slots are counted from 0, so with two slots "2" is refused; a missing --slot gives empty text
  // and is refused too.
  if (text.empty() || *end || n >= conf.slots.size()) return fail("no slot \"" + text + "\""), false;
  slot = n;
  return true;
}

bool loadSlotStore(const Options& o, std::string& store) {
  ModuleConf conf;
  size_t slot;
  if (!loadSlot(o, conf, slot)) return false;
  // conf is local: only the store path is kept.
  store = conf.slots[slot].storePath;
  return true;
}

std::string idDisplay(const Bytes& id) {
  bool printable = true;
  // Space through 'z' counts as printable, so an ID holding '{' or '~' is shown in hex; an empty
  // ID gives empty text.
  for (unsigned char c : id) printable = printable && c >= 0x20 && c <= 0x7A;
  if (printable) return std::string(id.begin(), id.end());
  return "hex:" + toHex(id.data(), id.size());
}

} // namespace softtoken
