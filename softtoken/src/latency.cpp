// A real token's latency for benchmarks: SOFTTOKEN_LATENCY="call=2ms,login=300ms,sign=150ms,byte=2us"
// delays every call, each login, each signature and each byte moved in or out of the module.
// Units are ns, us, ms and s. The delays are taken while the module's lock is held, since a
// token answers one call at a time.
#include "module.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace softtoken {

namespace {

struct Latency {
  std::string spec; // the variable's text the delays were read from
  std::chrono::nanoseconds delays[4] = {};
};

bool parseDuration(const std::string& text, std::chrono::nanoseconds& out) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(value >= 0) || value > 1e6) return false;
  std::string unit(end);
  double scale = unit == "ns" ? 1 : unit == "us" ? 1e3 : unit == "ms" ? 1e6 : unit == "s" ? 1e9 : -1;
  if (scale < 0) return false;
  out = std::chrono::nanoseconds(static_cast<long long>(value * scale));
  return true;
}

// Reads the delays; a text that cannot be read leaves every delay at zero, with one line on stderr.
void parse(Latency& l, const std::string& spec) {
  static const char* const NAMES[] = {"call", "login", "sign", "byte"};
  l = Latency();
  l.spec = spec;
  size_t pos = 0;
  while (pos < spec.size()) {
    size_t comma = spec.find(',', pos);
    std::string item = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? spec.size() : comma + 1;
    size_t eq = item.find('=');
    int which = -1;
    for (int i = 0; i < 4 && eq != std::string::npos; ++i)
      if (item.compare(0, eq, NAMES[i]) == 0) which = i;
    if (which < 0 || !parseDuration(item.substr(eq + 1), l.delays[which])) {
      std::fprintf(stderr, "softtoken: SOFTTOKEN_LATENCY: cannot read \"%s\"; no delays\n", item.c_str());
      std::fill(std::begin(l.delays), std::end(l.delays), std::chrono::nanoseconds(0));
      return;
    }
  }
}

std::chrono::nanoseconds delayOf(Delay what) {
  Latency& latency = immortal<Latency>();
  const char* env = std::getenv("SOFTTOKEN_LATENCY");
  std::string spec = env ? env : "";
  if (spec != latency.spec) parse(latency, spec);
  return latency.delays[static_cast<int>(what)];
}

// Emptied, never destroyed, when the module is unloaded or the process exits (as the faults).
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    Latency empty;  // swapped, not assigned (as the faults)
    std::swap(immortal<Latency>(), empty);
  }
} releaseAtUnload;

} // namespace

void tokenDelay(Delay what, size_t times) {
  std::chrono::nanoseconds d = delayOf(what);
  if (d.count() && times) std::this_thread::sleep_for(d * static_cast<long long>(times));
}

} // namespace softtoken
