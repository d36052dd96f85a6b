#pragma once
// How a value goes inside a quoted term of a Drive query ('...'): both the
// Docs and the Drive clients build their queries through this one function.

#include <string>
#include <string_view>

namespace zz::googlehttp {

// Every backslash doubled first, then every single quote preceded by a
// backslash.
std::string escapeDriveQueryValue(std::string_view value);

}  // namespace zz::googlehttp
