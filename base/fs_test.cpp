/*
 * Exercises the functions of base/fs.h on a real file system: atomic replacement, capped reads,
 * folders that resolve beneath themselves, and the temporary folder the tests stand on. A test
 * makes its own TempDir, acts, then checks the returned Error together with what is left on disk.
 * The folder-flush test also swaps a hook and collects what it sees in a variable at namespace
 * scope, so it has to put the hook back before it ends.
 */
#include "base/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace zz::base {
namespace {

// Searches all levels below dir for ".tmp-" anywhere in a name, which is looser than
// isAtomicTempName: "a.tmp-x1.md" would count here. A test that uses this must not give its own
// files such a name.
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
  // The different mode shows that the mode comes from the call and not from the file being
  // replaced.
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
  ASSERT_NE(missing.error().As<SysErrno>(), nullptr);
  EXPECT_EQ(missing.error().As<SysErrno>()->code, ENOENT);

  // Renaming over a folder fails; the folder and no temp file remain.
  fs::create_directory(t / "dir.md");
  fs::create_directory(t / "dir.md" / "inner");
  auto overDir = atomicWriteFile(t / "dir.md", "x", 0644);
  ASSERT_FALSE(overDir);
  EXPECT_EQ(overDir.error().Message().rfind("failed to atomically replace", 0), 0u);
  EXPECT_TRUE(fs::is_directory(t / "dir.md"));
  EXPECT_FALSE(anyTempLeft(t.path()));
  EXPECT_TRUE(isAtomicTempName("a.md.tmp-12345"));
  // Something must follow the marker, and the next case shows that "x1.md" after it does not count
  // either.
  EXPECT_FALSE(isAtomicTempName("a.md.tmp-"));
  EXPECT_FALSE(isAtomicTempName("a.tmp-x1.md"));
}

// The folder flush that makes a rename durable, seen through the seam: it
// follows the rename, and its failure is reported with the new content in
// place; a file system that cannot flush folders is no failure.
std::vector<std::string> flushed;  // what the folder held at each flush
int failingFolderSync(int fd) {
  // Reads through the descriptor being flushed, so the record shows what was in place at that
  // moment. The folder has to hold a state.json.
  flushed.push_back(*readWholeFile(*descriptorPath(fd) / "state.json"));
  // Set after the read above, which may change errno itself.
  errno = EIO;
  return -1;
}
int unsupportedFolderSync(int) {
  errno = EINVAL;
  return -1;
}

TEST(AtomicWrite, FlushesTheFolderAfterTheRename) {
  testing::TempDir t;
  ASSERT_TRUE(atomicWriteFile(t / "state.json", "old", 0600));
  const FolderSyncFunc real = setFolderSyncForTest(&failingFolderSync);
  auto failed = atomicWriteFile(t / "state.json", "new", 0600);
  auto dir = Dir::Open(t.path());
  auto inDir = dir->writeFileAtomic("state.json", "newer", 0600);
  // The last argument turns the folder flush off, so this write succeeds with the failing hook
  // still installed and adds nothing to flushed.
  auto unflushed = dir->writeFileAtomic("state.json", "derived", 0600, false);
  setFolderSyncForTest(&unsupportedFolderSync);
  auto unsupported = atomicWriteFile(t / "state.json", "newest", 0600);
  // Restored before the first assertion below, since a failing ASSERT returns from the test at
  // once and would leave the hook installed.
  setFolderSyncForTest(real);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "failed to flush the folder of " + (t / "state.json").string() + ": Input/output error");
  EXPECT_FALSE(inDir);
  EXPECT_TRUE(unflushed);
  EXPECT_TRUE(unsupported);
  // "old" was written before the hook, "derived" skipped the flush and "newest" met the other
  // hook. Had the flush come before the rename, the first entry would be "old".
  EXPECT_EQ(flushed, (std::vector<std::string>{"new", "newer"}));
  EXPECT_EQ(*readWholeFile(t / "state.json"), "newest");
  EXPECT_FALSE(anyTempLeft(t.path()));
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

TEST(AtomicWrite, NoReplaceCommitLeavesAnExistingTargetAlone) {
  testing::TempDir t;
  auto f = t / "registry.json";
  {
    auto w = AtomicFileWriter::Create(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("first"));
    ASSERT_TRUE(w->CommitNoReplace(0640));
  }
  EXPECT_EQ(*readWholeFile(f), "first");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto w = AtomicFileWriter::Create(f);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Write("second"));
  auto again = w->CommitNoReplace(0600);
  ASSERT_FALSE(again);
  const SysErrno* e = again.error().As<SysErrno>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, EEXIST);
  EXPECT_EQ(*readWholeFile(f), "first");
  // The second writer is still alive here, so the failed commit itself must have removed the
  // temporary file, not the destructor.
  EXPECT_FALSE(anyTempLeft(t.path()));
}

