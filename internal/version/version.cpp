/*
 * Copies ZZ_VERSION_STRING into a new string on each call, replacing an empty one.
 */
#include "internal/version/version.h"

#include "version_string.h"

namespace zz::version {
std::string Get() {
  std::string v = ZZ_VERSION_STRING;
  return v.empty() ? "dev" : v;
}
}  // namespace zz::version
