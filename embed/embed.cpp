/*
 * Finds an embedded UI file by its exact path, with a binary search over the sorted table.
 */
#include "embed/embed.h"

#include <algorithm>

namespace zz::embed {

const File* FindUIFile(std::string_view path) {
  const std::span<const File> files = UIFiles();
  const auto it = std::ranges::lower_bound(files, path, {}, &File::path);
  if (it == files.end() || it->path != path) {
    return nullptr;
  }
  return &*it;
}

}  // namespace zz::embed
