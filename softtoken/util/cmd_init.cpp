// init: adds a slot holding a new, empty token; creates the configuration when it is missing.
#include "util.h"

#include "pin_tries.h"

#include <openssl/rand.h>

#include <cstdio>

#include "platform/platform.h"

namespace softtoken {

namespace {

// Where the folder part of `path` ends: the position after its last separator, or 0.
size_t folderEnd(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !platformIsPathSeparator(path[end - 1])) --end;
  return end;
}

} // namespace

bool checkTokenTexts(const Options& o) {
  const struct {
    const char* option;
    size_t max;
  } limits[] = {{"model", 16}, {"label", 32}, {"serial", 16}, {"manufacturer", 32}, {"description", 32}};
  for (const auto& l : limits) {
    std::string v = o.get(l.option);
    if (v.size() > l.max) return fail("--" + std::string(l.option) + " is longer than " + std::to_string(l.max) + " bytes"), false;
    if (v.find('\n') != std::string::npos) return fail("--" + std::string(l.option) + " holds a line break"), false;
  }
  return true;
}

int commandInit(const Options& o) {
  if (!o.has("conf") || !o.has("model") || !o.has("pin")) return fail("init needs --conf, --model and --pin");
  if (!checkTokenTexts(o)) return 1;
  std::string path = o.get("conf");
  // Checked before anything is made beside it (init --conf /dev/null must not touch /dev).
  if (platformFileKind(path.c_str()) == FILE_KIND_OTHER) return fail(cannotWrite(path));
  ModuleConf conf;
  std::string error;
  if (platformPathExists(path) && !readModuleConf(path, conf, error)) return fail(error);

  // The store goes beside the configuration, under a name no earlier slot has used.
  const size_t end = folderEnd(path);
  std::string dir = end == 0 ? "." : path.substr(0, end - 1);
  std::string store;
  for (size_t k = conf.slots.size();; ++k) {
    store = path.substr(end) + ".d/slot" + std::to_string(k);
    if (!platformPathExists(dir + "/" + store)) break;
  }
  TokenConf token;
  token.model = o.get("model");
  token.label = o.get("label", "Soft token");
  if (o.has("serial")) {
    token.serial = o.get("serial");
  } else {
    unsigned char r[8];
    RAND_bytes(r, sizeof r);
    token.serial = toHex(r, sizeof r);
  }
  setPin(token, o.get("pin"));
  PinTries tries;
  if (!pinTriesOptions(o, tries)) return 1;
  if (!makeDirs(dir + "/" + store) || !writeTokenConf(dir + "/" + store, token) ||
      !writePinTries(dir + "/" + store, tries))
    return fail("cannot create the token store " + dir + "/" + store);

  SlotConf slot;
  slot.store = store;
  slot.present = !o.has("absent");
  conf.slots.push_back(slot);
  if (!writeModuleConf(path, conf)) return fail(cannotWrite(path));
  std::printf("%zu\n", conf.slots.size() - 1);
  return 0;
}

} // namespace softtoken
