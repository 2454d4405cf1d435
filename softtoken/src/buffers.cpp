// Buffers that pkcs7Sign and createCSR hand to the caller, and freeBuffer, which takes them back.
#include "extensions.h"
#include "module.h"

#include <cstdlib>
#include <set>

namespace softtoken {

namespace {

// Only buffers of our own are freed: anything else is refused instead of corrupting the heap.
std::set<unsigned char*>& outstanding() {
  return immortal<std::set<unsigned char*>>();  // empty again once every buffer is freed
}

} // namespace

unsigned char* handOut(size_t len) {
  auto* p = static_cast<unsigned char*>(std::malloc(len ? len : 1));
  if (p) outstanding().insert(p);
  return p;
}

bool takeBack(unsigned char* buffer) {
  if (!outstanding().erase(buffer)) return false;
  std::free(buffer);
  return true;
}

CK_RV freeBuffer(CK_BYTE_PTR buffer) {
  SOFTTOKEN_ENTER("freeBuffer");
  if (!buffer) return CKR_OK;
  return takeBack(buffer) ? CKR_OK : CKR_ARGUMENTS_BAD;
}

} // namespace softtoken
