/*
 * Turns a missing settings file into an empty optional, so callers can tell it from a failed read,
 * which stays an error.
 */
#include "internal/vault/settings_file.h"

#include "base/fs.h"

namespace zz::vault {

Result<std::optional<std::string>> readSettingsFile(const std::filesystem::path& file) {
  auto text = base::readWholeFile(file);
  if (!text) {
    if (base::isNotExist(text.error())) return std::optional<std::string>();
    return text.error();
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace zz::vault
