#include "internal/dashboard/vault_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/applog/applog.h"
#include "internal/dashboard/tick.h"
#include "internal/vault/test_support.h"

namespace zz::dashboard {
namespace {

namespace fs = std::filesystem;
using namespace vault::vaulttest;

struct Fixture {
  TempDir t;
  fs::path root = t.path() / "vault";
  FakeCrypto crypto;
  vault::FileService files{{&crypto, nullptr, {}}};
  fs::path logFile = t.path() / "log.txt";
  int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  applog::Logger log{{logFd}, applog::Level::kDebug};

  Fixture() {
    put(root / ".keys" / "private.key", "private");
    put(root / ".keys" / "public.key", "public");
  }
  ~Fixture() { ::close(logFd); }
  void open() { files.SetVaultPath(root); }
  Result<std::vector<Note>> read(bool include = true, std::size_t max = kMaxVaultNotes) {
    VaultReadOptions o;
    o.includeEncrypted = include;
    o.maxNotes = max;
    o.log = &log;
    return readVaultNotes(Context::Background(), files, o);
  }
  std::vector<std::string> paths(bool include = true) {
    std::vector<std::string> out;
    auto notes = read(include);
    EXPECT_TRUE(notes) << notes.error().Message();
    if (notes) {
      for (const Note& n : *notes) out.push_back(n.Path);
    }
    return out;
  }
  std::string logText() { return slurp(logFile); }
};

TEST(ReadVaultNotes, NoVault) {
  Fixture f;
  EXPECT_EQ(f.read().error().Message(), "no vault is open");
}

TEST(ReadVaultNotes, WalksInLexicalOrderOutsideHiddenFoldersAndLinks) {
  Fixture f;
  put(f.root / "b.md", "b");
  put(f.root / "a" / "z.md", "z");
  put(f.root / "a.md", "a");
  put(f.root / "A.MD", "upper");
  put(f.root / "notes.txt", "not markdown");
  put(f.root / ".zedizedu" / "x.md", "meta");
  put(f.root / ".hidden" / "y.md", "hidden");
  put(f.root / "folder" / ".dot.md", "dot file");
  put(f.t.path() / "outside" / "o.md", "outside");
  fs::create_directory_symlink(f.t.path() / "outside", f.root / "linked");
  fs::create_symlink(f.root / "b.md", f.root / "c.md");
  ASSERT_EQ(::mkfifo((f.root / "pipe.md").c_str(), 0600), 0);
  f.open();
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"A.MD", "a/z.md", "a.md", "b.md", "folder/.dot.md"}));
}

TEST(ReadVaultNotes, StopsAtTheCapInLexicalOrderAndSaysSoOnce) {
  Fixture f;
  for (int i = 0; i < 60; ++i) put(f.root / fmt::format("n{:03}.md", 59 - i), "x");
  f.open();
  auto notes = f.read(true, 50);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 50u);
  EXPECT_EQ(notes->front().Path, "n000.md");
  EXPECT_EQ(notes->back().Path, "n049.md");
  const std::string log = f.logText();
  EXPECT_NE(log.find("dashboard: vault walk stopped at 50 notes"), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped", log.find("stopped") + 1), std::string::npos) << log;
}

TEST(ReadVaultNotes, SixThousandNotesGiveTheFirstFiveThousand) {
  Fixture f;
  for (int i = 0; i < 6000; ++i) put(f.root / fmt::format("d{}/n{:04}.md", i % 7, i), "- [ ] x");
  f.open();
  auto notes = f.read();
  ASSERT_TRUE(notes) << notes.error().Message();
  ASSERT_EQ(notes->size(), 5000u);
  for (std::size_t i = 1; i < notes->size(); ++i) ASSERT_LT((*notes)[i - 1].Path, (*notes)[i].Path);
  EXPECT_EQ(notes->back().Path, "d5/n4996.md");  // d0..d4 whole (4286 notes), then d5 up to the cap
  EXPECT_NE(f.logText().find("dashboard: vault walk stopped at 5000 notes"), std::string::npos);
}

TEST(ReadVaultNotes, SizeLimitIsOneMebibyte) {
  Fixture f;
  put(f.root / "fits.md", std::string(kMaxNoteFileBytes, 'a'));
  put(f.root / "over.md", std::string(kMaxNoteFileBytes + 1, 'a'));
  f.open();
  EXPECT_EQ(f.paths(), std::vector<std::string>{"fits.md"});
}

TEST(ReadVaultNotes, EncryptedAndSensitiveNotesByView) {
  Fixture f;
  const std::string secret = "---\ntitle: Secret\ntags: [a, '#b']\n---\n- [ ] hidden task\n";
  put(f.root / "enc.md", FakeCrypto::seal(secret));
  put(f.root / "health.md", "---\nsensitivity: \" Health \"\n---\nsteps\n");
  put(f.root / "plain.md", "---\ntags: x, y\n---\nbody\n");
  f.open();

  // Locked: the encrypted note is skipped without a word.
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"health.md", "plain.md"}));
  EXPECT_EQ(f.logText(), "");

  f.files.SetPassphrase("pw");
  auto notes = f.read();
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 3u);
  const Note& enc = (*notes)[0];
  EXPECT_TRUE(enc.Encrypted);
  EXPECT_EQ(enc.Title, "Secret");
  EXPECT_EQ(enc.Body, "- [ ] hidden task\n");
  EXPECT_EQ(enc.Hash, ContentHash(secret));
  EXPECT_EQ(enc.Tags, (std::vector<std::string>{"a", "#b"}));
  EXPECT_TRUE((*notes)[1].Sensitive);
  EXPECT_FALSE((*notes)[1].Encrypted);
  EXPECT_EQ((*notes)[2].Tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ((*notes)[2].Fields["tags"], (Json{"x", "y"}));

  // The assistant's view leaves both out.
  EXPECT_EQ(f.paths(false), std::vector<std::string>{"plain.md"});
}

TEST(ReadVaultNotes, EndsWithTheContext) {
  Fixture f;
  put(f.root / "a.md", "a");
  f.open();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  VaultReadOptions o;
  o.log = &f.log;
  auto notes = readVaultNotes(ctx, f.files, o);
  ASSERT_FALSE(notes);
}

}  // namespace
}  // namespace zz::dashboard
