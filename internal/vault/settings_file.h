#pragma once
// Reading the small JSON settings files of the configuration folder.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zz::vault {

// Settings files are small; a larger one is refused rather than read.
inline constexpr std::size_t kSettingsReadCap = std::size_t{1} << 20;

// The whole file; nullopt when it does not exist; an error for any other
// failure (a folder in its place, no permission, a read error, a pipe or a
// device, more than kSettingsReadCap bytes). Never blocks.
Result<std::optional<std::string>> readSettingsFile(const std::filesystem::path& file);

}  // namespace zz::vault
