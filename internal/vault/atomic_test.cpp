#include "internal/vault/atomic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zz::vault;

namespace {

struct TempDir {
  fs::path root;
  TempDir() {
    char tmpl[] = "/tmp/vault-atomic-XXXXXX";
    root = fs::canonical(mkdtemp(tmpl));
  }
  ~TempDir() { fs::remove_all(root); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool anyTempLeft(const fs::path& dir) {
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(AtomicWrite, ReplacesWithModeAndLeavesNoTemp) {
  TempDir t;
  auto f = t.root / "note.md";
  ASSERT_TRUE(atomicWriteFile(f, "one", 0644));
  ASSERT_TRUE(atomicWriteFile(f, "two", 0600));
  EXPECT_EQ(slurp(f), "two");
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(anyTempLeft(t.root));

  auto missing = atomicWriteFile(t.root / "no" / "such" / "x.md", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("failed to create temp file for " + (t.root / "no/such/x.md").string() + ": ", 0), 0u);

  // Renaming over a folder fails; the folder and no temp file remain.
  fs::create_directory(t.root / "dir.md");
  fs::create_directory(t.root / "dir.md" / "inner");
  auto overDir = atomicWriteFile(t.root / "dir.md", "x", 0644);
  ASSERT_FALSE(overDir);
  EXPECT_EQ(overDir.error().Message().rfind("failed to atomically replace", 0), 0u);
  EXPECT_TRUE(fs::is_directory(t.root / "dir.md"));
  EXPECT_FALSE(anyTempLeft(t.root));
  EXPECT_TRUE(isAtomicTempName("a.md.tmp-12345"));
  EXPECT_FALSE(isAtomicTempName("a.md.tmp-"));
  EXPECT_FALSE(isAtomicTempName("a.tmp-x1.md"));
}

TEST(AtomicWrite, InPieces) {
  TempDir t;
  auto f = t.root / "store.json";
  {
    auto w = AtomicFileWriter::Create(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("[1,"));
    ASSERT_TRUE(w->Write("2]"));
    EXPECT_FALSE(fs::exists(f));  // nothing in place before the commit
    ASSERT_TRUE(w->Commit(0600, false));
  }
  EXPECT_EQ(slurp(f), "[1,2]");
  {
    auto w = AtomicFileWriter::Create(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("half"));
  }  // dropped without a commit: the old content stays, no temp file
  EXPECT_EQ(slurp(f), "[1,2]");
  EXPECT_FALSE(anyTempLeft(t.root));
}

TEST(PathGuards, ContainmentAndProtection) {
  TempDir t;
  auto vault = t.root / "vault";
  fs::create_directories(vault / "Notes");
  fs::create_directories(t.root / "outside");
  fs::create_directories(vault / ".keys");
  fs::create_directory_symlink(t.root / "outside", vault / "escape");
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
      {".zedizedu", true, ".zedizedu", true},
      {".zedizedu/templates/daily.md", true, ".zedizedu/templates/daily.md", false},
      {".zedizedu/Templates", true, ".zedizedu/Templates", false},
      {"new/deep/folder/n.md", true, "new/deep/folder/n.md", false},
  };
  for (const auto& c : cases) {
    auto r = containedRelPath(vault, c.path, true);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(r.rel.string(), c.rel) << c.path;
    EXPECT_TRUE(r.resolved.is_absolute());
    EXPECT_EQ(relInProtectedVaultDir(r.rel), c.isProtected) << c.path;
  }
  EXPECT_FALSE(containedRelPath("", "a.md", true).ok);
  EXPECT_FALSE(containedRelPath(t.root / "nope", "a.md", true).ok);
  EXPECT_FALSE(containedRelPath(vault, "Notes/missing.md", false).ok);
  EXPECT_EQ(canonicalVaultPath(""), fs::path());
  EXPECT_EQ(canonicalVaultPath(vault / "escape" / "new" / "x.md"), t.root / "outside" / "new" / "x.md");
  EXPECT_EQ(canonicalVaultPath(vault / "Notes/"), vault / "Notes");
}

TEST(MetaDir, CreatedPrivate) {
  TempDir t;
  auto d = EnsureMetaDir(t.root, "history/Notes");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, t.root / ".zedizedu" / "history" / "Notes");
  for (auto p : {t.root / ".zedizedu", t.root / ".zedizedu/history", *d}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_FALSE(EnsureMetaDir(t.root, "../escape"));
}
