// softtoken-util: creates and fills the soft token's stores.
#include "util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace softtoken;

namespace {

// Printed on standard output for -h or --help, and on standard error when the command is missing
// or unknown.
const char USAGE[] =
    "usage:\n"
    "  softtoken-util init --conf FILE --model TEXT --pin PIN [--label TEXT] [--serial TEXT] [--absent]\n"
    "                      [--pin-tries N] [--so-pin PIN]\n"
    "  softtoken-util import --conf FILE --slot N --pin PIN --id ID [--label TEXT]\n"
    "                        (--cert FILE | --key FILE | --data FILE)\n"
    "  softtoken-util list --conf FILE [--slot N]\n"
    "  softtoken-util set --conf FILE [--slot N [--present yes|no] [--model TEXT] [--label TEXT]\n"
    "                     [--serial TEXT]] [--manufacturer TEXT] [--description TEXT]\n"
    "                     [--cryptoki-version M.m] [--library-version M.m]\n"
    "  softtoken-util unblock --conf FILE --slot N --so-pin PIN\n"
    "An ID \"hex:\" followed by hexadecimal digits stands for those bytes.\n";

// Options that stand alone; every other option takes a value.
bool isFlag(const std::string& name) { return name == "absent"; }

} // namespace

int main(int argc, char** argv) {
  // No command at all exits with 2, and a help request exits with 0.
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
    std::fputs(USAGE, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  Options o;
  // argv[1] is the command, so options start at argv[2].
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // An option must be "--" and at least one more character, so "--" alone or a bare word ends
    // the run with status 1.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return fail("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    if (isFlag(name)) {
      // The empty value still lets has() find the flag.
      o.values[name] = "";
      continue;
    }
    if (i + 1 >= argc) return fail("option --" + name + " needs a value");
    // The next argument is taken as the value even if it starts with "--": "--pin --label" stores
    // "--label" as the PIN. A repeated option keeps its last value.
    o.values[name] = argv[++i];
  }
  std::string command = argv[1];
  // Options are parsed before the command is checked, so an option error exits with 1 even when
  // the command is unknown.
  if (command == "init") return commandInit(o);
  if (command == "import") return commandImport(o);
  if (command == "list") return commandList(o);
  if (command == "set") return commandSet(o);
  if (command == "unblock") return commandUnblock(o);
  std::fputs(USAGE, stderr);
  return 2;
}
