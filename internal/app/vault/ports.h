#pragma once
// VaultPorts: what the vault family offers the application's other
// families, handed to their constructors by features.cpp. Every pointer is
// set and lives as long as the application; every function may be called
// from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/app/vault/events.h"
#include "internal/notecache/notecache.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"
#include "internal/vault/tags.h"
#include "internal/vaultcrypto/backup.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::search {
class SearchService;
}

namespace zz::app {

namespace fs = std::filesystem;

struct VaultPorts {
  // The one file service of the process and the guarded operations over it.
  vault::FileService* files = nullptr;
  vault::FileOps* fileOps = nullptr;
  // The file service as the vault key operations see it.
  vaultcrypto::KeyHolder* keys = nullptr;
  // The permission and privacy settings and the integration switches.
  vault::PermissionsService* permissions = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  // The canonical path of the open vault (empty before the first opening);
  // waits for an opening in progress.
  std::function<fs::path()> vaultPath;
  // The open vault's search service, or null before the first opening;
  // never waits for indexing.
  std::function<std::shared_ptr<search::SearchService>()> search;
  // The open vault's Google Docs note cache; null before the first opening.
  std::function<std::shared_ptr<notecache::NoteCache>()> noteCache;
  // The vault's tag operations as the settings' tag view runs them: a tag
  // renamed (or merged) in every note, tags added to one note.
  std::function<Result<vault::TagOpResult>(const std::string& oldTag, const std::string& newTag)> renameTag;
  std::function<Result<std::vector<std::string>>(const std::string& path, const std::vector<std::string>& tags)>
      addNoteTags;
  // What key backup, restore and the passphrase change reach of the vault.
  std::function<vaultcrypto::KeyBackupPorts()> keyBackup;
  // Adds an observer of the vault's events, for as long as the
  // application lives; before start-up.
  std::function<void(VaultObserver*)> observe;
};

}  // namespace zz::app
