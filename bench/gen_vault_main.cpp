// zz_gen_vault DIR [NOTES [FOLDERS]]: writes a synthetic vault into DIR.
#include <cstdio>
#include <cstdlib>

#include "bench/gen_vault.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [NOTES [FOLDERS]]\n", argv[0]);
    return 2;
  }
  zz::bench::VaultSpec spec;
  // Arguments left out keep the VaultSpec defaults of 10,000 notes and 2,000 folders; a folder
  // count can only follow a note count.
  if (argc > 2) spec.notes = std::strtoul(argv[2], nullptr, 10);
  if (argc > 3) spec.folders = std::strtoul(argv[3], nullptr, 10);
  auto v = zz::bench::writeSyntheticVault(argv[1], spec);
  std::printf("%zu notes written to %s\n", v.notePaths.size(), argv[1]);
  return 0;
}
