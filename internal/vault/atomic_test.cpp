/*
 * Checks the path guards and the metadata folder on a real directory tree. Containment is tested
 * together with protection because relInProtectedVaultDir judges the relative path that
 * containedRelPath hands back after resolving links.
 */
#include "internal/vault/atomic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

using namespace zz::vault;

namespace {

using zz::base::testing::TempDir;

}  // namespace

TEST(PathGuards, ContainmentAndProtection) {
  TempDir t;
  auto vault = t.path() / "vault";
  fs::create_directories(vault / "Notes");
  fs::create_directories(t.path() / "outside");
  fs::create_directories(vault / ".keys");
  // One link leaves the vault and must be refused; the other stays inside but leads to .keys, so
  // it is contained yet protected.
  fs::create_directory_symlink(t.path() / "outside", vault / "escape");
  fs::create_directory_symlink(vault / ".keys", vault / "keylink");

  struct Case {
    fs::path path;
    bool ok;
    std::string rel;
    bool isProtected;
  };
  std::vector<Case> cases = {
      {"Notes/a.md", true, "Notes/a.md", false},
      {vault / "Notes" / "a.md", true, "Notes/a.md", false},
      {"", true, ".", false},
      {".", true, ".", false},
      {"a/../b.md", true, "b.md", false},
      {"../outside.md", false, "", false},
      {"escape/x.md", false, "", false},
      {"keylink/private.key", true, ".keys/private.key", true},
      {".KEYS/a", true, ".KEYS/a", true},
      {".Zedizedu/x.json", true, ".Zedizedu/x.json", true},
      {std::string(zz::vault::kMetaDirName), true, std::string(zz::vault::kMetaDirName), true},
      {".zedizedu/templates/daily.md", true, ".zedizedu/templates/daily.md", false},
      {".zedizedu/Templates", true, ".zedizedu/Templates", false},
      {"new/deep/folder/n.md", true, "new/deep/folder/n.md", false},
  };
  for (const auto& c : cases) {
    // The last argument accepts paths that do not exist yet, as most of these do not. With false,
    // the missing note further down is refused.
    auto r = zz::base::containedRelPath(vault, c.path, true);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(r.rel.string(), c.rel) << c.path;
    EXPECT_TRUE(r.resolved.is_absolute());
    EXPECT_EQ(relInProtectedVaultDir(r.rel), c.isProtected) << c.path;
  }
  EXPECT_FALSE(zz::base::containedRelPath("", "a.md", true).ok);
  EXPECT_FALSE(zz::base::containedRelPath(t.path() / "nope", "a.md", true).ok);
  EXPECT_FALSE(zz::base::containedRelPath(vault, "Notes/missing.md", false).ok);
  EXPECT_EQ(canonicalVaultPath(""), fs::path());
  // Only "escape" exists: the link is resolved and the missing "new/x.md" is appended unchanged.
  EXPECT_EQ(canonicalVaultPath(vault / "escape" / "new" / "x.md"), t.path() / "outside" / "new" / "x.md");
  EXPECT_EQ(canonicalVaultPath(vault / "Notes/"), vault / "Notes");
}

TEST(MetaDir, CreatedPrivate) {
  TempDir t;
  auto d = EnsureMetaDir(t.path(), "history/Notes");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, t.path() / zz::vault::kMetaDirName / "history" / "Notes");
  // Each level is checked, not just the deepest, since a parent with a wider mode would go
  // unnoticed otherwise.
  for (auto p : {t.path() / zz::vault::kMetaDirName, t.path() / ".zedizedu/history", *d}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_FALSE(EnsureMetaDir(t.path(), "../escape"));
}
