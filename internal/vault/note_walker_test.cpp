/*
 * Builds real vaults on disk, with links, a FIFO and program folders, and checks which entries the
 * walk hands out and what the readers make of them. Most tests start from WalkerVault, add notes
 * of their own, collect a walk with walkAll and compare it with the expected order through rels.
 * The swap test changes the vault between two steps of one walk, so the order of its calls
 * matters. The last test asks the same questions of single paths, without a walk.
 */
#include "internal/vault/note_walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>

#include "internal/vault/note_walker_fixture.h"
#include "internal/vault/vault_root.h"

namespace zz::vault {
namespace {

using namespace vaulttest;

// A folder gets a trailing "/", so one list of strings shows both the order and which entries are
// folders.
std::vector<std::string> rels(const std::vector<WalkedNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.folder ? n.rel + "/" : n.rel);
  return out;
}

// Next appends to out, so every batch gathers in the same vector until the first false ends the
// loop.
std::vector<WalkedNote> walkAll(NoteWalker& w, std::size_t batch = 1000) {
  std::vector<WalkedNote> out;
  while (*w.Next(Context::Background(), batch, out)) {
  }
  return out;
}

TEST(NoteWalker, HandsOutOnlyTheVaultsNotesOfEveryKind) {
  WalkerVault v;
  // Nested program folders are left out at any depth, hidden ones entered.
  put(v.vault / "Projects" / kMetaDirName / "Deep.md", "x");
  put(v.vault / "Projects" / kKeysDirName / "Key.md", "x");
  put(v.vault / "Projects" / "b.MD", "x");
  put(v.vault / "Projects" / "a.md", "x");
  put(v.vault / "Projects" / "notes.txt", "x");
  std::vector<std::string> want = v.walked();
  // Order goes by bytes: ".hidden" and "Plain.md" sort before "Projects", while "Secret.md" and
  // the lower-case "caf" name sort after it, hence the offset of 2.
  want.insert(want.begin() + 2, {"Projects/a.md", "Projects/b.MD"});

  // Batches of 1 and 3 make the walk stop and resume inside folders, while 1000 takes everything
  // at once; the result must be the same.
  for (std::size_t batch : {1, 3, 1000}) {
    auto w = NoteWalker::Open(v.vault);
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(rels(walkAll(*w, batch)), want) << batch;
  }
  auto listed = listVaultNotes(Context::Background(), v.vault);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, want);
}

TEST(NoteWalker, CallersRulesAndFoldersAndStarts) {
  WalkerVault v;
  put(v.vault / "Health" / "Sources" / "s.md", "x");
  put(v.vault / "Health" / "day.md", "x");

  NoteWalker::Options noHidden;
  noHidden.enter = [](std::string_view rel, std::string_view name) {
    // The first condition drops .hidden by its name; the second drops one nested folder by its
    // path, so Health itself is still entered.
    return name.front() != '.' && rel != "Health/Sources";
  };
  noHidden.folders = true;
  auto w = NoteWalker::Open(v.vault, {}, noHidden);
  ASSERT_TRUE(w);
  EXPECT_EQ(rels(walkAll(*w)),
            (std::vector<std::string>{"Health/", "Health/day.md", "Plain.md", "Secret.md", "caf\xe9.md"}));

  // From a folder of the vault, paths are relative to it.
  auto from = NoteWalker::Open(v.vault, v.vault / "Health");
  ASSERT_TRUE(from);
  // "Sources" comes before "day.md" because upper-case letters have smaller byte values.
  EXPECT_EQ(rels(walkAll(*from)), (std::vector<std::string>{"Sources/s.md", "day.md"}));
  // A start in a program folder walks nothing; one through a link, or out
  // of the vault, fails.
  auto trash = NoteWalker::Open(v.vault, kTrashDirName);
  ASSERT_TRUE(trash);
  EXPECT_TRUE(walkAll(*trash).empty());
  EXPECT_FALSE(NoteWalker::Open(v.vault, "LinkedFolder"));
  EXPECT_TRUE(NoteWalker::Open(v.vault, v.outside).error().Is(ErrPathOutsideVault));
  EXPECT_TRUE(NoteWalker::Open(v.vault, "../outside").error().Is(ErrPathOutsideVault));

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The context is canceled before the first Next, so the walk must report that instead of handing
  // out entries.
  cancel();
  auto again = NoteWalker::Open(v.vault);
  std::vector<WalkedNote> out;
  EXPECT_TRUE(again->Next(ctx, 10, out).error().Is(ErrCanceled));
}

