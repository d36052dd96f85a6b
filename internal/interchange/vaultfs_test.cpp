#include "internal/interchange/vaultfs.h"
#include "internal/interchange/testing/fakes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/vault/note_walker.h"

namespace zz::interchange {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

ConfinedDir confined(const fs::path& root, std::int64_t cap = 0, bool rejectProtected = true) {
  auto d = ConfinedDir::New(root.string(), cap, rejectProtected);
  EXPECT_TRUE(d) << d.error().Message();
  return *d;
}

bool hasTempFiles(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (base::isAtomicTempName(e.path().filename().string())) return true;
  }
  return false;
}

TEST(ConfinedDir, RootMustBeAnAbsoluteFolder) {
  TempDir tmp;
  testing::writeFile(tmp / "file", "x");
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");

  EXPECT_EQ(ConfinedDir::New("relative/dir", 0, true).error().Message(), "root must be an absolute directory path");
  EXPECT_EQ(ConfinedDir::New("   ", 0, true).error().Message(), "root must be an absolute directory path");
  EXPECT_EQ(ConfinedDir::New((tmp / "file").string(), 0, true).error().Message(), "root path is not a directory");
  auto missing = ConfinedDir::New((tmp / "nope").string(), 0, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("root folder not found: ", 0), 0u);
  auto viaLink = confined(tmp / "link");
  EXPECT_EQ(viaLink.CanonRoot(), (tmp / "real").string());
  EXPECT_EQ(viaLink.maxBytes(), ooxml::DefaultCaps.MaxArchiveBytes);
}

TEST(ConfinedDir, RefusesInvalidAndProtectedPaths) {
  TempDir tmp;
  auto d = confined(tmp.path());
  for (std::string rel :
       {std::string(), std::string("/abs"), std::string("a\\b"), std::string("a\0b", 3), std::string("a//b"),
        std::string("a/"), std::string("./a"), std::string("a/./b"), std::string("../a"), std::string("a/../b"),
        std::string("C:/x"), std::string("."), std::string("..")}) {
    for (bool read : {true, false}) {
      auto r = d.Resolve(rel, read);
      ASSERT_FALSE(r) << rel;
      EXPECT_TRUE(r.error().Is(ErrOutsideRoot));
      EXPECT_EQ(r.error().Message(), std::string(ErrOutsideRoot.text) + ": invalid relative path " + Quote(rel));
    }
  }
  for (const std::string& rel : std::vector<std::string>{".keys/private.asc", ".ZEDIZEDU/interchange/registry.json",
                                                         ".Keys", std::string(zz::vault::kMetaDirName)}) {
    auto r = d.Resolve(rel, true);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(r.error().Is(ErrProtectedDir));
    EXPECT_EQ(r.error().Message(), std::string(ErrProtectedDir.text) + ": " + rel);
  }
  EXPECT_TRUE(d.Resolve("notes/.keys/file.docx", true));
  auto open = confined(tmp.path(), 0, false);
  auto reg = open.Resolve(kRegistryRelPath, false);
  ASSERT_TRUE(reg);
  EXPECT_EQ(*reg, (tmp / kRegistryRelPath).string());
}

TEST(ConfinedDir, LinksAreJudgedAtEveryComponent) {
  TempDir tmp;
  TempDir elsewhere;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "docs/inner");
  testing::writeFile(root / "docs/inner/a.docx", "A");
  testing::writeFile(elsewhere / "secret.docx", "S");
  fs::create_directory_symlink(elsewhere.path(), root / "out");
  fs::create_directory_symlink(root / "docs", root / "alias");
  fs::create_symlink(elsewhere / "secret.docx", root / "docs/outfile.docx");
  fs::create_symlink(root / "docs/inner/a.docx", root / "docs/infile.docx");
  fs::create_directory_symlink(root / "gone", root / "dangling");
  fs::create_symlink(root / "missing.docx", root / "docs/dangling.docx");
  auto d = confined(root);
  const std::string outsideText = ErrOutsideRoot.text;

  struct Case {
    std::string rel;
    bool read;
    std::string want;  // "" refused as outside, otherwise the resolved path
  };
  const std::vector<Case> cases = {
      {"out/secret.docx", true, ""},
      {"out/secret.docx", false, ""},
      {"out/new/x.docx", false, ""},
      {"docs/outfile.docx", true, ""},
      {"docs/outfile.docx", false, ""},
      {"alias/inner/a.docx", true, (root / "docs/inner/a.docx").string()},
      {"docs/infile.docx", true, (root / "docs/inner/a.docx").string()},
      {"docs/infile.docx", false, (root / "docs/infile.docx").string()},
      {"dangling/x.docx", true, ""},
      {"dangling/x.docx", false, ""},
      {"docs/dangling.docx", true, ""},
      {"docs/dangling.docx", false, ""},
      {"new/deeper/x.docx", true, (root / "new/deeper/x.docx").string()},
      {"new/deeper/x.docx", false, (root / "new/deeper/x.docx").string()},
  };
  for (const auto& c : cases) {
    auto r = d.Resolve(c.rel, c.read);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.rel << " read=" << c.read << " gave " << *r;
      EXPECT_EQ(r.error().Message(), outsideText) << c.rel;
    } else {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.rel;
    }
  }
  // A link to the root itself as the last component never stands for it.
  fs::create_directory_symlink(root, root / "self");
  EXPECT_FALSE(d.Resolve("self", true));
}

