#pragma once
// A fast path for the messages the vault writes itself: the RSA session-key
// step through OpenSSL with keys prepared once per ring, then the
// integrity-protected data (AES, MDC) and an uncompressed literal packet.
// The general OpenPGP reader rebuilds its RSA key on every message (a
// modular inverse, blinding set-up and a primality check), which costs
// several times the decryption itself. Anything this path does not
// understand, or that fails here, goes to the general reader, so it decides
// every error; this path only ever returns plain text whose integrity check
// passed.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vaultcrypto/secret.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zz::vaultcrypto {

class RsaSessionKeys {
 public:
  // The unprotected RSA secret keys and subkeys of a binary key block; null
  // when it has none.
  static std::unique_ptr<RsaSessionKeys> fromKeyPackets(std::string_view packets);
  ~RsaSessionKeys();
  RsaSessionKeys(const RsaSessionKeys&) = delete;
  RsaSessionKeys& operator=(const RsaSessionKeys&) = delete;

  // The literal data of a binary message, or nullopt for the general reader.
  // Safe to call from several tasks at once.
  std::optional<std::string> decrypt(std::string_view message, std::size_t maxSize) const;

  std::size_t size() const { return keys_.size(); }

 private:
  RsaSessionKeys() = default;
  struct Key {
    std::array<unsigned char, 8> id{};
    EVP_PKEY* pkey = nullptr;
    std::size_t modulusBytes = 0;
  };
  std::vector<Key> keys_;
};

}  // namespace zz::vaultcrypto
