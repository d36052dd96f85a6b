#pragma once
// The backup's folder scope: the folders a user may choose, the cleaning of
// a chosen list, the vault paths never backed up, and the rclone filter
// arguments of a scope.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::backup {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrBackupFolderMissing{
    "a folder chosen for backup is missing from the vault, so nothing was uploaded: choose your backup folders "
    "again, or restore the folder"};

inline constexpr std::size_t kMaxBackupFolders = 100;

// The top-level folders of the vault that may be chosen, sorted by bytes.
Result<std::vector<std::string>> listBackupFolders(const fs::path& vault);
// A chosen list as a scope: cleaned, distinct, sorted, none inside another.
Result<std::vector<std::string>> cleanBackupFolders(const fs::path& vault, const std::vector<std::string>& names);
Result<std::string> cleanBackupFolder(const fs::path& vault, std::string_view name);
// One segment of a chosen name; `whole` names it in the messages.
Result<> checkBackupSegment(std::string_view segment, std::string_view whole);

// rclone's glob characters escaped with a backslash.
std::string escapeRcloneGlob(std::string_view text);
// The vault paths never backed up, as filter patterns anchored at the top.
std::vector<std::string> excludedBackupPaths();
// The filter arguments of a scope; an empty scope is the whole vault.
std::vector<std::string> filterArgs(const std::vector<std::string>& scope);

}  // namespace zz::backup
