#include "base/fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace zz::base {
namespace {

bool anyTempLeft(const fs::path& dir) {
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

TEST(AtomicWrite, ReplacesWithModeAndLeavesNoTemp) {
  testing::TempDir t;
  auto f = t / "note.md";
  ASSERT_TRUE(atomicWriteFile(f, "one", 0644));
  ASSERT_TRUE(atomicWriteFile(f, "two", 0600));
  EXPECT_EQ(*readWholeFile(f), "two");
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(anyTempLeft(t.path()));

  auto missing = atomicWriteFile(t / "no" / "such" / "x.md", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().Message().rfind("failed to create temp file for " + (t / "no/such/x.md").string() + ": ", 0), 0u);

  // Renaming over a folder fails; the folder and no temp file remain.
  fs::create_directory(t / "dir.md");
  fs::create_directory(t / "dir.md" / "inner");
  auto overDir = atomicWriteFile(t / "dir.md", "x", 0644);
  ASSERT_FALSE(overDir);
  EXPECT_EQ(overDir.error().Message().rfind("failed to atomically replace", 0), 0u);
  EXPECT_TRUE(fs::is_directory(t / "dir.md"));
  EXPECT_FALSE(anyTempLeft(t.path()));
  EXPECT_TRUE(isAtomicTempName("a.md.tmp-12345"));
  EXPECT_FALSE(isAtomicTempName("a.md.tmp-"));
  EXPECT_FALSE(isAtomicTempName("a.tmp-x1.md"));
}

TEST(AtomicWrite, InPieces) {
  testing::TempDir t;
  auto f = t / "store.json";
  {
    auto w = AtomicFileWriter::Create(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("[1,"));
    ASSERT_TRUE(w->Write("2]"));
    EXPECT_FALSE(fs::exists(f));  // nothing in place before the commit
    ASSERT_TRUE(w->Commit(0600, false));
  }
  EXPECT_EQ(*readWholeFile(f), "[1,2]");
  {
    auto w = AtomicFileWriter::Create(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("half"));
  }  // dropped without a commit: the old content stays, no temp file
  EXPECT_EQ(*readWholeFile(f), "[1,2]");
  EXPECT_FALSE(anyTempLeft(t.path()));
}

TEST(FileErrors, CarryTheirErrnoAndTellMissingApart) {
  testing::TempDir t;
  auto missing = readWholeFile(t / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (t / "nope").string() + ": No such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_TRUE(isNotExist(missing.error().Wrap("reading the settings")));

  std::ofstream(t / "file") << "x";
  auto notDir = mkdirAll(t / "file" / "sub", 0700);
  ASSERT_FALSE(notDir);
  EXPECT_FALSE(isNotExist(notDir.error()));
  ASSERT_TRUE(mkdirAll(t / "a" / "b", 0700));
  ASSERT_TRUE(mkdirAll(t / "a" / "b", 0700));
  EXPECT_TRUE(fs::is_directory(t / "a" / "b"));
}

TEST(TempDir, IsCanonicalPrivateAndRemoved) {
  fs::path kept;
  {
    testing::TempDir t("zz-fs-test");
    kept = t.path();
    EXPECT_EQ(fs::canonical(kept), kept);
    EXPECT_TRUE(kept.filename().string().starts_with("zz-fs-test-"));
    struct stat st {};
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(t / "inner") << "x";
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace zz::base
