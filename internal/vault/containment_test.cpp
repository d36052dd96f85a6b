// Another process swapping a folder of the vault for a link while the
// guarded operations run: wherever the swap lands between a guard and the
// file call, nothing outside the vault and nothing in .keys is written,
// created or removed.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "internal/vault/file_ops.h"
#include "internal/vault/test_support.h"

using namespace zz::vault;
using namespace zz::vault::vaulttest;

namespace {

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(Containment, AFolderSwappedForALinkNeverLeadsACallOutOfTheVault) {
  TempDir t;
  const fs::path vault = t.path() / "vault", outside = t.path() / "outside", source = t.path() / "report.pdf";
  put(vault / ".keys" / "private.key", "KEY");
  put(vault / "sub" / "keep.md", "keep");
  put(outside / "private.key", "victim");
  put(source, "pdf");
  FakeCrypto crypto;
  FileService svc({&crypto, nullptr, {}});
  svc.SetVaultPath(vault);
  FileOps ops(svc, {});

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    // The folder and a link trade places in one step, so "sub" is always
    // there: now the folder, now a link into .keys (relative), out through an
    // absolute link or out through "..".
    const fs::path sub = vault / "sub", spare = vault / "spare";
    const std::string targets[] = {".keys", outside.string(), "../outside"};
    for (int i = 0; !stop; ++i) {
      (void)::unlink(spare.c_str());
      if (::symlink(targets[i % 3].c_str(), spare.c_str()) != 0) continue;
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) != 0) continue;
      std::this_thread::yield();
      (void)::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
      ++swaps;
    }
  });

  // At least 2100 calls, and more on a busy machine until the swapper has
  // had its turns: the race is only shown while swaps keep happening.
  for (int i = 0; i < 2100 || (swaps < 300 && i < 100000); ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 0: (void)ops.WriteFile("sub/private.key", "overwritten " + n); break;
      case 1: (void)ops.Delete("sub/private.key"); break;
      case 2: (void)ops.CreateDir("sub/made-" + n); break;
      case 3: (void)ops.CreateFile("sub/new-" + n + ".md"); break;
      case 4: (void)ops.ImportAttachment(source.string(), "sub/n.md"); break;
      case 5: (void)ops.Rename("sub/keep.md", "sub/private.key"); break;
      case 6: (void)ops.Rename("sub/private.key", "sub/keep.md"); break;
    }
  }
  stop = true;
  swapper.join();
  ASSERT_GT(swaps.load(), 100);

  EXPECT_EQ(namesIn(outside), std::set<std::string>{"private.key"});
  EXPECT_EQ(slurp(outside / "private.key"), "victim");
  EXPECT_EQ(namesIn(vault / ".keys"), std::set<std::string>{"private.key"});
  EXPECT_EQ(slurp(vault / ".keys" / "private.key"), "KEY");
}

}  // namespace
