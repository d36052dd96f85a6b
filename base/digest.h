#pragma once

#include <string>
#include <string_view>

namespace zz::base {

// The SHA-256 digest of `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace zz::base
