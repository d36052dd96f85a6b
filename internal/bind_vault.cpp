#include "internal/bind_vault.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/userdirs.h"
#include "internal/adapter_crypto.h"
#include "internal/adapter_search.h"
#include "internal/app.h"
#include "internal/applog/applog.h"
#include "internal/bind.h"
#include "internal/bridge.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault/fsutil.h"
#include "internal/vault/guards.h"

namespace zz::app {

void bindVault(Registry& appOps, App& app) {
  auto b = appOps.with(app.vaultApi());
  b.bind("SetVaultPath", &VaultApi::SetVaultPath);
  b.bind("GetDefaultVaultPath", &VaultApi::GetDefaultVaultPath);
  b.bind("HasEncryptionKey", &VaultApi::HasEncryptionKey);
  b.bind("IsVaultUnlocked", &VaultApi::IsVaultUnlocked);
  b.bind("SetupEncryptionPassphrase", &VaultApi::SetupEncryptionPassphrase);
  b.bind("UnlockVault", &VaultApi::UnlockVault);
  b.bind("LockVault", &VaultApi::LockVault);
  b.bind("EncryptNote", &VaultApi::EncryptNote);
  b.bind("DecryptNote", &VaultApi::DecryptNote);
  b.bind("IsNoteEncrypted", &VaultApi::IsNoteEncrypted);
}

Result<fs::path> defaultVaultDir() {
  fs::path home = TRY(base::HomeDir());
  struct stat sb;
  fs::path docs = home / "Documents";
  bool hasDocs = ::stat(docs.c_str(), &sb) == 0 || errno != ENOENT;
  return (hasDocs ? docs : home) / "zariva-notes";
}

Result<std::string> VaultApi::GetDefaultVaultPath() {
  fs::path dir = TRY(defaultVaultDir());
  TRY(vault::mkdirAll(dir, 0755));
  return dir.string();
}

bool VaultApi::HasEncryptionKey() { return vaultcrypto::HasEncryptionKey(app_.keyHolder()); }

bool VaultApi::IsVaultUnlocked() { return !app_.files().activePassphrase().empty(); }

Result<> VaultApi::SetupEncryptionPassphrase(std::string passphrase) {
  std::lock_guard vault(app_.vaultMu());
  std::lock_guard keys(app_.keysMu());
  auto port = searchPort();
  return vaultcrypto::SetupEncryptionPassphrase(app_.keyHolder(), port ? &*port : nullptr, passphrase);
}

Result<> VaultApi::UnlockVault(std::string passphrase) {
  std::lock_guard vault(app_.vaultMu());
  auto port = searchPort();
  return vaultcrypto::unlockVaultLocked(app_.keyHolder(), port ? &*port : nullptr, passphrase);
}

Result<> VaultApi::LockVault() {
  std::lock_guard vault(app_.vaultMu());
  auto port = searchPort();
  return vaultcrypto::LockVault(app_.keyHolder(), vaultcrypto::LockForgetters{}, port ? &*port : nullptr,
                                nullptr, encryptedForEviction());
}

Result<> VaultApi::EncryptNote(std::string path) {
  vault::FileService& files = app_.files();
  fs::path note = TRY(vault::requireUserPath(files.VaultPath(), path));
  if (files.activePassphrase().empty()) return Error("unlock the vault before encrypting a note");
  TRY(files.EncryptFile(note));
  vault::OpenStores stores = app_.openStores();
  if (stores.index) {
    if (auto r = stores.index->RemoveSubtree(note); !r) {
      applog::Error("failed to remove encrypted note from search index", "path", note.string(), "err",
                    r.error().Message());
    }
  }
  if (stores.embeddings) {
    if (auto r = stores.embeddings->RemoveSubtree(note); !r) {
      applog::Error("failed to remove cached embedding for encrypted note", "path", note.string(), "err",
                    r.error().Message());
    }
  }
  return {};
}

Result<> VaultApi::DecryptNote(std::string path) {
  vault::FileService& files = app_.files();
  fs::path note = TRY(vault::requireUserPath(files.VaultPath(), path));
  return files.DecryptFile(note);
}

bool VaultApi::IsNoteEncrypted(std::string path) {
  vault::FileService& files = app_.files();
  auto note = vault::requireUserPath(files.VaultPath(), path);
  return note && files.IsFileEncrypted(*note);
}

std::optional<vaultcrypto::SearchPort> VaultApi::searchPort() {
  auto svc = app_.searchSvc_;
  if (!svc) return std::nullopt;
  fs::path vault = currentVaultPath_;
  App& app = app_;
  return searchPortOf(svc, [&app, svc, vault] { app.indexVaultAsync(svc, vault, "failed to reindex vault after unlock"); });
}

vaultcrypto::EncryptedTest VaultApi::encryptedForEviction() {
  vault::FileService& files = app_.files();
  // No Google Docs note cache is open yet: every "gdoc://" record counts as
  // encrypted, so none survives.
  return [&files](const std::string& path) {
    if (path.rfind("gdoc://", 0) == 0) return vault::docPathEncryptedForEviction({}, path);
    auto state = files.FileEncryptionState(path);
    return !state || *state;
  };
}

}  // namespace zz::app
