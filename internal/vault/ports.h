#pragma once
// What the file service needs of its neighbours: the vault's OpenPGP keys and
// the cache of the unlocked private key, the note history, and the change
// notifier of the open vault. The application adapts the real services to
// these; tests use fakes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/vault/versions.h"

namespace zz::vault {

namespace fs = std::filesystem;

class NoteCrypto {
 public:
  virtual ~NoteCrypto() = default;
  // Encrypts the text to the public key file as an armored OpenPGP message,
  // without signing. Needs no passphrase.
  virtual Result<std::string> EncryptMessage(const fs::path& publicKey, std::string_view plain) = 0;
  // Decrypts an armored message with the private key file unlocked by the
  // passphrase, through the unlocked-key cache. An empty, wrong or stale
  // passphrase fails with an error that matches ErrIncorrectPassphrase.
  virtual Result<std::string> Decrypt(const fs::path& privateKey, const std::string& passphrase,
                                      std::string_view message) = 0;
  // Unwraps the private key with the passphrase and keeps it in the cache.
  virtual Result<> UnlockKey(const fs::path& privateKey, const std::string& passphrase) = 0;
  // Forgets the cached unlocked key.
  virtual void ClearKeyCache() = 0;
};

class HistoryPort {
 public:
  virtual ~HistoryPort() = default;
  // Offered the current bytes of a note before they are replaced; decides
  // whether a snapshot is due. `force` is set only by a restore.
  virtual Result<> captureHistory(const fs::path& path, std::string_view current, bool encrypted, std::string_view next,
                                  bool force) = 0;
  // Encrypts the note's plain snapshots after the note became encrypted.
  // Failures are logged by the store.
  virtual void sealHistory(const fs::path& path) = 0;
  // Drops the note's versions (every note's below a folder). Failures are
  // logged by the store.
  virtual void dropHistory(const fs::path& path, bool isDir) = 0;
  // The version operations; the caller holds the note's path lock. A store
  // without versions answers ErrHistoryUnavailable.
  virtual Result<std::vector<VersionMeta>> listVersions(const fs::path&) { return ErrHistoryUnavailable; }
  // The snapshot's bytes as stored (armored when the note was encrypted).
  virtual Result<std::string> readSnapshot(const fs::path&, std::string_view) { return ErrHistoryUnavailable; }
  virtual Result<> deleteHistory(const fs::path&) { return ErrHistoryUnavailable; }
};

// A change the watcher reports; Op is "create", "modify", "delete",
// "rename" or empty.
struct FileChangeEvent {
  std::string Path;
  std::string Op;
  std::int64_t Timestamp = 0;  // Unix milliseconds
};

// A running watcher of one vault folder.
class VaultWatch {
 public:
  // Never blocks: a stopped loop may still be finishing.
  virtual ~VaultWatch() = default;
  // Signals the loop to end and closes the notifier; does not wait.
  virtual void Stop() = 0;
  // Waits until the loop has ended (after Stop).
  virtual void Wait() = 0;
  // Every folder of the vault has been watched and the loop still runs: no
  // change has gone unreported.
  virtual bool Complete() const = 0;
};

// Starts a watcher on the vault folder whose loop hands every change to
// `deliver`; nullptr when the notifier cannot be created.
using WatchStarter = std::function<std::unique_ptr<VaultWatch>(const fs::path& vault,
                                                               std::function<void(const FileChangeEvent&)> deliver)>;

}  // namespace zz::vault