TEST(ConfinedDir, StatReadAndWrite) {
  TempDir tmp;
  const auto ctx = Context::Background();
  auto d = confined(tmp.path(), 16);
  testing::writeFile(tmp / "exact.bin", std::string(16, 'x'));
  testing::writeFile(tmp / "over.bin", std::string(17, 'x'));

  auto missing = d.Stat(ctx, "no/such.docx");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->Missing);
  EXPECT_TRUE(base::isNotExist(d.ReadFile(ctx, "no/such.docx").error()));

  auto exact = d.Stat(ctx, "exact.bin");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->Size, 16);
  EXPECT_EQ(exact->Hash, "sha256:" + base::Sha256Hex(std::string(16, 'x')));
  EXPECT_FALSE(exact->MTime.IsZero());
  EXPECT_EQ(*d.ReadFile(ctx, "exact.bin"), std::string(16, 'x'));
  auto over = d.Stat(ctx, "over.bin");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ooxml::ErrTooLarge));
  EXPECT_EQ(over.error().Message(), "file is too large to convert: over.bin is 17 bytes (limit 16)");
  EXPECT_TRUE(d.ReadFile(ctx, "over.bin").error().Is(ooxml::ErrTooLarge));
  EXPECT_EQ(d.WriteFileAtomic(ctx, "w.bin", std::string(17, 'y')).error().Message(),
            "file is too large to convert: write of 17 bytes exceeds 16");

  // A write makes the missing folders and replaces the file whole.
  ASSERT_TRUE(d.WriteFileAtomic(ctx, "a/b/c.docx", "one"));
  ASSERT_TRUE(d.WriteFileAtomic(ctx, "a/b/c.docx", "two"));
  EXPECT_EQ(testing::readFile(tmp / "a/b/c.docx"), "two");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "a/b/c.docx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file replaced in place keeps its mode, by either kind of replace.
  for (unsigned mode : {0644u, 0640u}) {
    ASSERT_EQ(::chmod((tmp / "a/b/c.docx").c_str(), mode), 0);
    ASSERT_TRUE(d.WriteFileAtomic(ctx, "a/b/c.docx", "three"));
    ASSERT_EQ(::stat((tmp / "a/b/c.docx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    ASSERT_TRUE(d.ReplaceFileIf(ctx, "a/b/c.docx", "four", [](int) -> Result<bool> { return true; }));
    ASSERT_EQ(::stat((tmp / "a/b/c.docx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }

  // Creation never replaces.
  ASSERT_TRUE(d.CreateFile(ctx, "a/new.docx", "first"));
  auto taken = d.CreateFile(ctx, "a/new.docx", "second");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(ErrFileExists));
  EXPECT_EQ(testing::readFile(tmp / "a/new.docx"), "first");

  // A conditional replace sees exactly the file it displaced, and puts
  // back one it was not meant to replace.
  std::string seen;
  auto holds = [&](const std::string& want) {
    return [&seen, want](int fd) -> Result<bool> {
      seen = *base::readWholeFd(fd, "displaced");
      return seen == want;
    };
  };
  ASSERT_TRUE(d.ReplaceFileIf(ctx, "a/new.docx", "third", holds("first")));
  EXPECT_EQ(testing::readFile(tmp / "a/new.docx"), "third");
  auto refused = d.ReplaceFileIf(ctx, "a/new.docx", "fourth", holds("first"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(base::ErrFileChanged));
  EXPECT_EQ(seen, "third");
  EXPECT_EQ(testing::readFile(tmp / "a/new.docx"), "third");
  EXPECT_TRUE(d.ReplaceFileIf(ctx, "a/gone.docx", "x", holds("")).error().Is(base::ErrFileChanged));
  EXPECT_FALSE(fs::exists(tmp / "a/gone.docx"));

  fs::create_directories(tmp / "folder.docx");
  EXPECT_EQ(d.WriteFileAtomic(ctx, "folder.docx", "x").error().Message(), "folder.docx: target is a directory");
  EXPECT_EQ(d.Stat(ctx, "folder.docx").error().Message(), "folder.docx: path is a directory");
  EXPECT_FALSE(hasTempFiles(tmp.path()));

  auto [cancelled, cancel] = Context::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(d.Stat(cancelled, "exact.bin"));
  EXPECT_FALSE(d.WriteFileAtomic(cancelled, "x.bin", "x"));
}

TEST(ConfinedDir, WriteThroughALastComponentLinkReplacesTheLink) {
  TempDir tmp;
  const auto ctx = Context::Background();
  testing::writeFile(tmp / "target.docx", "original");
  fs::create_symlink(tmp / "target.docx", tmp / "link.docx");
  auto d = confined(tmp.path());
  ASSERT_TRUE(d.WriteFileAtomic(ctx, "link.docx", "new"));
  EXPECT_FALSE(fs::is_symlink(tmp / "link.docx"));
  EXPECT_EQ(testing::readFile(tmp / "link.docx"), "new");
  EXPECT_EQ(testing::readFile(tmp / "target.docx"), "original");
}

TEST(ConfinedDir, RefusesWhatIsNotARegularFile) {
  TempDir tmp;
  const auto ctx = Context::Background();
  ASSERT_EQ(::mkfifo((tmp / "hub.docx").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero.docx");
  const bool haveDevice = ::mknod((tmp / "dev.docx").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  auto d = confined(tmp.path());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.Stat(ctx, "hub.docx").error().Message(), "hub.docx: not a regular file");
  EXPECT_EQ(d.ReadFile(ctx, "hub.docx").error().Message(), "hub.docx: not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(d.Stat(ctx, "zero.docx").error().Is(ErrOutsideRoot));
  if (haveDevice) {
    EXPECT_EQ(d.ReadFile(ctx, "dev.docx").error().Message(), "dev.docx: not a regular file");
  }
}

TEST(FileRegistryStore, LoadsAbsentAndSavesIntoAPrivateFolder) {
  TempDir tmp;
  const auto ctx = Context::Background();
  auto store = FileRegistryStore::New(tmp.path().string());
  ASSERT_TRUE(store);
  auto reg = store->Load(ctx);
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->Documents.empty());
  Document doc;
  doc.kind = "document";
  doc.Path = "a.docx";
  reg->Documents["doc_1"] = doc;
  ASSERT_TRUE(store->Save(ctx, *reg));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / ".zedizedu/interchange").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto again = store->Load(ctx);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Documents.at("doc_1").Path, "a.docx");

  testing::writeFile(tmp / kRegistryRelPath, "{");
  auto broken = store->Load(ctx);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Is(ErrRegistryUnreadable));
}

// A folder below the root is swapped for a link to an outside folder again
// and again while readers, hashers and writers go through it.
// Writers that make the same new folders at once all land in them.
TEST(ConfinedDir, WritersMakingOneNewFolderAtOnceAllSucceed) {
  TempDir tmp;
  const auto ctx = Context::Background();
  auto d = confined(tmp.path());
  constexpr int kWriters = 6, kRounds = 60;
  std::atomic<int> arrived{0};
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        // All writers start each round together.
        arrived.fetch_add(1);
        while (arrived.load() < (round + 1) * kWriters) std::this_thread::yield();
        auto r = d.CreateFile(ctx, fmt::format("r{}/a/b/f{}.md", round, w), "x");
        if (!r && failures[w].empty()) failures[w] = r.error().Message();
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], "") << "writer " << w;
  for (int round = 0; round < kRounds; ++round) {
    for (int w = 0; w < kWriters; ++w) EXPECT_TRUE(fs::exists(tmp / fmt::format("r{}/a/b/f{}.md", round, w)));
  }
}

TEST(ConfinedDir, SwappingAFolderForALinkNeverLeadsOutside) {
  TempDir tmp;
  TempDir elsewhere;
  const auto ctx = Context::Background();
  const std::string secret = "OUTSIDE-SECRET";
  testing::writeFile(elsewhere / "f.docx", secret);
  struct stat before {};
  ASSERT_EQ(::stat((elsewhere / "f.docx").c_str(), &before), 0);
  testing::writeFile(tmp / "real/f.docx", "inside");
  auto d = confined(tmp.path());

  std::atomic<bool> stop{false};
  std::atomic<int> leaks{0};
  std::thread swapper([&] {
    const fs::path sub = tmp / "sub";
    const fs::path real = tmp / "real";
    const fs::path link = tmp / "sublink";
    ::symlink(elsewhere.path().c_str(), link.c_str());
    for (int i = 0; i < 10000; ++i) {
      // sub is the real folder, then the link to the outside one.
      ::rename(real.c_str(), sub.c_str());
      ::rename(sub.c_str(), real.c_str());
      ::rename(link.c_str(), sub.c_str());
      ::rename(sub.c_str(), link.c_str());
    }
    stop = true;
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      while (!stop) {
        if (w == 0) {
          auto r = d.ReadFile(ctx, "sub/f.docx");
          if (r && r->find(secret) != std::string::npos) ++leaks;
        } else if (w == 1) {
          auto r = d.Stat(ctx, "sub/f.docx");
          if (r && r->Hash == "sha256:" + base::Sha256Hex(secret)) ++leaks;
        } else {
          (void)d.WriteFileAtomic(ctx, "sub/f.docx", "written");
        }
      }
    });
  }
  swapper.join();
  for (auto& t : workers) t.join();
  EXPECT_EQ(leaks.load(), 0);
  EXPECT_EQ(testing::readFile(elsewhere / "f.docx"), secret);
  struct stat after {};
  ASSERT_EQ(::stat((elsewhere / "f.docx").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(hasTempFiles(elsewhere.path()));
}

}  // namespace
}  // namespace zz::interchange
