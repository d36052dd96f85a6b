#pragma once
// Proton Drive's own document files, which no office suite here opens.

#include <string_view>

namespace zz::interchange::proton {

// True for a path whose last segment ends in ".protondoc" or
// ".protonsheet", in any letter case; backslashes count as separators.
bool IsProtonNativePath(std::string_view path);

}  // namespace zz::interchange::proton
