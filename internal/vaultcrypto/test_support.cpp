#include "internal/vaultcrypto/test_support.h"

#include <gtest/gtest.h>

#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto::testing {

const SharedKey& sharedKey() {
  static TempDir dir;
  static const SharedKey key = [] {
    SharedKey k;
    k.passphrase = std::string(kSharedKeyPassphrase);
    const char* fixture = std::getenv(kSharedKeyEnv);
    if (fixture && *fixture && fs::exists(publicKeyPath(fs::path(fixture) / "vault"))) {
      k.vault = fs::path(fixture) / "vault";
    } else {
      k.vault = dir.path() / "vault";
      auto made = GeneratePGPKeys(k.vault, kKeyUserName, kKeyUserComment, kKeyUserEmail, k.passphrase);
      if (!made) {
        ADD_FAILURE() << made.error().Message();
        std::abort();
      }
    }
    auto priv = unwrapRawPrivateKey(privateKeyPath(k.vault), k.passphrase);
    if (!priv) std::abort();
    k.armoredPrivate = std::string(priv->view());
    k.armoredPublic = readFile(publicKeyPath(k.vault));
    auto ring = parsePrivateKeyArmor(k.armoredPrivate);
    if (!ring) std::abort();
    k.secretRing = *ring;
    return k;
  }();
  return key;
}

}  // namespace zz::vaultcrypto::testing
