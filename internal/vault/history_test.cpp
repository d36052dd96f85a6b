/*
 * Runs noteHistory against a temporary vault and checks which texts it keeps, under what ids, for
 * how long and with what file modes. A capture is handed the text about to be replaced and the
 * text replacing it; the note itself is never written, so the arguments alone decide what is kept.
 * Listing and reading by id then show the outcome. Time is moved by hand, which makes intervals,
 * ages and ids exact. Later tests cover sealing, dropping, parallel captures and the path test for
 * the history tree.
 */
#include "internal/vault/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::vault {
namespace {

using namespace std::chrono;
using TempVault = vaulttest::TempDir;
using vaulttest::slurp;

constexpr std::string_view kArmor = kArmorHeader;

// Armors by prefixing; "decrypts" while `unlocked`; fails to encrypt texts
// containing "refuse".
struct FakeCrypto : HistoryCrypto {
  // While false, decryption answers nullopt, as if no passphrase were held. A test flips it
  // midway, and history sees the change on its next call because it holds a pointer to this
  // object.
  bool unlocked = false;
  Result<std::string> EncryptMessage(const fs::path& publicKey, std::string_view plain) override {
    EXPECT_EQ(publicKey.filename(), "public.key");
    if (plain.find("refuse") != std::string_view::npos) return Error("cannot encrypt");
    return std::string(kArmor) + "\n" + std::string(plain);
  }
  std::optional<std::string> decryptWithHeldPassphrase(std::string_view armored) override {
    if (!unlocked || !armored.starts_with(kArmor)) return std::nullopt;
    // Skips the header and the one newline that EncryptMessage put after it, so the two methods
    // undo each other exactly.
    return std::string(armored.substr(kArmor.size() + 1));
  }
};

struct HistoryFixture : ::testing::Test {
  TempVault vault;
  FakeCrypto crypto;
  SysTime clock = sys_days(year{2024} / 1 / 2) + hours(15) + minutes(4) + seconds(5);
  // Declared after vault, crypto and clock because it refers to all three; members are destroyed
  // in reverse order, so they outlive it. The lambdas read through this on each call, so a test
  // moves time simply by changing clock.
  noteHistory history{[this] { return vault.path(); }, &crypto, HistoryOptions{[this] { return clock; }}};

