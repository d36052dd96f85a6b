#pragma once
// A vault's own backup settings, kept in its .zedizedu folder.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::backup {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrBackupNotEnabled{"automatic backup is not enabled, or no remote is selected"};
inline constexpr Sentinel ErrBackupInProgress{"an automatic backup is already in progress"};

struct BackupSyncConfig {
  bool Enabled = false;
  std::string RemoteName;
  std::vector<std::string> Folders;  // empty: the whole vault
};

void to_json(Json& j, const BackupSyncConfig& c);

fs::path backupSyncConfigPath(const fs::path& vault);
// A missing, unreadable or malformed file reads as the defaults.
BackupSyncConfig loadBackupSyncConfig(const fs::path& vault);
// Replaces the file whole: a reader or a crash sees the old or the new one.
Result<> saveBackupSyncConfig(const fs::path& vault, const BackupSyncConfig& config);

}  // namespace zz::backup
