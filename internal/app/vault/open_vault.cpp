// The open vault: its services, and opening a vault (SetVaultPath).
#include "internal/app/vault/open_vault.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/pool.h"
#include "base/userdirs.h"
#include "internal/app/vault/approval_dialogs.h"
#include "internal/app/vault/change_feed.h"
#include "internal/app/vault/crypto_adapters.h"
#include "internal/app/vault/search_adapters.h"
#include "internal/app/vault/vault_api.h"
#include "internal/app/vault/vault_change.h"
#include "internal/applog/applog.h"
#include "internal/automation/clock.h"
#include "internal/search/search.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/leftovers.h"
#include "internal/vault/watcher.h"

namespace zz::app {

namespace {

// The folder tests that come before any change: a folder that cannot be read
// or is not a folder fails the opening.
Result<> checkVaultFolder(const fs::path& dir) {
  struct stat sb;
  if (::stat(dir.c_str(), &sb) != 0) {
    return Error(fmt::format("stat {}: {}", dir.string(), std::strerror(errno))).Wrap("vault folder is not accessible");
  }
  if (!S_ISDIR(sb.st_mode)) return Error(fmt::format("vault path is not a folder: {}", dir.string()));
  return {};
}

struct OpenedSearch {
  std::shared_ptr<search::SearchService> svc;
  bool reused = false;
};

// The search service for the vault folder: the current one when it already
// serves that index, else a new one, opened.
Result<OpenedSearch> openVaultSearch(const std::shared_ptr<search::SearchService>& current, const fs::path& vault) {
  fs::path indexDir = vault::metaPath(vault, vault::kTextIndexDir);
  if (current && current->servesOpenIndex(indexDir)) {
    current->SetVaultDir(vault);
    return OpenedSearch{current, true};
  }
  search::SearchOptions opts;
  opts.keys = std::make_shared<SearchKeyCache>();
  auto svc = std::make_shared<search::SearchService>(indexDir, opts);
  svc->SetVaultDir(vault);
  if (auto r = svc->Open(); !r) {
    (void)svc->Close();
    return r.error().Wrap("failed to open the vault's search index");
  }
  return OpenedSearch{svc, false};
}

}  // namespace

Result<fs::path> defaultVaultDir() {
  fs::path home = TRY(base::HomeDir());
  struct stat sb;
  fs::path docs = home / "Documents";
  bool hasDocs = ::stat(docs.c_str(), &sb) == 0 || errno != ENOENT;
  return (hasDocs ? docs : home) / "zariva-notes";
}

// How long changed paths gather before the UI hears of them.
constexpr std::chrono::milliseconds kChangeFeedDelay{150};

// The Google sign-in's state as the integration switches read it, once the
// connect step has named the sign-in; not connected before.
class OpenVault::GoogleRelay final : public vault::GoogleConnection {
 public:
  void connect(vault::GoogleConnection* google) { google_.store(google); }
  bool Connected() override {
    auto* g = google_.load();
    return g && g->Connected();
  }

 private:
  std::atomic<vault::GoogleConnection*> google_{nullptr};
};

// The web-host approvals of the observer that keeps them, as the privacy
// settings list and revoke them; with none there is no host and revoking
// fails.
class OpenVault::HostApprovalsRelay final : public vault::DashboardHostApprovals {
 public:
  explicit HostApprovalsRelay(const std::vector<VaultObserver*>& observers) : observers_(observers) {}
  Result<std::map<std::string, std::vector<std::string>>> loadHostApprovals(const fs::path& vault) override {
    if (auto* a = target()) return a->loadHostApprovals(vault);
    return std::map<std::string, std::vector<std::string>>{};
  }
  Result<std::map<std::string, std::vector<std::string>>> loadLocalHostApprovals(const fs::path& vault) override {
    if (auto* a = target()) return a->loadLocalHostApprovals(vault);
    return std::map<std::string, std::vector<std::string>>{};
  }
  Result<> revokeHost(const fs::path& vault, const std::string& relativePath, const std::string& host) override {
    if (auto* a = target()) return a->revokeHost(vault, relativePath, host);
    return unavailable();
  }
  void clearRemoteDataCache() override {
    if (auto* a = target()) a->clearRemoteDataCache();
  }
  Result<std::string> NormalizeHostPort(std::string_view host) override {
    if (auto* a = target()) return a->NormalizeHostPort(host);
    return unavailable();
  }

