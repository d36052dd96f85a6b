#pragma once
#include <string>

namespace zz::version {
// The version fixed at build time (for example "v0.1.0-alpha.10"), or "dev"
// when the build set none.
std::string Get();
}  // namespace zz::version