  fs::path note(const std::string& rel) { return vault.path() / rel; }
  std::vector<std::string> snapshots(const std::string& rel) {
    std::vector<std::string> out;
    auto list = history.listVersions(note(rel));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns a vector. The next line leaves by hand on failure.
    EXPECT_TRUE(list) << list.error().Message();
    if (!list) return out;
    for (const auto& v : *list) out.push_back(*history.readSnapshot(note(rel), v.id));
    return out;  // newest first
  }
  // Captures plain text, as the false argument says. The ASSERT also makes every use a check that
  // capturing succeeds, even where nothing is kept; on failure it leaves only this helper, and the
  // test goes on.
  void save(const std::string& rel, const std::string& current, const std::string& next, bool force = false) {
    auto r = history.captureHistory(note(rel), current, false, next, force);
    ASSERT_TRUE(r) << r.error().Message();
  }
};

TEST_F(HistoryFixture, OneSnapshotPerIntervalAndOnlyOfChanges) {
  save("n.md", "v1", "v2");
  clock += minutes(2);
  // Two minutes after v1 was kept is too soon, so v2 is never stored. At six minutes v3 is, which
  // gives v3, v1.
  save("n.md", "v2", "v3");
  EXPECT_EQ(snapshots("n.md"), (std::vector<std::string>{"v1"}));
  clock += minutes(4);  // six minutes after the snapshot
  save("n.md", "v3", "v4");
  EXPECT_EQ(snapshots("n.md"), (std::vector<std::string>{"v3", "v1"}));

  // Ten more minutes put the interval out of play, so only the comparison of texts can hold the
  // next two captures back.
  clock += minutes(10);
  save("n.md", "v4", "v4");  // writing the same text again
  save("n.md", "v3", "v5");  // current equals the newest snapshot
  EXPECT_EQ(snapshots("n.md").size(), 2u);

  clock += minutes(1);
  // Force gets past the interval but not past the comparison with the newest snapshot: v5 differs
  // from v3 and is kept, while the same v5 two lines on is not. Restoring v1 leaves its old
  // snapshot in the list.
  save("n.md", "v5", "v1", /*force=*/true);  // a restore within the interval
  EXPECT_EQ(snapshots("n.md"), (std::vector<std::string>{"v5", "v3", "v1"}));
  save("n.md", "v5", "v2", /*force=*/true);  // the current text is already kept
  EXPECT_EQ(snapshots("n.md").size(), 3u);
}

// Ids order the snapshots, so they must rise even when time stands still or runs back. The second
// capture shares the first one's instant and gets one nanosecond more; the third, with the clock
// at 15:03:35, still gets the last id plus one.
TEST_F(HistoryFixture, SnapshotIdsStayIncreasingWhenTheClockDoesNot) {
  save("n.md", "a", "b");
  save("n.md", "b", "c", true);
  clock -= seconds(30);
  save("n.md", "c", "d", true);
  auto list = *history.listVersions(note("n.md"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].id, "20240102T150405.000000000Z");
  EXPECT_EQ(list[1].id, "20240102T150405.000000001Z");
  EXPECT_EQ(list[0].id, "20240102T150405.000000002Z");
  EXPECT_EQ(list[1].timestamp, "2024-01-02T15:04:05.000000001Z");
  // A zero fraction is left out of the timestamp, whereas the id above has nine digits regardless.
  EXPECT_EQ(list[2].timestamp, "2024-01-02T15:04:05Z");
  // The newest snapshot holds "c", hence size 1. Comparing the dumped text pins the order of the
  // keys as well as their values.
  Json j = list[0];
  EXPECT_EQ(
      j.dump(),
      R"({"id":"20240102T150405.000000002Z","timestamp":"2024-01-02T15:04:05.000000002Z","size":1,"encrypted":false})");
}

// The limit is inclusive: a text of exactly kMaxSnapshotBytes is kept and one byte more is not.
// Skipping is no error, since save asserts success, and a note with no snapshots lists as empty
// rather than failing.
TEST_F(HistoryFixture, SizeLimitAndEmptyNotes) {
  const std::string exact(noteHistory::kMaxSnapshotBytes, 'x');
  save("exact.md", exact, "y");
  save("over.md", exact + "x", "y");
  save("empty.md", "", "y");
  EXPECT_EQ(history.listVersions(note("exact.md"))->size(), 1u);
  EXPECT_TRUE(history.listVersions(note("over.md"))->empty());
  EXPECT_TRUE(history.listVersions(note("empty.md"))->empty());
}

TEST_F(HistoryFixture, PrunesByCountAndAge) {
  // Six minutes between saves lets each one through the interval. All 51 fit into about five
  // hours, so v1 can only fall to the limit of 50, not to age.
  for (int i = 1; i <= 51; ++i) {
    save("n.md", "v" + std::to_string(i), "next");
    clock += minutes(6);
  }
  auto kept = snapshots("n.md");
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back(), "v2");
  EXPECT_EQ(kept.front(), "v51");

  // A note with an old snapshot, and another that the sweep finds empty.
  save("old.md", "ancient", "x");
  // At 91 days "ancient" is past the age limit, so capturing "recent" leaves a single snapshot.
  clock += hours(24 * 91);
  save("old.md", "recent", "x");
  EXPECT_EQ(snapshots("old.md"), (std::vector<std::string>{"recent"}));
}

