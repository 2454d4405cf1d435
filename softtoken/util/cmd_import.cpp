// import: puts a certificate, a key pair or a data object onto a token.
#include "util.h"

namespace softtoken {

int commandImport(const Options&) { return fail("import is not available yet"); }

} // namespace softtoken
