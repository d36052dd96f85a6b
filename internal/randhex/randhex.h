#pragma once
#include <string>

#include "base/error.h"

namespace zz::randhex {
// n bytes from the secure random source as 2n lowercase hex digits.
Result<std::string> Generate(std::size_t n);
}  // namespace zz::randhex
