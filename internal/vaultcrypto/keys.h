#pragma once
// The vault's key files in <vault>/.keys: generation of the pair, presence
// checks and the lock that serialises writers across running copies.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vaultcrypto {

namespace fs = std::filesystem;

inline constexpr std::string_view kKeysDirName = ".keys";
inline constexpr std::string_view kPrivateKeyFile = "private.key";
inline constexpr std::string_view kPublicKeyFile = "public.key";
// Taken by every writer of the key files; it stays in the folder.
inline constexpr std::string_view kKeysLockFile = "keys.lock";

// The user id the application gives the vault's key. The address is a placeholder in a
// domain that cannot receive mail; nothing is ever sent to it.
inline constexpr std::string_view kKeyUserName = "Zarovarazuvu User";
inline constexpr std::string_view kKeyUserComment = "Auto-generated for Zarovarazuvu";
inline constexpr std::string_view kKeyUserEmail = "vault-key@zarovarazuvu.invalid";

inline fs::path keysDir(const fs::path& vault) { return vault / kKeysDirName; }
inline fs::path privateKeyPath(const fs::path& vault) { return keysDir(vault) / kPrivateKeyFile; }
inline fs::path publicKeyPath(const fs::path& vault) { return keysDir(vault) / kPublicKeyFile; }

struct KeyFilesPresent {
  bool privateKey = false;
  bool publicKey = false;
  bool both() const { return privateKey && publicKey; }
  bool any() const { return privateKey || publicKey; }
};
// A file counts as present when its metadata can be read.
KeyFilesPresent keyFilesPresent(const fs::path& vault);

// ErrKeyAlreadySetUp when private.key or public.key exists in the folder;
// "failed to check for an existing %s: %w" when one cannot be checked.
Result<> refuseIfAnyKeyFileExists(const fs::path& keysFolder);

// An exclusive advisory lock on <keys>/keys.lock, held until destroyed. It
// serialises key-file writers of every running copy of the program; inside
// one process the open vault's key-files lock comes first.
class KeyFilesLock {
 public:
  static Result<KeyFilesLock> acquire(const fs::path& keysFolder);
  KeyFilesLock(KeyFilesLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  KeyFilesLock& operator=(KeyFilesLock&&) = delete;
  KeyFilesLock(const KeyFilesLock&) = delete;
  ~KeyFilesLock();

 private:
  explicit KeyFilesLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes a new pair without ever replacing an existing file: each half is
// staged through an atomic write, then moved into place by a no-replace
// rename (or a link); an existing file gives ErrKeyAlreadySetUp. When the
// public half cannot be placed the private one is removed again. The caller
// holds the KeyFilesLock.
Result<> installNewKeyFiles(const fs::path& keysFolder, std::string_view privateKeyContent,
                            std::string_view publicKeyContent);

// Creates the vault's key pair: .keys (0700), an RSA-4096 key with an
// encryption subkey, private.key wrapped with the passphrase (0600) and
// public.key (0644). Refuses when either key file exists, before and after
// the slow generation, and never leaves half a pair behind.
Result<> GeneratePGPKeys(const fs::path& vault, std::string_view name, std::string_view comment, std::string_view email,
                         std::string_view passphrase);

}  // namespace zz::vaultcrypto
