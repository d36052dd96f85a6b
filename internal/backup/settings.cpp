/*
 * Turns a vault's backup settings into JSON and back. Saving makes the folder, converts the
 * settings through to_json and replaces the file; loading reads it and checks each field's type
 * before accepting anything. Both take the file's place from backupSyncConfigPath.
 */
#include "internal/backup/settings.h"

#include "base/fs.h"

namespace zz::backup {

void to_json(Json& j, const BackupSyncConfig& c) {
  j = Json::object();
  j["enabled"] = c.Enabled;
  j["remoteName"] = c.RemoteName;
  // An empty list is left out; loading treats a missing or null "folders" as empty, so the meaning
  // survives.
  if (!c.Folders.empty()) j["folders"] = c.Folders;
}

fs::path backupSyncConfigPath(const fs::path& vault) { return vault / ".zedizedu" / "backup-sync.json"; }

BackupSyncConfig loadBackupSyncConfig(const fs::path& vault) {
  BackupSyncConfig config;
  auto text = base::readWholeFile(backupSyncConfigPath(vault), 1 << 20);
  if (!text) return config;
  auto parsed = ParseJson(*text);
  if (!parsed || !parsed->is_object()) return config;
  const Json& j = *parsed;
  // Filled separately from config so that one wrong type discards everything: {"enabled": true,
  // "remoteName": 5} returns the defaults, not a half-read result with Enabled set.
  BackupSyncConfig read;
  auto enabled = j.find("enabled");
  auto remote = j.find("remoteName");
  auto folders = j.find("folders");
  if (enabled != j.end()) {
    if (!enabled->is_boolean()) return config;
    read.Enabled = enabled->get<bool>();
  }
  if (remote != j.end()) {
    if (!remote->is_string()) return config;
    read.RemoteName = remote->get<std::string>();
  }
  if (folders != j.end() && !folders->is_null()) {
    if (!folders->is_array()) return config;
    for (const auto& f : *folders) {
      if (!f.is_string()) return config;
      read.Folders.push_back(f.get<std::string>());
    }
  }
  return read;
}

Result<> saveBackupSyncConfig(const fs::path& vault, const BackupSyncConfig& config) {
  const fs::path dir = vault / ".zedizedu";
  if (auto made = base::mkdirAll(dir, 0755); !made) return made.error().Wrap("failed to create " + dir.string());
  Json j = config;
  return base::atomicWriteFile(backupSyncConfigPath(vault), base::DumpJson(j), 0644);
}

}  // namespace zz::backup
