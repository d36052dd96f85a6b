/*
 * Supplies tests with one key pair per process, vaults that hold copies of it, and a second
 * opinion from GnuPG. The first call to sharedKey does the slow work and later calls return the
 * same object. The other helpers build on it, so any of them may trigger that first load.
 */
#include "internal/vaultcrypto/test_support.h"

#include <gtest/gtest.h>

#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/wrap.h"
#include "platform/process.h"

namespace zz::vaultcrypto::testing {

const SharedKey& sharedKey() {
  // Static, so a key generated here keeps its files until the process ends; k.vault points into
  // this folder.
  static TempDir dir;
  static const SharedKey key = [] {
    SharedKey k;
    k.passphrase = std::string(kSharedKeyPassphrase);
    const char* fixture = std::getenv(kSharedKeyEnv);
    // An unset or empty variable, or a folder without the public key, falls back to generating a
    // key in this process.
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
    // No test can go on without the key, so a failed load ends the process instead of handing out
    // a half-filled SharedKey.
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

void openVaultWithSharedKey(vault::FileService& files, const fs::path& vault, bool unlocked) {
  const SharedKey& key = sharedKey();
  fs::create_directories(vault / ".keys");
  for (const char* f : {"private.key", "public.key"}) {
    // The key files are copied before the service is pointed at the vault, so they are in place
    // when it first looks.
    fs::copy_file(key.vault / ".keys" / f, vault / ".keys" / f, fs::copy_options::overwrite_existing);
  }
  files.SetVaultPath(vault);
  if (unlocked) files.SetPassphrase(key.passphrase);
}

Result<std::string> gnupgDecrypt(const std::string& armored) {
  if (platform::LookPath("gpg").empty()) return Error("gpg is not installed");
  TempDir home("gnupg");
  const SharedKey& key = sharedKey();
  auto gpg = [&](std::vector<std::string> args, std::string input) -> Result<std::string> {
    std::vector<std::string> all = {"--batch",         "--quiet",  "--homedir",    home.path().string(),
                                    "--pinentry-mode", "loopback", "--passphrase", key.passphrase};
    // The command, such as --decrypt, comes first in args and follows the common options; the
    // error text below names it through args.front().
    all.insert(all.end(), args.begin(), args.end());
    platform::ProcessSpec spec;
    spec.program = "gpg";
    spec.args = std::move(all);
    spec.input = std::move(input);
    spec.separateErrors = true;
    auto r = TRY(platform::NewProcessRunner()->Run(Context::Background(), spec));
    if (r.exitCode != 0) return Errorf("gpg {} exited with {}: {}", args.front(), r.exitCode, r.errorOutput);
    return std::move(r.output);
  };
  auto imported = gpg({"--import"}, key.armoredPrivate);
  // A failed import is returned as the result and decryption is not tried. Both outcomes still
  // reach the agent shutdown below, which must run while home exists.
  auto plain = imported ? gpg({"--decrypt"}, armored) : imported;
  platform::ProcessSpec kill;
  kill.program = "gpgconf";
  kill.args = {"--homedir", home.path().string(), "--kill", "gpg-agent"};
  (void)platform::NewProcessRunner()->Run(Context::Background(), kill);
  return plain;
}

}  // namespace zz::vaultcrypto::testing
