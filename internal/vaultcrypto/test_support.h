#pragma once
// Shared by the tests: temporary folders and the one RSA-4096 vault key that
// a test run generates (generation takes seconds).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error.h"
#include "base/testing/temp_dir.h"
#include "internal/vault/file_service.h"
#include "internal/vaultcrypto/pgp.h"

namespace zz::vaultcrypto::testing {

namespace fs = std::filesystem;

using TempDir = base::testing::TempDir;

inline std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
inline void writeFile(const fs::path& p, std::string_view s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// The passphrase of the shared key (surrounding spaces included).
inline constexpr std::string_view kSharedKeyPassphrase = "  shared test passphrase ";
// Under CTest a fixture generates the key once for all test processes into
// the folder this variable names (its "vault" subfolder).
inline constexpr const char* kSharedKeyEnv = "ZZ_VAULTCRYPTO_TEST_KEY";

struct SharedKey {
  fs::path vault;  // holds .keys/private.key and .keys/public.key
  std::string passphrase;
  std::string armoredPrivate;  // unwrapped
  std::string armoredPublic;
  KeyRingPtr secretRing;
};

// Made by GeneratePGPKeys: read from the fixture's folder when there is one,
// else generated once in this process.
const SharedKey& sharedKey();

// Copies the shared key files into the vault folder's .keys and opens it in
// files, unlocked with the shared passphrase unless asked not to.
void openVaultWithSharedKey(vault::FileService& files, const fs::path& vault, bool unlocked = true);

// GnuPG's reading of an armored message, with the shared key imported into
// a home of its own (its agent stopped afterwards): the plain text, or why
// gpg could not read it (also when gpg is not installed).
Result<std::string> gnupgDecrypt(const std::string& armored);

}  // namespace zz::vaultcrypto::testing
