#pragma once
// Adapters between the search service of the open vault and its consumers:
// the service's own unlocked-key cache, the file operations' index hooks and
// the lock and unlock operations' search port.

#include <filesystem>
#include <functional>
#include <memory>

#include "internal/app/vault/vault_change.h"
#include "internal/search/search.h"
#include "internal/vault/file_ops.h"
#include "internal/vaultcrypto/key_cache.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

namespace fs = std::filesystem;

class SearchKeyCache : public search::KeyCache {
 public:
  Result<std::string> decryptMessage(const fs::path& keyFile, std::string_view armored,
                                     std::string_view passphrase) override {
    return cache_.decryptMessage(keyFile, armored, passphrase);
  }
  Result<> entities(const fs::path& keyFile, std::string_view passphrase) override {
    TRY(cache_.entities(keyFile, passphrase));
    return {};
  }
  void clear() override { cache_.clear(); }

 private:
  vaultcrypto::UnlockedKeyCache cache_;  // the search service's own cache
};

class SearchIndexHooks : public vault::NoteIndexHooks {
 public:
  explicit SearchIndexHooks(std::shared_ptr<search::SearchService> svc) : svc_(std::move(svc)) {}
  Result<> IndexNote(const fs::path& path) override { return svc_->IndexNote(path.string()); }
  Result<> IndexPath(const fs::path& path) override { return svc_->IndexPath(path.string()); }
  Result<> RemoveSubtree(const fs::path& path) override { return svc_->RemoveSubtree(path.string()); }

 private:
  std::shared_ptr<search::SearchService> svc_;
};

// The change handler's index: every change is queued on the service; the
// walk after lost changes reports its end through walkDone.
class SearchChangeIndex : public ChangeIndex {
 public:
  SearchChangeIndex(std::shared_ptr<search::SearchService> svc, fs::path vault, std::function<void(Result<>)> walkDone)
      : svc_(std::move(svc)), vault_(std::move(vault)), walkDone_(std::move(walkDone)) {}
  void NoteWritten(const fs::path& note) override { svc_->QueueNote(note.string()); }
  void FolderAdded(const fs::path& folder) override { svc_->QueuePath(folder.string()); }
  void PathGone(const fs::path& path) override { svc_->QueueRemoval(path.string()); }
  void ChangesLost() override { svc_->QueueWalk(vault_.string(), walkDone_); }

 private:
  std::shared_ptr<search::SearchService> svc_;
  fs::path vault_;
  std::function<void(Result<>)> walkDone_;
};

// The lock and unlock operations' view of the service; `reindex` starts the
// whole-vault walk after an unlock.
vaultcrypto::SearchPort searchPortOf(const std::shared_ptr<search::SearchService>& svc, std::function<void()> reindex);

}  // namespace zz::app