TEST_F(HistoryFixture, SweepPrunesOtherNotesAndRemovesEmptyFolders) {
  save("a.md", "a1", "x");
  fs::path root = vault.path() / zz::vault::kMetaDirName / "history";
  ASSERT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  // The first capture swept; the next sweep is due an hour later.
  clock += hours(24 * 91);
  // Capturing b.md has to clean up after a.md, which is not touched again. The folder count stays
  // at 1 because b's folder arrives and a's emptied one goes; without the removal it would be 2.
  save("b.md", "b1", "x");
  EXPECT_TRUE(history.listVersions(note("a.md"))->empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(HistoryFixture, SnapshotIdsAreCheckedBeforeUse) {
  save("n.md", "v1", "v2");
  const std::string good = history.listVersions(note("n.md"))->at(0).id;
  EXPECT_EQ(*history.readSnapshot(note("n.md"), good), "v1");
  // Wrong digit counts in the fraction, path steps, 30 February, hour 25, a small z and an empty
  // id must all be refused. The last id is well formed but names no snapshot, and it gets the same
  // error, so callers need only one case.
  for (std::string bad : {"20240102T150405.00000000Z", "20240102T150405.0000000000Z", "../x", "../../meta.json",
                          "20240230T150405.000000000Z", "20240102T150405.000000000z", "20240102T250405.000000000Z", "",
                          "20240102T150406.000000000Z"}) {
    auto r = history.readSnapshot(note("n.md"), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrNoteVersionNotFound)) << bad;
    EXPECT_EQ(r.error().Message(), "note version not found");
  }
  EXPECT_EQ(snapID(*parseSnapID(good)), good);
}

TEST_F(HistoryFixture, OnlyVisibleNotesInsideTheVaultAreVersioned) {
  for (const char* p : {".hidden.md", "notes/.drafts/a.md", ".zedizedu/x.md", "../outside.md", ".", ""}) {
    // Capturing an excluded path succeeds and does nothing, so a save is not held up by it.
    // Listing, reading and deleting report ErrHistoryUnavailable instead.
    save(p, "v1", "v2");
    auto r = history.listVersions(note(p));
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().Is(ErrHistoryUnavailable)) << p;
    EXPECT_TRUE(history.readSnapshot(note(p), "20240102T150405.000000000Z").error().Is(ErrHistoryUnavailable));
    EXPECT_TRUE(history.deleteHistory(note(p)).error().Is(ErrHistoryUnavailable));
  }
  EXPECT_FALSE(history.historyRel("/elsewhere/a.md"));
  EXPECT_EQ(history.historyRel("notes/Plan.md")->rel, "notes/Plan.md");
  // Doubled slashes and ".." are resolved before use, so different spellings of one path share one
  // history. The folder x does not exist here.
  EXPECT_EQ(history.historyRel(vault.path() / "notes//x/../Plan.md")->rel, "notes/Plan.md");

  // Letter case makes a different note with its own folder.
  save("notes/Plan.md", "P", "x");
  save("notes/plan.md", "p", "x");
  std::set<std::string> metas;
  for (auto& e : fs::directory_iterator(vault.path() / zz::vault::kMetaDirName / "history")) {
    EXPECT_EQ(e.path().filename().string().size(), 32u);
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    metas.insert(slurp(e.path() / "meta.json"));
  }
  // Exactly two records also shows that none of the excluded paths above left a folder behind. The
  // folder name has a fixed length of 32, so meta.json is where the note's path can be read back.
  EXPECT_EQ(metas, (std::set<std::string>{R"({"path":"notes/Plan.md"})", R"({"path":"notes/plan.md"})"}));
  EXPECT_EQ(fs::status(vault.path() / zz::vault::kMetaDirName).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(HistoryFixture, EncryptedNotes) {
  const std::string armoredV1 = std::string(kArmor) + "\nv1";
  // Locked: an encrypted note counts as changed.
  ASSERT_TRUE(history.captureHistory(note("s.md"), armoredV1, true, "v1", false));
  // With no passphrase held the old text cannot be compared with "v1", so it is kept rather than
  // risk losing a change.
  EXPECT_EQ(history.listVersions(note("s.md"))->size(), 1u);
  // Unlocked and unchanged: no snapshot.
  crypto.unlocked = true;
  clock += minutes(10);
  // A fresh note, so neither the interval nor an earlier snapshot can explain the empty list: the
  // decrypted text equals the next one.
  ASSERT_TRUE(history.captureHistory(note("s2.md"), armoredV1, true, "v1", false));
  EXPECT_TRUE(history.listVersions(note("s2.md"))->empty());

  // Sealing armors every plain snapshot; one that cannot be sealed goes.
  save("p.md", "plain one", "x");
  clock += minutes(10);
  save("p.md", "refuse me", "x");
  clock += minutes(10);
  save("p.md", "plain two", "x");
  history.sealHistory(note("p.md"));
  auto list = *history.listVersions(note("p.md"));
  ASSERT_EQ(list.size(), 2u);
  for (const auto& v : list) {
    EXPECT_TRUE(v.encrypted);
    // The size is that of the armored text: header, newline and the nine characters of "plain one"
    // or "plain two".
    EXPECT_EQ(v.size, static_cast<std::int64_t>(kArmor.size() + 1 + 9));
  }
  // Reading returns the stored armor as it is, even though the crypto is unlocked at this point.
  EXPECT_EQ(*history.readSnapshot(note("p.md"), list[0].id), std::string(kArmor) + "\nplain two");
  struct stat st {};
  for (auto& e : fs::directory_iterator(vault.path() / zz::vault::kMetaDirName / "history")) {
    for (auto& f : fs::directory_iterator(e.path())) {
      ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f.path();
    }
  }
}

TEST_F(HistoryFixture, DroppingANoteOrAFolder) {
  save("keep.md", "k", "x");
  save("dir/a.md", "a", "x");
  save("dir/sub/b.md", "b", "x");
  save("dirx/c.md", "c", "x");
  history.dropHistory(note("keep.md"), false);
  EXPECT_TRUE(history.listVersions(note("keep.md"))->empty());
  // The true flag drops everything below the folder, at any depth. Whole path components are
  // matched, so dirx/c.md survives although its path begins with the same letters.
  history.dropHistory(note("dir"), true);
  EXPECT_TRUE(history.listVersions(note("dir/a.md"))->empty());
  EXPECT_TRUE(history.listVersions(note("dir/sub/b.md"))->empty());
  EXPECT_EQ(history.listVersions(note("dirx/c.md"))->size(), 1u);
  ASSERT_TRUE(history.deleteHistory(note("dirx/c.md")));
  EXPECT_TRUE(history.listVersions(note("dirx/c.md"))->empty());
}

TEST(HistoryConcurrency, ParallelSavesOfManyNotesWhileSweeping) {
  TempVault vault;
  // Every reading of the clock moves it on by two hours, so every capture
  // is also due a sweep.
  std::atomic<std::int64_t> ticks{0};
  auto clock = [&] { return SysTime{} + hours(24 * 365 * 50) + hours(2) * ticks.fetch_add(1); };
  noteHistory history{[&] { return vault.path(); }, nullptr, HistoryOptions{clock}};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else
    // outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Eight threads share four notes, so threads 0 and 4 both write n0.md. That gives
        // contention on one note as well as between notes.
        const fs::path note = vault.path() / ("n" + std::to_string(t % 4) + ".md");
        // The text differs for each thread and turn, so no capture is skipped as a repeat.
        EXPECT_TRUE(history.captureHistory(note, "v" + std::to_string(t) + "-" + std::to_string(i), false, "x", false));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n = 0; n < 4; ++n) {
    auto list = history.listVersions(vault.path() / ("n" + std::to_string(n) + ".md"));
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->empty());
    EXPECT_LE(list->size(), 50u);
  }
}

// The test works on the path's spelling: /v need not exist, and ".." is resolved first. The
// history folder and everything below it count, but not its parent or a sibling with a longer
// name, and an empty vault path matches nothing.
TEST(HistoryDir, RecognisesTheHistoryTree) {
  const fs::path v = "/v";
  EXPECT_TRUE(isHistoryDir(v, "/v/.zedizedu/history"));
  EXPECT_TRUE(isHistoryDir(v, "/v/.zedizedu/history/"));
  EXPECT_TRUE(isHistoryDir(v, "/v/.zedizedu/history/abc/x.snap"));
  EXPECT_TRUE(isHistoryDir(v, "/v/notes/../.zedizedu/history/abc"));
  EXPECT_FALSE(isHistoryDir(v, "/v/.zedizedu"));
  EXPECT_FALSE(isHistoryDir(v, "/v/.zedizedu/historyx"));
  EXPECT_FALSE(isHistoryDir(v, "/v/notes/a.md"));
  EXPECT_FALSE(isHistoryDir("", "/v/.zedizedu/history"));
}

}  // namespace
}  // namespace zz::vault
