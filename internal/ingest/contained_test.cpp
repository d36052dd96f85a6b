/*
 * Checks the path rules of clip ingestion against real temporary folders. The first three tests
 * cover the resolvers: relative names, links, and the vault path itself. The last one takes a path
 * that resolved correctly, changes the disk through the write hook, and expects the write to be
 * refused. Besides the returned error, the tests look at the disk to see that nothing was created
 * where it should not be.
 */
#include "internal/ingest/contained.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace zz::ingest {
namespace {

using base::testing::TempDir;

void touch(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(Containment, RelativeFoldersResolveInsideAndOutsideTheHiddenOnes) {
  TempDir vault;
  fs::create_directories(vault / "a");
  fs::create_directories(vault / "b");
  fs::create_directories(vault / "..x");
  fs::create_directories(vault / ".zedizedu/templates");
  fs::create_directories(vault / ".keys");
  // An empty string in want stands for the vault root, which differs from nullopt, a refusal.
  const struct {
    std::string rel;
    std::optional<std::string> want;  // nullopt: refused
  } cases[] = {
      {"a/../b", "b"},
      {"", ""},
      {".", ""},
      {" b ", "b"},
      {"..x", "..x"},
      {"new/folder", "new/folder"},
      {"a/../../x", std::nullopt},
      {"../x", std::nullopt},
      {"/etc", std::nullopt},
      {vault.path().string(), std::nullopt},
      {".KEYS/x", std::nullopt},
      {"./.zedizedu", std::nullopt},
      {".zedizedu/templates", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto got = resolveContainedZedizeduDir(vault.path(), c.rel);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(ErrPathOutsideVault)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->rel, *c.want);
    // The root is compared on its own because joining an empty path with std::filesystem adds a
    // trailing separator, and the two paths would then be unequal.
    EXPECT_EQ(got->path, c.want->empty() ? vault.path() : vault / *c.want);
  }
  EXPECT_FALSE(fs::exists(vault / "new")) << "resolving creates nothing";
}

TEST(Containment, LinksAreFollowedOnlyWhileTheyStayInside) {
  TempDir vault, outside;
  fs::create_directories(vault / "real/deep");
  fs::create_directory_symlink(outside.path(), vault / "out");
  fs::create_directory_symlink(vault / "real", vault / "alias");
  // The .keys folder is not created in this test, so the link dangles; it has to be refused all
  // the same.
  fs::create_directory_symlink(vault / ".keys", vault / "keys");
  fs::create_symlink(vault / "missing.md", vault / "real/dangling.md");
  touch(outside / "secret.md");
  fs::create_symlink(outside / "secret.md", vault / "real/leak.md");
  touch(vault / "real/target.md");
  fs::create_symlink(vault / "real/target.md", vault / "real/inside.md");

  EXPECT_TRUE(resolveContainedZedizeduDir(vault.path(), "out").error().Is(ErrPathOutsideVault));
  EXPECT_TRUE(resolveContainedZedizeduDir(vault.path(), "out/sub").error().Is(ErrPathOutsideVault));
  EXPECT_TRUE(resolveContainedZedizeduDir(vault.path(), "keys").error().Is(ErrPathOutsideVault));
  auto alias = resolveContainedZedizeduDir(vault.path(), "alias/deep");
  ASSERT_TRUE(alias) << alias.error().Message();
  // The answer names the link's target, not the path asked for: alias points to real, so
  // "alias/deep" comes back as "real/deep".
  EXPECT_EQ(alias->rel, "real/deep");

  EXPECT_TRUE(resolveContainedFileForWrite(vault.path(), vault / "real/dangling.md").error().Is(ErrPathOutsideVault));
  EXPECT_TRUE(resolveContainedFileForWrite(vault.path(), vault / "real/leak.md").error().Is(ErrPathOutsideVault));
  EXPECT_EQ(*resolveContainedFileForWrite(vault.path(), vault / "real/inside.md"), vault / "real/target.md");
  // Neither of these is a file name, although both would name an existing folder.
  for (const char* last : {".", ".."}) {
    EXPECT_TRUE(resolveContainedFileForWrite(vault.path(), vault / "real" / last).error().Is(ErrPathOutsideVault));
  }
  EXPECT_TRUE(resolveContainedVaultPath(vault.path(), ".zedizedu/x.json").error().Is(ErrPathOutsideVault));

  // A chain of missing parents is accepted, and nothing is made.
  auto missing = resolveContainedFileForWrite(vault.path(), vault / "n1/n2/n3/note.md");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(*missing, vault / "n1/n2/n3/note.md");
  EXPECT_FALSE(fs::exists(vault / "n1"));
}

TEST(Containment, VaultRootMustBeAFolder) {
  TempDir dir;
  touch(dir / "file");
  // Two spaces are trimmed to nothing, so this is the blank case and not a folder named with
  // spaces.
  EXPECT_EQ(resolveExistingDir("  ").error().Message(), "vault path is empty");
  EXPECT_EQ(resolveExistingDir((dir / "file").string()).error().Message(), "vault path is not a directory");
  // The platform's error has to survive, so that a missing folder can be told from other failures.
  EXPECT_TRUE(base::isNotExist(resolveExistingDir((dir / "none").string()).error()));
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_EQ(*resolveExistingDir((dir / "link").string()), dir.path());
}

// A folder swapped for a link out of the vault after it was checked: the
// write goes through the vault's descriptor and is refused.
TEST(Containment, AFolderSwappedForALinkAfterTheCheckIsRefused) {
  TempDir vault, outside;
  fs::create_directories(vault / "dest");
  // Resolved while dest is still a real folder, so the path itself is acceptable and only the
  // later lookup can refuse it.
  const fs::path file = *resolveContainedFileForWrite(vault.path(), vault / "dest/note.md");
  auto v = ContainedVault::Open(vault.path());
  ASSERT_TRUE(v);
  // Runs inside writeFile, before its folder is looked up: dest is moved away and a link to the
  // outside folder takes its name.
  auto previous = setBeforeWriteForTest([&](const fs::path&) -> Result<> {
    fs::rename(vault / "dest", vault / "moved");
    fs::create_directory_symlink(outside.path(), vault / "dest");
    return {};
  });
  auto wrote = v->writeFile(file, "text", 0644);
  // Put back before the assertions, because a failing ASSERT leaves the test at once and the hook
  // refers to local variables.
  setBeforeWriteForTest(previous);
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().Is(ErrPathOutsideVault)) << wrote.error().Message();
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace zz::ingest
