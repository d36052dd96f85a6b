#pragma once
#include <string>

namespace zz::version {
// The version fixed at build time (for example "v0.1.0-alpha.10", or
// "v0.1.0+g29e5570" when built from a clone without a release tag); "dev"
// only when a build left it empty.
std::string Get();
}  // namespace zz::version
