#pragma once
// The key backup: a self-describing ".zarivakey" file holding the wrapped
// private key and the public key, its export and restore (which archives the
// keys it replaces), the "backup.json" marker that records that a backup was
// made, and the passphrase change that rewraps private.key with a
// verification step and a way back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::vaultcrypto {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrBackupInsideVault{
    "choose a location outside the zedizedu vault for the key backup (for example a USB drive or password manager)"};
inline constexpr Sentinel ErrBackupNotRegularFile{"the key backup destination must be a regular file path"};
inline constexpr Sentinel ErrNotKeyBackup{"this file is not a Zedizedu encryption key backup"};
inline constexpr Sentinel ErrBackupTooNew{
    "this key backup was created by a newer version of Zedizedu and cannot be restored by this version"};

inline constexpr std::string_view kKeyBackupFormat = "zariva-key-backup";
inline constexpr std::int64_t kKeyBackupVersion = 1;
inline constexpr std::string_view kKeyBackupArmorType = "ZARIVA KEY BACKUP";
// Backup files are read whole; larger files are refused.
inline constexpr std::size_t kMaxKeyBackupSize = 1048576;
inline constexpr std::string_view kKeyBackupMarkerFile = "backup.json";
inline constexpr std::string_view kReplacedSuffix = ".replaced-";
inline constexpr std::string_view kPrivateKeyBakFile = "private.key.bak";

// The armor body of a backup file (compact JSON, keys in this order).
struct keyBackupPayload {
  std::string Format;
  std::int64_t Version = 0;
  std::string CreatedAt;    // RFC 3339 UTC, whole seconds
  std::string Fingerprint;  // lower-case hex
  std::string PrivateKey;   // a complete wrapped private-key file
  std::string PublicKey;    // the armored public key
};

// backup.json in .keys.
struct keyBackupMarker {
  std::string ExportedAt;
  std::string Fingerprint;
};

// The backup file's bytes: five explanation lines, an empty line, then the
// armored payload with its "Comment" and "Version" headers.
Result<std::string> encodeKeyBackup(std::string_view format, std::int64_t version, SysTime createdAt,
                                    std::string_view fingerprint, std::string_view wrappedPrivateKey,
                                    std::string_view armoredPublicKey);
// ErrNotKeyBackup for anything but a version-1 payload of our format that
// holds a wrapped key; ErrBackupTooNew for a later version.
Result<keyBackupPayload> decodeKeyBackup(std::string_view bytes);

// An absolute path with the links of its parent folder resolved and, when
// something exists there, its own links too.
Result<fs::path> resolveBackupPath(std::string_view path);
// True when the path is the folder or lies below it (both already resolved).
bool withinDir(const fs::path& dir, const fs::path& path);
// ErrBackupNotRegularFile when something other than a regular file is at
// the path (a final link is not followed); nothing there is fine.
Result<> checkBackupDestNotLink(const fs::path& path);
// The resolved destination: outside the vault, a regular file or nothing.
Result<fs::path> validateBackupDest(const fs::path& vault, std::string_view dest);
// The resolved source: a regular file of at most kMaxKeyBackupSize bytes,
// not inside the vault's .keys (elsewhere in the vault is fine).
Result<fs::path> validateBackupSource(const fs::path& vault, std::string_view source);

// Writes backup.json (0600, atomically) with the current UTC time.
Result<> writeKeyBackupMarker(const fs::path& keysFolder, std::string_view fingerprint, SysTime now);
// Deletes backup.json; a failure is ignored.
void removeKeyBackupMarker(const fs::path& keysFolder);

// What archiveExistingKeys found in .keys.
struct archivedKeys {
  std::string privateKey, publicKey;
  bool hadPrivate = false, hadPublic = false;
  fs::path privateArchive, publicArchive;  // empty when not archived

  // Puts the earlier public key back (0644), or deletes the new one when
  // there was none. Failures are logged.
  void restorePublic(const fs::path& publicKeyFile) const;
};

// "<stamp>": UTC time as "20060102T150405Z".
std::string replacedStamp(SysTime t);

// Copies private.key and public.key (each when readable) to
// "<name>.replaced-<stamp>" (0600 and 0644), never over an existing file: a
// "-<n>" counter is added to the stamp while either name is taken. Both are
// flushed before this returns.
Result<archivedKeys> archiveExistingKeys(const fs::path& keysFolder, SysTime now);

// What the operations need of App. vaultMu and keysMu are App's open-vault
// and key-files locks; lockPath is the file service's per-path lock. Only
// tests set now and verifyNewKey.
struct KeyBackupPorts {
  KeyHolder* files = nullptr;
  // The open vault's search service, asked while vaultMu is held; empty or
  // std::nullopt: none open.
  std::function<std::optional<SearchPort>()> search;
  std::function<bool()> unlocked;  // the file service holds a passphrase
  std::mutex* vaultMu = nullptr;
  std::mutex* keysMu = nullptr;
  std::function<vault::keyedMutex::Unlock(const fs::path&)> lockPath;
  std::function<SysTime()> now;  // empty: the system clock
  // Opens the rewrapped key file with the new passphrase; empty: unwrapPrivateKey.
  std::function<Result<>(const fs::path& privateKey, std::string_view passphrase)> verifyNewKey;
};

// True when a vault is open, both key files exist and backup.json holds a
// non-empty exported_at. Takes no lock.
bool HasKeyBackup(const KeyHolder& files);

// Writes a backup of the open vault's key to the destination, then the
// marker. A wrong passphrase writes nothing.
Result<> ExportKeyBackup(const KeyBackupPorts& p, std::string_view dest, std::string_view passphrase);

// Installs the keys of a backup (archiving those it replaces), records the
// marker and unlocks the vault with the backup's passphrase.
Result<> ImportKeyBackup(const KeyBackupPorts& p, std::string_view source, std::string_view passphrase);

// Installs a decoded and checked payload. The caller holds vaultMu.
Result<> installRestoredKey(const KeyBackupPorts& p, const fs::path& vault, const keyBackupPayload& payload,
                            std::string_view fingerprint);

// Rewraps private.key with the new passphrase, keeping the previous file as
// private.key.bak until the new one verifies, and puts it back when not.
// Deletes the marker: earlier backups hold the old wrapping.
Result<> ChangePassphrase(const KeyBackupPorts& p, std::string_view current, std::string_view next);

}  // namespace zz::vaultcrypto
