// Fault injection for tests: SOFTTOKEN_FAULTS="FUNC=RV,FUNC@N=RV,FUNC#N=RV". FUNC=RV fails every
// call of FUNC with RV; FUNC@N=RV lets the calls before the N-th succeed and fails the N-th and
// later; FUNC#N=RV fails the N-th call only.
#include "module.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace softtoken {

namespace {

struct Rule {
  unsigned long from; // first failing call, counting from 1
  CK_RV rv;
  bool only; // only that call fails, the later ones succeed
};

struct Faults {
  std::string spec; // the variable's text the rules were read from
  std::map<std::string, Rule> rules;
  std::map<std::string, unsigned long> calls;
};

void parse(Faults& f, const std::string& spec) {
  f.spec = spec;
  f.rules.clear();
  f.calls.clear();
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t comma = spec.find(',', pos);
    std::string item = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? spec.size() + 1 : comma + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = item.substr(0, eq);
    Rule rule{1, std::strtoul(item.c_str() + eq + 1, nullptr, 0), false};
    size_t at = name.find_first_of("@#");
    if (at != std::string::npos) {
      rule.only = name[at] == '#';
      rule.from = std::strtoul(name.c_str() + at + 1, nullptr, 10);
      name.resize(at);
      if (rule.from == 0) rule.from = 1;
    }
    f.rules[name] = rule;
  }
}

// Emptied, never destroyed, when the module is unloaded or the process exits: unloading leaks
// nothing, and a call after that still finds a valid (empty) set of rules.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    Faults empty;  // swapped, not assigned: a string assigned a short text keeps its heap buffer
    std::swap(immortal<Faults>(), empty);
  }
} releaseAtUnload;

} // namespace

CK_RV injectedFault(const char* function) {
  Faults& faults = immortal<Faults>();
  const char* env = std::getenv("SOFTTOKEN_FAULTS");
  std::string spec = env ? env : "";
  // A changed variable starts the counts afresh, so one process can run several cases.
  if (spec != faults.spec) parse(faults, spec);
  if (faults.rules.empty()) return CKR_OK;
  auto it = faults.rules.find(function);
  if (it == faults.rules.end()) return CKR_OK;
  unsigned long call = ++faults.calls[function];
  const Rule& rule = it->second;
  bool fails = rule.only ? call == rule.from : call >= rule.from;
  return fails ? rule.rv : CKR_OK;
}

} // namespace softtoken
