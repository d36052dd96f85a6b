// Generates the shared test key into <folder>/vault once for a CTest run.
#include <cstdio>
#include <filesystem>

#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/test_support.h"

// Deletes the given folder with all its contents, then generates a fresh key pair under it.
// Deletion errors go into ec and are ignored. Exit code 2 means wrong usage and 1 means that
// generation failed.
int main(int argc, char** argv) {
  namespace vc = zz::vaultcrypto;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  auto made = vc::GeneratePGPKeys(dir / "vault", vc::kKeyUserName, vc::kKeyUserComment, vc::kKeyUserEmail,
                                  vc::testing::kSharedKeyPassphrase);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().Message().c_str());
    return 1;
  }
  return 0;
}
