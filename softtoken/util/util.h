// softtoken-util: commands and their shared helpers.
#pragma once
#include "store.h"

#include <map>
#include <string>

namespace softtoken {

// Options of one command: "--name value" pairs, and flags ("--name" alone) with an empty value.
struct Options {
  std::map<std::string, std::string> values;
  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// Each command returns the process exit status; errors are printed to standard error.
int commandInit(const Options& o);
int commandImport(const Options& o);
int commandList(const Options& o);
int commandSet(const Options& o);
int commandUnblock(const Options& o);

int fail(const std::string& message);
// Why a file of the tool's own could not be written: something that is not a regular file
// stands in its place, or the write failed.
std::string cannotWrite(const std::string& path);
// The token texts among the options fit the blank-padded fields of CK_TOKEN_INFO.
bool checkTokenTexts(const Options& o);
// The counter of --pin-tries N (1 to 255, default 10) and the SO PIN of --so-pin, when given.
struct PinTries;
bool pinTriesOptions(const Options& o, PinTries& tries);
// Reads the configuration and the slot named by --slot; false (message printed) when either fails.
bool loadSlot(const Options& o, ModuleConf& conf, size_t& slot);
// The store directory of the slot named by --slot (loadSlot's messages when there is none).
bool loadSlotStore(const Options& o, std::string& store);
// A CKA_ID as shown to people: as it is when printable, else "hex:" and its bytes.
std::string idDisplay(const Bytes& id);

} // namespace softtoken
