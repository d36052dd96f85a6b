#pragma once
// OpenVault: the state of the vault the application has open, and what
// serves it. The file service with its history and note crypto, the guarded
// file operations, the key holder, the open vault's search service, the
// vault approvals with their dialogs, the permission and privacy settings
// and the integration switches, and the two locks that order vault-wide work.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "internal/app/host/host.h"
#include "internal/notecache/notecache.h"
#include "internal/vault/approvals.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault/history.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"
#include "internal/vaultcrypto/backup.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::search {
class SearchService;
}

namespace zz::app {

namespace fs = std::filesystem;

class NoteCryptoAdapter;
class ApprovalDialogsAdapter;
class ChangeFeed;

// The open vault's embedding store as opening, locking and indexing the
// vault reach it (the embeddings family provides it).
class VaultEmbeddings {
 public:
  virtual ~VaultEmbeddings() = default;
  // Another vault opened (the caller holds vaultMu): the previous store is
  // written, the new vault's store loaded and its encrypted notes' records
  // evicted with `encrypted`.
  virtual void vaultOpened(const fs::path& vault, vaultcrypto::EncryptedTest encrypted) = 0;
  // The store open now as the file operations and the change handler prune
  // it; null while no vault is open.
  virtual std::shared_ptr<vault::EmbeddingHooks> hooks() = 0;
  // What a lock evicts; each step writes the store before it returns.
  virtual vaultcrypto::EmbeddingPort lockPort() = 0;
  // A whole-vault index walk succeeded: records of notes gone from the disk
  // leave the store.
  virtual void vaultWalked() = 0;
};

// `zariva-notes` in the home folder's `Documents` when that exists (any
// answer but "does not exist" counts), else in the home folder. Not created.
Result<fs::path> defaultVaultDir();

class OpenVault {
 public:
  // What the vault's services reach of other subsystems; null: Google is
  // not connected, there is no web clipper, no dashboard host is approved.
  // `forget` runs whole on every lock and on every opening of another vault.
  struct Peers {
    vault::GoogleConnection* google = nullptr;
    vault::WebClipperControl* clipper = nullptr;
    vault::DashboardHostApprovals* dashboards = nullptr;
    vaultcrypto::LockForgetters forget;
  };

  OpenVault(Host& host, Peers peers);
  ~OpenVault();
  OpenVault(const OpenVault&) = delete;
  OpenVault& operator=(const OpenVault&) = delete;

  // Opens the folder as the vault: approved (the default vault folder is),
  // canonical, locked, watched, with the change handler over the open stores.
  // The same folder again changes nothing; a failure leaves the open vault as
  // it was.
  Result<> open(const std::string& path);
  // The canonical path of the open vault; empty before the first opening.
  fs::path currentVaultPath();
  // The open vault's Google Docs note cache (its .zedizedu/docscache.json,
  // loaded as the vault opened); null before the first opening.
  std::shared_ptr<notecache::NoteCache> currentNoteCache();

  // Offered every note the change handler hands to the index (the
  // auto-maintenance queue); set once, before start-up.
  void onNoteWritten(std::function<void(const fs::path&)> fn) { noteWritten_ = std::move(fn); }
  // The embedding store's keeper; set once, before start-up.
  void useEmbeddings(VaultEmbeddings* embeddings) { embeddings_ = embeddings; }
  // Told the canonical path of every vault that opens, last in the opening
  // and with vaultMu held (the durable reminders); set once, before start-up.
  void onOpened(std::function<void(const fs::path&)> fn) { opened_ = std::move(fn); }

  // The one file service of the process and the guarded operations over it.
  vault::FileService& files() { return *files_; }
  vault::FileOps& fileOps() { return *fileOps_; }
  // The file service as the vault key operations see it.
  vaultcrypto::KeyHolder& keyHolder() { return *keyHolder_; }

