/*
 * Zeros secrets with explicit_bzero; the string overload then also empties the text.
 */
#include "common/wipe.h"

#include <string.h>

namespace vorn {

void wipe(void* p, std::size_t n) {
  if (n != 0) ::explicit_bzero(p, n);
}

void wipe(std::string& s) {
  wipe(s.data(), s.size());
  s.clear();
}

}  // namespace vorn
