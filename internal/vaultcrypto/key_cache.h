#pragma once
// The unlocked-key cache: the one key ring last unwrapped, kept together
// with the identity of the key file and of the passphrase that opened it.
// The file service and the search service each own one.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vaultcrypto/pgp.h"

namespace zz::vaultcrypto {

namespace fs = std::filesystem;

class UnlockedKeyCache {
 public:
  UnlockedKeyCache();
  UnlockedKeyCache(const UnlockedKeyCache&) = delete;
  UnlockedKeyCache& operator=(const UnlockedKeyCache&) = delete;
  ~UnlockedKeyCache();

  // The ring of the key file opened with the passphrase, from the cache when
  // neither the file (path text, modification time, size) nor the
  // passphrase changed, else unwrapped anew (a failure empties the cache).
  // An empty passphrase always fails with ErrIncorrectPassphrase, also for a
  // key file of the older unwrapped form, so no note decrypts while the vault
  // is locked. When the file's metadata cannot be read the cache is left
  // alone and the unwrap's read error is returned.
  Result<KeyRingPtr> entities(const fs::path& keyFile, std::string_view passphrase);

  // entities, then decryptWithEntities. The decryption itself runs outside
  // the cache's lock, so clear() never waits for a slow message.
  Result<std::string> decryptMessage(const fs::path& keyFile, std::string_view armored, std::string_view passphrase);

  void clear();

 private:
  using Digest = std::array<unsigned char, 32>;
  struct keyCacheKey {
    std::string path;
    std::int64_t modTimeNS = 0;
    std::int64_t size = 0;
    // HMAC-SHA-256 of the passphrase under this cache's random key; the
    // passphrase itself is never stored.
    Digest passphraseDigest{};
    bool operator==(const keyCacheKey&) const = default;
  };
  Digest digest(std::string_view passphrase) const;

  Digest hmacKey_{};  // drawn once per cache; never changes
  // Guards key_ and ring_; held across an unwrap so that concurrent callers
  // derive the key once. Last in the lock order: nothing is locked inside.
  std::mutex mu_;
  keyCacheKey key_;
  KeyRingPtr ring_;
};

}  // namespace zz::vaultcrypto