TEST(NoteWalker, ReadsThroughTheDescriptorAndNeverWhatASwapBroughtIn) {
  WalkerVault v;
  put(v.vault / "B" / "inner.md", "inner");
  put(v.vault / "C.md", "c");
  auto root = VaultRoot::Open(v.vault);
  ASSERT_TRUE(root);
  auto w = NoteWalker::Open(**root);
  ASSERT_TRUE(w);
  std::vector<WalkedNote> first;
  // Taking a single entry pauses the walk in .hidden, before it reaches B, so the swap below
  // happens in the middle of the walk.
  ASSERT_TRUE(w->Next(Context::Background(), 1, first));
  ASSERT_EQ(rels(first), std::vector<std::string>{".hidden/Hidden.md"});

  // After the listing: the folder B and the note C.md become links out.
  fs::remove_all(v.vault / "B");
  fs::create_directory_symlink(v.outside / "folder", v.vault / "B");
  std::vector<WalkedNote> rest = walkAll(*w);
  EXPECT_EQ(rels(rest), (std::vector<std::string>{"C.md", "Plain.md", "Secret.md", "caf\xe9.md"}));
  // C.md was already handed out as a regular note, so here it is the read, not the walk, that must
  // notice the link.
  fs::remove(v.vault / "C.md");
  fs::create_symlink(v.outside / "secret.md", v.vault / "C.md");

  std::mutex mu;
  std::map<std::string, std::string> read;  // rel → text or error
  auto r = readWalkedNotes(Context::Background(), rest, v.vault, 1 << 20, 4, [&](std::size_t i, Result<NoteText> t) {
    // The callback may run on several readers at once, and the map needs the lock.
    std::lock_guard lk(mu);
    read[rest[i].rel] = t ? t->text : "error: " + t.error().Message();
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(read.size(), 4u);
  EXPECT_EQ(read["C.md"], "error: open " + (v.vault / "C.md").string() + ": not a regular file");
  EXPECT_EQ(read["Plain.md"], "# Plain\n\nThe plainword note.\n");
  // rest[1] is Plain.md, whose text is longer than the cap of 4 bytes.
  auto big = readWalkedNote(rest[1], v.vault / "Plain.md", 4);
  EXPECT_TRUE(big.error().Is(base::ErrFileTooLarge));
}

TEST(NoteWalker, ReadsManyNotesOnThePoolOnceEach) {
  TempDir t;
  // Three-digit padding makes byte order equal number order, so entry i of the walk holds the text
  // of i; unpadded, "n10" would sort before "n2".
  for (int i = 0; i < 300; ++i) put(t.path() / fmt::format("n{:03}.md", i), std::to_string(i));
  auto w = NoteWalker::Open(t.path());
  std::vector<WalkedNote> all = walkAll(*w);
  ASSERT_EQ(all.size(), 300u);
  // Readers on different threads count here, so each counter is atomic; a note read twice or
  // skipped shows as a count other than 1.
  std::vector<std::atomic<int>> calls(all.size());
  std::atomic<bool> right{true};
  ASSERT_TRUE(readWalkedNotes(Context::Background(), all, t.path(), 64, 8, [&](std::size_t i, Result<NoteText> text) {
    calls[i]++;
    if (!text || text->text != std::to_string(i) || !S_ISREG(text->st.st_mode)) right = false;
  }));
  EXPECT_TRUE(right);
  for (auto& c : calls) EXPECT_EQ(c.load(), 1);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(readWalkedNotes(ctx, all, t.path(), 64, 8, [](std::size_t, Result<NoteText>) {}).error().Is(ErrCanceled));
}

TEST(NoteWalker, OnePathIsANoteWhereTheWalkWouldHandItOut) {
  WalkerVault v;
  put(v.vault / "Sub" / "n.md", "x");
  // This link stays inside the vault, which shows that links are refused for being links and not
  // only for leading out.
  fs::create_directory_symlink(v.vault / "Sub", v.vault / "SubLink");
  const struct {
    fs::path path;
    bool note;
  } cases[] = {
      {v.vault / "Plain.md", true},
      {"Plain.md", true},
      {v.vault / ".hidden/Hidden.md", true},
      {v.vault / "caf\xe9.md", true},
      {v.vault / "Sub/n.md", true},
      {v.vault / v.kinds[1].rel, false},
      {v.vault / "Link.md", false},
      {v.vault / "LinkedFolder/Inner.md", false},
      {v.vault / "Alias.md", false},
      {v.vault / "SubLink/n.md", false},
      {v.vault / "x.md", false},
      {v.vault / v.kinds[7].rel, false},
      {v.vault / "Missing.md", false},
      {v.vault / "Sub", false},
      {v.vault / "../outside/secret.md", false},
      {v.outside / "secret.md", false},
      {v.vault, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isVaultNote(v.vault, c.path), c.note) << c.path;

  auto dir = base::Dir::Open(v.vault);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(openVaultNote(*dir, "Sub/n.md"));
  EXPECT_TRUE(openVaultNote(*dir, "x.md").error().Is(base::ErrNotRegularFile));
  EXPECT_TRUE(openVaultNote(*dir, "Link.md").error().Is(base::ErrNotRegularFile));
  // A link in the middle of the path gives ELOOP, while a link as the last part, above, counts as
  // not a regular file.
  EXPECT_EQ(openVaultNote(*dir, "SubLink/n.md").error().As<base::SysErrno>()->code, ELOOP);
  EXPECT_TRUE(openVaultNote(*dir, "../outside/secret.md").error().Is(ErrPathOutsideVault));
}

}  // namespace
}  // namespace zz::vault
