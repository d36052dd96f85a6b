#pragma once
#include <string>

#include "base/error.h"

namespace zz::randhex {
// n bytes from the secure random source as 2n lowercase hex digits.
Result<std::string> Generate(std::size_t n);
// A random version-4 UUID in its canonical form: 36 characters, lowercase
// hex in groups of 8, 4, 4, 4 and 12 joined by "-".
Result<std::string> UUIDv4();
}  // namespace zz::randhex
