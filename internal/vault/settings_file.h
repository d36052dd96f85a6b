#pragma once
// Reading the small JSON settings files of the configuration folder.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zz::vault {

// The whole file; nullopt when it does not exist; an error for any other
// failure (a folder in its place, no permission, a read error).
Result<std::optional<std::string>> readSettingsFile(const std::filesystem::path& file);

}  // namespace zz::vault
