#include "internal/version/version.h"

#ifndef ZZ_VERSION_STRING
#define ZZ_VERSION_STRING ""
#endif

namespace zz::version {
std::string Get() {
  std::string v = ZZ_VERSION_STRING;
  return v.empty() ? "dev" : v;
}
}  // namespace zz::version
