// Call statistics for tests and benchmarks: with SOFTTOKEN_STATS=FILE every call is counted by
// name, and C_Finalize appends one line per function called, "NAME COUNT", to FILE. Counts a
// process leaves behind without C_Finalize are appended when it exits or unloads the module.
#include "module.h"

#include "common/file_owner.h"

#include <cstdio>
#include <cstdlib>

namespace softtoken {

namespace {

using Counts = std::map<std::string, unsigned long>;

void appendCounts(Counts& calls) {
  const char* path = std::getenv("SOFTTOKEN_STATS");
  if (calls.empty() || !path || !*path) return;
  FilePtr file(std::fopen(path, "a"));
  if (!file) {
    std::fprintf(stderr, "softtoken: cannot append the call counts to %s\n", path);
    return;
  }
  for (const auto& [name, n] : calls) std::fprintf(file.get(), "%s %lu\n", name.c_str(), n);
  calls.clear();
}

// Immortal: the module may be called after the statics of the process are gone. Appending
// empties them.
Counts& counts() { return immortal<Counts>(); }

// What is left is appended when the process exits or unloads the module.
struct AppendAtExit {
  ~AppendAtExit() { appendCounts(counts()); }
} appendAtExit;

} // namespace

void countCall(const char* function) {
  const char* file = std::getenv("SOFTTOKEN_STATS");
  if (file && *file) ++counts()[function];
}

void writeCallCounts() { appendCounts(counts()); }

} // namespace softtoken
