// set: changes module information, or a slot's presence and its token's texts.
#include "util.h"


namespace softtoken {

namespace {

bool parseVersionOption(const Options& o, const char* name, CK_VERSION& v) {
  if (!o.has(name)) return true;
  if (!parseVersion(o.get(name), v)) return fail(std::string("--") + name + " needs MAJOR.MINOR"), false;
  return true;
}

} // namespace

// Module fields change in memory and are written once, at the end. A token's texts are written to
// its store before that.
int commandSet(const Options& o) {
  ModuleConf conf;
  std::string error;
  if (!o.has("conf")) return fail("--conf is required");
  if (!readModuleConf(o.get("conf"), conf, error)) return fail(error);
  // The length and line-break limits also cover --manufacturer and --description, which here
  // change the module, not the token.
  if (!checkTokenTexts(o)) return 1;
  if (o.has("manufacturer")) conf.manufacturer = o.get("manufacturer");
  if (o.has("description")) conf.description = o.get("description");
  if (!parseVersionOption(o, "cryptoki-version", conf.cryptokiVersion) ||
      !parseVersionOption(o, "library-version", conf.libraryVersion))
    return 1;
  // Any slot-level option needs a valid slot. --slot on its own only validates it.
  bool slotOptions = o.has("present") || o.has("model") || o.has("label") || o.has("serial");
  if (slotOptions || o.has("slot")) {
    size_t n;
    if (!loadSlot(o, conf, n)) return 1;
    if (o.has("present")) {
      std::string p = o.get("present");
      if (p != "yes" && p != "no") return fail("--present takes yes or no");
      conf.slots[n].present = p == "yes";
    }
    if (o.has("model") || o.has("label") || o.has("serial")) {
      TokenConf token;
      if (!readTokenConf(conf.slots[n].storePath, token)) return fail("cannot read the token of slot " + o.get("slot"));
      // o.get with a default keeps the stored value for any text option not given.
      token.model = o.get("model", token.model);
      token.label = o.get("label", token.label);
      token.serial = o.get("serial", token.serial);
      if (!writeTokenConf(conf.slots[n].storePath, token)) return fail("cannot write the token of slot " + o.get("slot"));
    }
  }
  // The module configuration is rewritten even when only token texts changed.
  if (!writeModuleConf(o.get("conf"), conf)) return fail(cannotWrite(o.get("conf")));
  return 0;
}

} // namespace softtoken
