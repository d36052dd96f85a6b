#include "internal/vaultcrypto/key_cache.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>

#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/secret.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {

UnlockedKeyCache::UnlockedKeyCache() {
  // Without a random source no key could be wrapped either; fail loudly
  // rather than key the cache by a predictable value.
  if (RAND_bytes(hmacKey_.data(), static_cast<int>(hmacKey_.size())) != 1) std::abort();
}

UnlockedKeyCache::~UnlockedKeyCache() {
  wipe(hmacKey_.data(), hmacKey_.size());
  wipe(key_.passphraseDigest.data(), key_.passphraseDigest.size());
}

UnlockedKeyCache::Digest UnlockedKeyCache::digest(std::string_view passphrase) const {
  Digest d{};
  unsigned len = 0;
  HMAC(EVP_sha256(), hmacKey_.data(), static_cast<int>(hmacKey_.size()),
       reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), d.data(), &len);
  return d;
}

Result<KeyRingPtr> UnlockedKeyCache::entities(const fs::path& keyFile, std::string_view passphrase) {
  if (passphrase.empty()) return ErrIncorrectPassphrase;
  struct stat st {};
  if (::stat(keyFile.c_str(), &st) != 0) return unwrapPrivateKey(keyFile, passphrase);
  keyCacheKey want{keyFile.string(), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_size), digest(passphrase)};

  std::lock_guard lock(mu_);
  if (ring_ && key_ == want) return ring_;
  auto ring = unwrapPrivateKey(keyFile, passphrase);
  if (!ring) {
    key_ = {};
    ring_.reset();
    return ring.error();
  }
  key_ = std::move(want);
  ring_ = *ring;
  return ring_;
}

Result<std::string> UnlockedKeyCache::decryptMessage(const fs::path& keyFile, std::string_view armored,
                                                     std::string_view passphrase) {
  KeyRingPtr ring = TRY(entities(keyFile, passphrase));
  return decryptWithEntities(ring, armored);
}

void UnlockedKeyCache::clear() {
  KeyRingPtr drop;
  {
    std::lock_guard lock(mu_);
    key_ = {};
    drop = std::move(ring_);
  }
  // The ring (and its secret keys) is destroyed outside the lock, or later
  // by a decryption still holding it.
}

}  // namespace zz::vaultcrypto
