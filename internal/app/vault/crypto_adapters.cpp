/*
 * Encrypts with the public key file directly, while whatever needs the private key goes through
 * one cache of unlocked keys, kept for the adapter's lifetime.
 */
#include "internal/app/vault/crypto_adapters.h"

#include "internal/vaultcrypto/pgp.h"

namespace zz::app {

Result<std::string> NoteCryptoAdapter::EncryptMessage(const fs::path& publicKey, std::string_view plain) {
  return vaultcrypto::EncryptMessage(publicKey, plain);
}

Result<std::string> NoteCryptoAdapter::Decrypt(const fs::path& privateKey, const std::string& passphrase,
                                               std::string_view message) {
  return cache_.decryptMessage(privateKey, message, passphrase);
}

Result<> NoteCryptoAdapter::UnlockKey(const fs::path& privateKey, const std::string& passphrase) {
  // TRY passes a failure on to the caller; the entities themselves are not returned.
  TRY(cache_.entities(privateKey, passphrase));
  return {};
}

void NoteCryptoAdapter::ClearKeyCache() { cache_.clear(); }

}  // namespace zz::app
