// The generation stamp of a store: every change of its objects writes a new random value, so
// that each process sees the changes of the others by reading one small file per call, and
// reads the objects again only when the stamp changed.
#include "store.h"

#include "platform/platform.h"

namespace softtoken {

namespace {

std::string stampPath(const std::string& store) { return objectsDir(store) + "/.generation"; }

} // namespace

std::string storeGeneration(const std::string& store) {
  Bytes data;
  if (platformFileReadRegular(stampPath(store).c_str(), 64, &data) != 0) return "";
  return std::string(data.begin(), data.end());
}

void storeChanged(const std::string& store) {
  const std::string stamp = randomHex(16);
  writeFileAtomic(stampPath(store), Bytes(stamp.begin(), stamp.end()));
}

} // namespace softtoken
