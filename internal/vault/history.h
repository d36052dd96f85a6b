#pragma once
// The history of note versions: before the file service overwrites a note,
// the bytes it replaces may be kept as a snapshot under
// <vault>/.zedizedu/history/<key>/<id>.snap, at most one per note within the
// minimum interval (unless forced by a restore), pruned by count and age.
// Snapshots hold the bytes exactly as they were on disk; once a note is
// encrypted its plain snapshots are encrypted too.
//
// <key> is the first 16 bytes of the SHA-256 of the vault-relative path
// (forward slashes, exact case) in lower-case hex; <key>/meta.json records
// that path. A snapshot id is the capture time in UTC,
// "20240102T150405.000000000Z", so ids sort in time order as text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vault/ports.h"
#include "internal/vault/versions.h"

namespace zz::vault {

namespace fs = std::filesystem;

// The snapshot id of a time, and back. A name is an id only when it has the
// exact form (nine fraction digits) and formats back to itself.
std::string snapID(SysTime t);
std::optional<SysTime> parseSnapID(std::string_view name);

// True when the cleaned path is the history root of the vault or below it.
bool isHistoryDir(const fs::path& vault, const fs::path& path);

// What sealing and the change test of encrypted notes need of the vault's
// encryption.
class HistoryCrypto {
 public:
  virtual ~HistoryCrypto() = default;
  // Encrypts the text to the public key file as an armored message.
  virtual Result<std::string> EncryptMessage(const fs::path& publicKey, std::string_view plain) = 0;
  // The plain text of an armored message while a passphrase is held; none
  // while the vault is locked or when decryption fails.
  virtual std::optional<std::string> decryptWithHeldPassphrase(std::string_view armored) = 0;
};

struct HistoryOptions {
  std::function<SysTime()> now;  // the system clock when empty
  std::chrono::nanoseconds minInterval = std::chrono::minutes(5);
  std::size_t maxVersions = 50;
  std::chrono::nanoseconds maxAge = std::chrono::hours(24 * 90);
};

struct HistoryRel {
  fs::path vault;
  std::string rel;  // forward slashes, no leading slash
};

class FileService;

// The history's view of the vault's encryption: the vault's NoteCrypto for
// sealing, and the file service's decryption while a passphrase is held.
class FileServiceHistoryCrypto final : public HistoryCrypto {
 public:
  explicit FileServiceHistoryCrypto(NoteCrypto* crypto) : crypto_(crypto) {}
  // The file service is built after the history it owns; attach it once.
  void attach(const FileService* files) { files_ = files; }
  Result<std::string> EncryptMessage(const fs::path& publicKey, std::string_view plain) override;
  std::optional<std::string> decryptWithHeldPassphrase(std::string_view armored) override;

 private:
  NoteCrypto* const crypto_;
  const FileService* files_ = nullptr;
};

class noteHistory final : public HistoryPort {
 public:
  // Snapshots larger than this are not kept (this size itself still is).
  static constexpr std::size_t kMaxSnapshotBytes = 16u << 20;
  static constexpr std::size_t kMaxMetaBytes = 64u << 10;

  // `vaultPath` answers the open vault's folder (empty when none);
  // `crypto` may be null, in which case plain snapshots of a note that
  // became encrypted are deleted rather than sealed.
  noteHistory(std::function<fs::path()> vaultPath, HistoryCrypto* crypto, HistoryOptions options = {});
  noteHistory(const noteHistory&) = delete;
  noteHistory& operator=(const noteHistory&) = delete;

  // The vault and vault-relative path of a versioned note; none outside the
  // vault, for the vault itself and for any path element beginning with a
  // dot. A relative path is taken relative to the vault.
  std::optional<HistoryRel> historyRel(const fs::path& path) const;

  // Called under the note's path lock before its content is replaced:
  // keeps `current` as a snapshot when one is due. `force` (a restore)
  // skips the minimum interval.
  Result<> captureHistory(const fs::path& path, std::string_view current, bool encrypted, std::string_view next,
                          bool force) override;
  // Encrypts the note's plain snapshots after the note was written
  // encrypted; a snapshot that cannot be sealed is deleted. Logs failures.
  void sealHistory(const fs::path& path) override;
  // Deletes the history of a path, and for a folder of every note below it.
  // Logs failures.
  void dropHistory(const fs::path& path, bool isDir) override;

  // The version operations; the caller holds the note's path lock.
  Result<std::vector<VersionMeta>> listVersions(const fs::path& path) override;
  // The snapshot's bytes as stored (armored when encrypted).
  Result<std::string> readSnapshot(const fs::path& path, std::string_view id) override;
  Result<> deleteHistory(const fs::path& path) override;

 private:
  fs::path historyRoot(const fs::path& vault) const;
  fs::path noteDir(const HistoryRel& r) const;
  SysTime now() const;
  void maybeSweep(const fs::path& vault);
  Result<> pruneLocked(const base::Dir& dir, SysTime present);
  Result<> deleteNoteDirLocked(const fs::path& vault, const std::string& key);

  const std::function<fs::path()> vaultPath_;
  HistoryCrypto* const crypto_;
  const HistoryOptions options_;
  // One lock per note history folder, keyed by the folder's path. Taken
  // after the file service's per-path lock of the note and never two at a
  // time; last in the lock order.
  keyedMutex dirLocks_;
  // Unix nanoseconds at which the last sweep started; 0 before the first.
  // Changed only by compare-and-swap.
  std::atomic<std::int64_t> lastSweep_{0};
};

}  // namespace zz::vault
