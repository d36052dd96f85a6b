#pragma once
// Text split at one character, every piece kept (empty ones too).
#include <string_view>
#include <vector>

namespace zz::backup {

inline std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

}  // namespace zz::backup