 private:
  static Error unavailable() { return Error("dashboards is unavailable in this session"); }
  vault::DashboardHostApprovals* target() const {
    for (VaultObserver* o : observers_) {
      if (auto* a = o->hostApprovals()) return a;
    }
    return nullptr;
  }
  const std::vector<VaultObserver*>& observers_;
};

// The web clipper of the observer that runs one, as the integration switches
// start and stop it; with none there is nothing to do.
class OpenVault::WebClipperRelay final : public vault::WebClipperControl {
 public:
  explicit WebClipperRelay(const std::vector<VaultObserver*>& observers) : observers_(observers) {}
  void applyWebClipperState(const vault::WebClipperSettings& settings) override {
    for (VaultObserver* o : observers_) {
      if (auto* c = o->webClipper()) return c->applyWebClipperState(settings);
    }
  }

 private:
  const std::vector<VaultObserver*>& observers_;
};

OpenVault::OpenVault(Host& host)
    : host_(host),
      google_(std::make_unique<GoogleRelay>()),
      hostApprovals_(std::make_unique<HostApprovalsRelay>(observers_)),
      clipper_(std::make_unique<WebClipperRelay>(observers_)) {
  changes_ = std::make_shared<ChangeFeed>(automation::SystemTimers(), kChangeFeedDelay,
                                          [&host](std::vector<std::string> paths) {
                                            // Dropped by the host until start-up has returned.
                                            host.emit("vault-changed", paths);
                                          });
  noteCrypto_ = std::make_unique<NoteCryptoAdapter>();
  historyCrypto_ = std::make_unique<vault::FileServiceHistoryCrypto>(noteCrypto_.get());
  history_ = std::make_unique<vault::noteHistory>([this] { return files_ ? files_->VaultPath() : fs::path(); },
                                                  historyCrypto_.get());
  files_ = std::make_unique<vault::FileService>(
      vault::FileService::Ports{noteCrypto_.get(), history_.get(), vault::inotifyWatchStarter()});
  historyCrypto_->attach(files_.get());
  keyHolder_ = std::make_unique<FileKeyHolder>(*files_, *noteCrypto_);
  fileOps_ = std::make_unique<vault::FileOps>(
      *files_, vault::FileOps::Deps{[this] { return openStores(); },
                                    [this](const std::string& url) { return host_.openFileURL(url); }});

  approvalDialogs_ = std::make_unique<ApprovalDialogsAdapter>(host_);
  vaultApprovals_ = vault::newVaultApprovalStore(host_.configDir());
  vaultApproval_ =
      std::make_unique<vault::VaultApproval>(vaultApprovals_.get(), approvalDialogs_.get(), &defaultVaultDir);
  vaultApprovals_->setConfirm(
      [this](const fs::path& canonical) { return vaultApproval_->confirmVaultIfWindowReady(canonical); });
  integrations_ = std::make_unique<vault::IntegrationsService>(google_.get(), clipper_.get());
  vault::PermissionsDeps deps;
  deps.permissionsDir = host_.configDir();
  deps.currentVault = [this] { return files_->VaultPath(); };
  deps.approvals = vaultApprovals_.get();
  deps.integrations = integrations_.get();
  deps.dashboards = hostApprovals_.get();
  deps.runtimeReady = [this] { return host_.runtimeReady(); };
  deps.emit = [this](const std::string& name, const Json& payload) { host_.emit(name, payload); };
  permissions_ = std::make_unique<vault::PermissionsService>(std::move(deps));

  ports_.files = files_.get();
  ports_.fileOps = fileOps_.get();
  ports_.keys = keyHolder_.get();
  ports_.permissions = permissions_.get();
  ports_.integrations = integrations_.get();
  ports_.vaultPath = [this] { return currentVaultPath(); };
  ports_.search = [this] { return currentSearchSvc(); };
  ports_.noteCache = [this] { return currentNoteCache(); };
  ports_.renameTag = [this](const std::string& oldTag, const std::string& newTag) {
    return VaultApi(*this).RenameTag(oldTag, newTag);
  };
  ports_.addNoteTags = [this](const std::string& path, const std::vector<std::string>& tags) {
    return VaultApi(*this).AddNoteTags(path, tags);
  };
  ports_.keyBackup = [this] { return keyBackupPorts(); };
  ports_.observe = [this](VaultObserver* o) { observe(o); };
}

OpenVault::~OpenVault() = default;

void OpenVault::connect(vault::GoogleConnection* google) { google_->connect(google); }

std::shared_ptr<vault::EmbeddingHooks> OpenVault::noteRecords() {
  for (VaultObserver* o : observers_) {
    if (auto records = o->noteRecords()) return records;
  }
  return nullptr;
}

void OpenVault::notifyLocking() {
  for (VaultObserver* o : observers_) o->vaultLocking();
}

vaultcrypto::LockForgetters OpenVault::lockForgetters() {
  vaultcrypto::LockForgetters f;
  f.dashboardCache = [this] { notifyLocking(); };
  return f;
}

vault::OpenStores OpenVault::openStores() {
  auto svc = currentSearchSvc();
  vault::OpenStores s;
  if (svc) s.index = std::make_shared<SearchIndexHooks>(svc);
  s.embeddings = noteRecords();
  return s;
}

std::shared_ptr<search::SearchService> OpenVault::currentSearchSvc() {
  std::lock_guard lk(vaultMu_);
  return searchSvc_;
}

void OpenVault::indexVaultAsync(std::shared_ptr<search::SearchService> svc, const fs::path& vault,
                                std::string logMessage) {
  auto started = svc->IndexVaultAsync(vault.string(), walkReport(logMessage));
  if (!started && !started.error().Is(search::ErrServiceClosed)) {
    applog::Error(logMessage, "err", started.error().Message());
  }
}

std::function<void(Result<>)> OpenVault::walkReport(std::string logMessage) {
  return [this, logMessage = std::move(logMessage)](Result<> r) {
    if (!r) {
      if (r.error().Is(search::ErrServiceClosed)) return;  // a later switch or shut-down closed it
      applog::Error(logMessage, "err", r.error().Message());
      if (host_.runtimeReady()) host_.emit("index-error", r.error().Message());
      return;
    }
    for (VaultObserver* o : observers_) o->vaultWalked();
    if (host_.runtimeReady()) host_.emit("index-success");
  };
}

Result<> OpenVault::closeSearchIndex() {
  auto svc = currentSearchSvc();
  if (!svc) return {};
  return svc->Close();
}

std::optional<vaultcrypto::SearchPort> OpenVault::searchPort() {
  auto svc = searchSvc_;
  if (!svc) return std::nullopt;
  fs::path vault = currentVaultPath_;
  return searchPortOf(svc, [this, svc, vault] { indexVaultAsync(svc, vault, "failed to reindex vault after unlock"); });
}

std::optional<vaultcrypto::EmbeddingPort> OpenVault::embeddingPort() {
  for (VaultObserver* o : observers_) {
    if (auto port = o->lockEviction()) return port;
  }
  return std::nullopt;
}

vaultcrypto::KeyBackupPorts OpenVault::keyBackupPorts() {
  vaultcrypto::KeyBackupPorts p;
  p.files = keyHolder_.get();
  // The open vault's search service as UnlockVault sees it: a restore
  // unlocks it with the restored key, a passphrase change hands it the new
  // passphrase.
  p.search = [this] { return searchPort(); };
  p.unlocked = [this] { return !files_->activePassphrase().empty(); };
  p.vaultMu = &vaultMu_;
  p.keysMu = &keysMu_;
  p.lockPath = [this](const fs::path& path) { return files_->lockPath(path); };
  return p;
}

vaultcrypto::EncryptedTest OpenVault::encryptedForEviction() {
  vault::FileService& files = *files_;
  // A "gdoc://" record survives only while the open vault's cache holds
  // its Doc's text and that text is not encrypted.
  std::function<std::optional<std::string>(const std::string&)> cached;
  if (auto cache = currentNoteCache()) {
    cached = [cache](const std::string& path) { return cache->Content(path); };
  }
  return [&files, cached](const std::string& path) {
    if (path.rfind("gdoc://", 0) == 0) return vault::docPathEncryptedForEviction(cached, path);
    auto state = files.FileEncryptionState(path);
    return !state || *state;
  };
}

std::shared_ptr<notecache::NoteCache> OpenVault::currentNoteCache() {
  std::lock_guard lk(noteCacheMu_);
  return noteCache_;
}

fs::path OpenVault::currentVaultPath() {
  std::lock_guard lk(vaultMu_);
  return currentVaultPath_;
}

Result<> OpenVault::open(const std::string& path) {
  // Held for the whole opening, the approval dialog included, so openings,
  // set-up, unlock and lock never interleave.
  std::lock_guard lk(vaultMu_);
  fs::path canon = path.empty() ? fs::path() : vault::canonicalVaultPath(path);
  if (canon == currentVaultPath_) return {};

  struct stat sb;
  if (::stat(canon.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) TRY(vaultApproval_->requireApprovedVault(canon));
  TRY(checkVaultFolder(canon));
  OpenedSearch opened = TRY(openVaultSearch(searchSvc_, canon));

  // From here on the opening completes; later failures are only logged.
  currentVaultPath_ = canon;
  // A vault is locked whenever it is opened, also one unlocked before the
  // user switched away from it.
  files_->ClearPassphrase();
  if (auto prev = searchSvc_) {
    prev->ClearPassphrase();
    if (opened.reused) {
      if (auto r = prev->DiscardEncrypted(); !r) {
        applog::Error(
            "failed to close the discarded encrypted-note search index on vault switch; it is no "
            "longer searchable",
            "err", r.error().Message());
      }
    } else {
      (void)prev->Close();
    }
  }
  files_->SetVaultPath(canon);
  {
    // The new vault's cache before the embeddings are loaded, so that their
    // Docs are tested against it.
    auto cache = std::make_shared<notecache::NoteCache>(vault::metaPath(canon, "docscache.json"));
    if (auto r = cache->Load(); !r) applog::Error("failed to load Google Docs note cache", "err", r.error().Message());
    std::lock_guard cl(noteCacheMu_);
    noteCache_ = std::move(cache);
  }
  // What was derived from the previous vault (remote answers, host
  // approvals, pending tag renames) belongs to it; then the observers load
  // the new vault's stores (the embeddings, the durable reminders).
  notifyLocking();
  const vaultcrypto::EncryptedTest encrypted = encryptedForEviction();
  for (VaultObserver* o : observers_) o->vaultOpened(canon, encrypted);
  {
    // A passphrase change cut short by a crash leaves the key wrapped by the
    // old passphrase beside the new one; it goes before anything reads keys.
    std::lock_guard keys(keysMu_);
    if (auto r = vaultcrypto::resolveInterruptedPassphraseChange(canon); !r) {
      applog::Error("failed to settle an interrupted passphrase change", "err", r.error().Message());
    }
  }
  // Leftovers of interrupted writes are swept in the background: the sweep
  // visits every folder of the vault, and listings skip temporary names
  // meanwhile.
  auto sweep = [canon] {
    if (int n = vault::removeStaleTempFiles(canon); n > 0) {
      applog::Info("removed temporary files left by interrupted writes", "count", n);
    }
  };
  try {
    base::spawn(sweep);
  } catch (const std::exception&) {
    sweep();
  }
  std::shared_ptr<search::SearchService> svc = opened.svc;
  searchSvc_ = svc;
  // Encrypted notes leave the index first, in the background with the
  // walk; searches wait for it.
  auto started = svc->EvictEncryptedThenIndexAsync(
      canon.string(), encryptedForEviction(),
      [](Result<> r) {
        if (!r && !r.error().Is(search::ErrServiceClosed) && !r.error().Is(search::ErrNotOpen)) {
          applog::Error("failed to evict encrypted notes from the search index on vault open", "err",
                        r.error().Message());
        }
      },
      walkReport("failed to index vault"));
  if (!started && !started.error().Is(search::ErrServiceClosed)) {
    applog::Error("failed to index vault", "err", started.error().Message());
  }
  files_->SetOnChange(vaultChangeHandler(
      {std::make_shared<SearchChangeIndex>(svc, canon, walkReport("failed to index vault")), noteRecords(),
       [this](const fs::path& note) {
         for (VaultObserver* o : observers_) o->noteWritten(note);
       },
       [feed = changes_, canon](const fs::path& path) { feed->add(canon, path); }},
      canon));
  return {};
}

}  // namespace zz::app