  // The open-vault lock: held for a whole opening, set-up, unlock, lock, key
  // backup, restore and passphrase change. First in the lock order.
  std::mutex& vaultMu() { return vaultMu_; }
  // The key-files lock: serialises writers of the files in .keys inside this
  // process. After vaultMu, before the file service's per-path locks.
  std::mutex& keysMu() { return keysMu_; }

  // The search service of the open vault, or null before the first opening;
  // takes vaultMu briefly and never waits for indexing.
  std::shared_ptr<search::SearchService> currentSearchSvc();
  // The search index and embedding store of the open vault; empty while
  // those services are not built.
  vault::OpenStores openStores();
  // The open vault's search service as the key operations see it (also the
  // key backup's); the caller holds vaultMu.
  std::optional<vaultcrypto::SearchPort> searchPort();
  // The embedding store as a lock evicts from it; none without a keeper.
  std::optional<vaultcrypto::EmbeddingPort> embeddingPort();
  // What key backup, restore and the passphrase change reach of the open
  // vault.
  vaultcrypto::KeyBackupPorts keyBackupPorts();
  // Whether an index or embedding record of this path (a file path or a
  // "gdoc://" path) holds decrypted content that must go when the vault
  // locks or another vault opens.
  vaultcrypto::EncryptedTest encryptedForEviction();

  // The approved vault folders, the approval rule with its dialogs, the
  // permission and privacy settings and the integration switches.
  vault::vaultApprovalStore& vaultApprovals() { return *vaultApprovals_; }
  vault::VaultApproval& vaultApproval() { return *vaultApproval_; }
  vault::PermissionsService& permissions() { return *permissions_; }
  vault::IntegrationsService& integrations() { return *integrations_; }
  // The process-wide caches of vault-derived data that a lock forgets.
  const vaultcrypto::LockForgetters& lockForgetters() const { return forget_; }

  // Closes the open vault's search service; nothing when none was opened.
  Result<> closeSearchIndex();

 private:
  // Indexes the whole vault in the background; the walk's end is logged on
  // failure with logMessage and told to the UI as "index-success" or
  // "index-error" (nothing when the service was closed meanwhile).
  void indexVaultAsync(std::shared_ptr<search::SearchService> svc, const fs::path& vault, std::string logMessage);
  std::function<void(Result<>)> walkReport(std::string logMessage);

  Host& host_;
  vaultcrypto::LockForgetters forget_;
  std::mutex vaultMu_;  // see vaultMu()
  std::mutex keysMu_;   // see keysMu()
  // Guarded by vaultMu_, replaced only by open().
  std::shared_ptr<search::SearchService> searchSvc_;
  fs::path currentVaultPath_;
  // Guards noteCache_, which open() replaces. A leaf lock of its own, so
  // that readers never wait for an opening (which holds vaultMu_ through
  // its dialogs).
  std::mutex noteCacheMu_;
  std::shared_ptr<notecache::NoteCache> noteCache_;
  std::function<void(const fs::path&)> noteWritten_;
  std::function<void(const fs::path&)> opened_;
  VaultEmbeddings* embeddings_ = nullptr;
  // Sends "vault-changed" with the paths the change handler saw.
  std::shared_ptr<ChangeFeed> changes_;

  std::unique_ptr<NoteCryptoAdapter> noteCrypto_;
  // The note history outlives the file service that calls it.
  std::unique_ptr<vault::FileServiceHistoryCrypto> historyCrypto_;
  std::unique_ptr<vault::noteHistory> history_;
  std::unique_ptr<vault::FileService> files_;
  std::unique_ptr<vaultcrypto::KeyHolder> keyHolder_;
  std::unique_ptr<vault::FileOps> fileOps_;
  std::unique_ptr<ApprovalDialogsAdapter> approvalDialogs_;
  std::unique_ptr<vault::vaultApprovalStore> vaultApprovals_;
  std::unique_ptr<vault::VaultApproval> vaultApproval_;
  std::unique_ptr<vault::IntegrationsService> integrations_;
  std::unique_ptr<vault::PermissionsService> permissions_;
};

}  // namespace zz::app
