/*
 * Tells from the name alone whether a path is a Proton document.
 */
#include "internal/interchange/proton/proton.h"

#include <string>

#include "base/text.h"

namespace zz::interchange::proton {

bool IsProtonNativePath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const auto slash = p.rfind('/');
  // Folders are cut off first, so that the dot in "a.protondoc/inner" isn't taken for the file's
  // extension.
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = base::AsciiLower(name.substr(dot));
  return ext == ".protondoc" || ext == ".protonsheet";
}

}  // namespace zz::interchange::proton
