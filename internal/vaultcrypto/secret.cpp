#include "internal/vaultcrypto/secret.h"

#include <openssl/crypto.h>

namespace zz::vaultcrypto {

void wipe(void* p, std::size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

void SecretBytes::truncate(std::size_t n) {
  if (n >= bytes_.size()) return;
  wipe(bytes_.data() + n, bytes_.size() - n);
  bytes_.resize(n);
}

void SecretBytes::clear() {
  // The whole capacity: a short string lives inside the object, a long one
  // may have held more bytes than it holds now.
  wipe(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

}  // namespace zz::vaultcrypto