TEST(FileErrors, CarryTheirErrnoAndTellMissingApart) {
  testing::TempDir t;
  auto missing = readWholeFile(t / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (t / "nope").string() + ": No such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  // Wrapping adds context but must keep the errno reachable, or a missing file could no longer be
  // told apart.
  EXPECT_TRUE(isNotExist(missing.error().Wrap("reading the settings")));

  std::ofstream(t / "file") << "x";
  // A regular file stands where a folder is needed, which is a different failure from a missing
  // path.
  auto notDir = mkdirAll(t / "file" / "sub", 0700);
  ASSERT_FALSE(notDir);
  EXPECT_FALSE(isNotExist(notDir.error()));
  ASSERT_TRUE(mkdirAll(t / "a" / "b", 0700));
  ASSERT_TRUE(mkdirAll(t / "a" / "b", 0700));
  EXPECT_TRUE(fs::is_directory(t / "a" / "b"));
}

TEST(AtomicWrite, TargetWithTheLongestNameAFolderTakes) {
  testing::TempDir t;
  // 255 bytes: the temporary file's name cannot be the target's plus more.
  const auto f = t / std::string(252, 'n').append(".md");
  ASSERT_TRUE(atomicWriteFile(f, "one", 0644));
  ASSERT_TRUE(atomicWriteFile(f, "two", 0644));
  EXPECT_EQ(*readWholeFile(f), "two");
  EXPECT_FALSE(anyTempLeft(t.path()));
  // A name that begins with the marker counts too: nothing can be appended to a 255-byte target
  // name, so a temporary name need not start with the target's.
  EXPECT_TRUE(isAtomicTempName(".tmp-12345"));
}

TEST(ReadWholeFile, RefusesPipesDevicesAndFilesPastTheCap) {
  testing::TempDir t;
  // Nothing opens the pipe for writing, so a plain blocking open for reading would hang.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  // The device has no end to read up to, and as it is reached through a link, the check must look
  // at the link's target.
  fs::create_symlink("/dev/zero", t / "zero");
  std::ofstream(t / "big") << std::string(100, 'x');
  // Each returns at once: the pipe is not waited on, the device not read.
  for (const char* name : {"pipe", "zero"}) {
    auto r = readWholeFile(t / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Is(ErrNotRegularFile)) << r.error().Message();
  }
  auto big = readWholeFile(t / "big", 99);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrFileTooLarge));
  // The cap is inclusive: 100 bytes pass at 100 and fail at 99.
  EXPECT_EQ(readWholeFile(t / "big", 100)->size(), 100u);
}

TEST(Dir, ResolvesBeneathItselfOnly) {
  testing::TempDir t;
  fs::create_directories(t / "root" / "a");
  fs::create_directories(t / "out");
  std::ofstream(t / "root" / "a" / "in.md") << "in";
  std::ofstream(t / "out" / "secret") << "secret";
  fs::create_symlink("a", t / "root" / "inside");                // stays inside: followed
  fs::create_symlink("../out", t / "root" / "up");               // leaves: refused
  fs::create_symlink((t / "out").string(), t / "root" / "abs");  // absolute: refused
  auto root = Dir::Open(t / "root");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root->readFile("inside/in.md"), "in");
  // The first three lead to a file that exists, so a refusal cannot be mistaken for a missing
  // file. EXDEV is what Linux reports when a path would leave the folder it is resolved beneath.
  for (const char* rel : {"up/secret", "abs/secret", "../out/secret", "/proc/self/root/etc/hostname"}) {
    auto r = root->readFile(rel);
    ASSERT_FALSE(r) << rel;
    ASSERT_NE(r.error().As<SysErrno>(), nullptr) << rel;
    EXPECT_EQ(r.error().As<SysErrno>()->code, EXDEV) << rel;
  }
  // Folders made on the way, never through a link that leaves.
  auto made = root->openDir("x/y/z", true, 0755);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(t / "root" / "x" / "y" / "z"));
  EXPECT_EQ(*made->realPath(), t / "root" / "x" / "y" / "z");
  // The link leads to an existing folder, so "new" could be created outside the root if the link
  // were followed.
  EXPECT_FALSE(root->openDir("up/new", true, 0755));
  EXPECT_FALSE(fs::exists(t / "out" / "new"));
}

TEST(Dir, RemoveAllTakesLinksNotTheirTargetsAndMissingIsAnError) {
  testing::TempDir t;
  fs::create_directories(t / "root" / "tree" / "deep");
  fs::create_directories(t / "out");
  std::ofstream(t / "out" / "keep") << "k";
  std::ofstream(t / "root" / "tree" / "deep" / "n.md") << "n";
  // Following this link during the removal would delete "keep".
  fs::create_directory_symlink(t / "out", t / "root" / "tree" / "link");
  auto root = Dir::Open(t / "root");
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->removeAll("tree"));
  EXPECT_FALSE(fs::exists(t / "root" / "tree"));
  EXPECT_TRUE(fs::exists(t / "out" / "keep"));
  auto gone = root->removeAll("tree");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isNotExist(gone.error()));
  EXPECT_FALSE(root->unlink("tree"));
}

TEST(TempDir, IsCanonicalPrivateAndRemoved) {
  fs::path kept;
  {
    testing::TempDir t("zz-fs-test");
    kept = t.path();
    // Equality means the path holds no symbolic links. The realPath comparison in the Dir test
    // depends on that.
    EXPECT_EQ(fs::canonical(kept), kept);
    EXPECT_TRUE(kept.filename().string().starts_with("zz-fs-test-"));
    struct stat st {};
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Makes the folder non-empty, so its removal has to take the contents too.
    std::ofstream(t / "inner") << "x";
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace zz::base
