/*
 * Checks how a search service keeps its index in step with a folder of notes on disk. A test
 * writes files, brings them into the index by a walk, a direct call or the queue, then compares
 * the file names a search returns and often the summary line the walk prints. That line's two
 * counts, indexed and unchanged, show whether a note was processed again or recognised from its
 * stored metadata. Plain notes are expected in the on-disk index and decrypted ones in memory
 * only, so encrypted cases also depend on when the passphrase was set. Tests about timing use
 * promises and futures to hold a task at a known point rather than hoping threads overlap.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <mutex>

#include <xapian.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/search/search.h"
#include "internal/search/testutil.h"

namespace zz::search {
namespace {

using testing::kArmor;
using testing::SearchVaultTest;
using Names = std::vector<std::string>;

// Runs a synchronous walk and returns what it printed. GoogleTest allows one stdout capture at a
// time, so tests with overlapping walks do their own capturing around the whole stretch instead of
// calling this. A walk that fails is reported here, but the output is still returned for the
// caller to compare.
std::string walkOutput(SearchService& s, const fs::path& root, Result<>* result = nullptr) {
  ::testing::internal::CaptureStdout();
  auto r = s.IndexVault(root.string());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  if (result) *result = r;
  return out;
}

// Of the nine files written, four count: the extension matches in either case, and ordinary hidden
// folders are entered, while the .zedizedu and .zariva-trash folders are skipped at whatever depth
// they are tried here. The two symlinks must add nothing, or a.md and d.md would be counted or
// found twice.
TEST_F(SearchVaultTest, WalkChoosesNotesAndSkipsUnchanged) {
  auto& s = service();
  write("a.md", "walkword");
  write("Upper.MD", "walkword");
  write("x.markdown", "walkword");
  write("x.txt", "walkword");
  write(".hidden/h.md", "walkword");
  write(".zedizedu/meta.md", "walkword");
  write("deep/.zedizedu/m.md", "walkword");
  write(".zariva-trash/gone.md", "walkword");
  write("deep/er/d.md", "walkword");
  fs::create_symlink(vault / "a.md", vault / "alias.md");
  fs::create_directory_symlink(vault / "deep", vault / "linkdir");

  EXPECT_EQ(walkOutput(s, vault), "Indexed 4 notes (0 unchanged, skipped)\n");
  // The expected names are in byte order, so the capital U comes before the small letters.
  EXPECT_EQ(names(s.Search("walkword", 0)), (Names{"Upper.MD", "a.md", "d.md", "h.md"}));
  EXPECT_EQ(walkOutput(s, vault), "Indexed 0 notes (4 unchanged, skipped)\n");
  // None of the notes is armored, so the walks must not have asked for a decryption.
  EXPECT_EQ(keys->decrypts, 0);

  // A changed note is indexed again, a vanished one leaves the index.
  write("a.md", "changed text");
  // Of the four indexed notes one is changed and one deleted, which leaves d.md and h.md as the 2
  // unchanged. Neither the old text of a.md nor the deleted Upper.MD may still answer.
  fs::remove(vault / "Upper.MD");
  ::utimensat(AT_FDCWD, (vault / "a.md").c_str(), nullptr, 0);
  EXPECT_EQ(walkOutput(s, vault), "Indexed 1 notes (2 unchanged, skipped)\n");
  EXPECT_EQ(names(s.Search("walkword", 0)), (Names{"d.md", "h.md"}));
}

// A walk with many changed notes builds them in parallel and merges them in;
// the outcome must be the same as one note at a time.
TEST_F(SearchVaultTest, BulkWalkMatchesSerialWalk) {
  // The first walk meets 32 notes: 30 under n/, enc.md and old.md. A threshold of 1000 keeps that
  // walk serial and a threshold of 1 makes it parallel, and both rounds must pass the same checks.
  for (int bulkMin : {1000, 1}) {
    SCOPED_TRACE(bulkMin);
    // The service is destroyed before the folder is wiped, so that no running service works on
    // files that vanish under it.
    svc.reset();
    fs::remove_all(vault);
    fs::create_directories(vault);
    auto opts = options();
    opts.bulkMin = bulkMin;
    svc = std::make_unique<SearchService>(indexDir(), opts);
    svc->SetPassphrase("pw");
    write(".keys/private.key", "key");
    for (int i = 0; i < 30; ++i)
      write("n/" + std::to_string(i) + ".md", "---\ntags: t" + std::to_string(i % 3) + "\n---\nbulkword");
    write("enc.md", std::string(kArmor) + "bulkword hidden");
    write("old.md", "bulkword");
    walkOutput(*svc, vault);
    // Rewriting two of the 32 notes replaces documents the first walk built, so this also tests
    // updates on top of a bulk-built index. The null time pointer in the next call stamps the file
    // with the current time.
    write("old.md", "replaced text");
    ::utimensat(AT_FDCWD, (vault / "old.md").c_str(), nullptr, 0);
    write("n/0.md", "rewritten");
    ::utimensat(AT_FDCWD, (vault / "n/0.md").c_str(), nullptr, 0);
    EXPECT_EQ(walkOutput(*svc, vault), "Indexed 2 notes (30 unchanged, skipped)\n");
    // All 32 notes held the word at first; old.md and n/0.md lost it, which leaves 30.
    EXPECT_EQ(svc->Search("bulkword", 0)->size(), 30u);
    EXPECT_EQ(names(svc->Search("replaced", 0)), Names{"old.md"});
    EXPECT_EQ(names(svc->Search("hidden", 0)), Names{"enc.md"});
    // The decrypted note must be searchable, yet its words may not reach the on-disk index,
    // whichever way the walk was built.
    EXPECT_TRUE(svc->inMemoryIndexForTest((vault / "enc.md").string()));
    EXPECT_FALSE(svc->inDiskIndexForTest((vault / "enc.md").string()));
    // Each of t0, t1 and t2 started with 10 notes. Rewriting n/0.md dropped its tag, so t0 is down
    // to 9 and the first entry must be one of the tags that still has 10.
    EXPECT_EQ(svc->ListTags()->at(0).count, 10);
    auto hits = svc->Search("bulkword", 0);
    ASSERT_TRUE(hits);
    // The snippet has to start at the body: neither the front matter nor the armor line may show
    // up before the marked word.
    for (const auto& h : *hits) EXPECT_TRUE(base::HasPrefix(h.snippet, "<mark>bulkword</mark>")) << h.snippet;
  }
}

// A parallel build in many shards, merged in groups and then into the
// index, answers every kind of query exactly as an index built note by note.
TEST_F(SearchVaultTest, ABulkBuiltIndexAnswersAsOneBuiltNoteByNote) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"};
  // The remainders give the notes differing tags, words, links and names, and since the moduli
  // differ, these features mix in many combinations. The text depends on i alone, so both builds
  // read identical files.
  for (int i = 0; i < 240; ++i) {
    std::string text = "---\ntags: t" + std::to_string(i % 5) + (i % 11 == 0 ? "\npinned: @true" : "") + "\n---\n";
    // A note holds i % 8 + 1 words, picked by (i + w * w) % 8. For i = 4 the indexes are 4, 5, 0,
    // 5 and 0, so epsilon comes once and zeta and alpha twice; repeated words make term
    // frequencies matter to the scores.
    for (int w = 0; w <= i % 8; ++w) text += std::string(kWords[(i + w * w) % 8]) + (w % 3 ? " " : "\n");
    if (i % 7 == 0) text += " see https://www.example.com/docs/page" + std::to_string(i % 3);
    if (i % 9 == 0) text += i % 2 ? " ハイパーリンク" : " リンク集です";
    // Multiples of 6 get a name such as report.v2-6.md and the others one such as note17.md, which
    // gives the queries for report, v2, md and note17 something to find in file names.
    write("n/" + std::to_string(i % 13) + "/" + (i % 6 ? "note" : "report.v2-") + std::to_string(i) + ".md", text);
  }
  // Everything one build answers, copied out as plain values, because the service that gave the
  // answers is gone once the next build starts.
  struct Answers {
    std::map<std::string, std::vector<SearchResult>> search;
    std::vector<TagCount> tags;
    std::vector<std::string> pinned, tagged;
  };
  const std::vector<std::string> queries = {"alpha",   "beta gamma", "example.com", "www",   "page1", "docs",
                                            "リンク", "ハイパー",   "report",      "v2",    "t3",    "md",
                                            "note17", "nothing"};
  // Notes with equal scores may come back in another order when documents were added in another
  // order. Sorting by path lets the two result lists be compared entry by entry.
  auto byPath = [](std::vector<SearchResult> v) {
    std::sort(v.begin(), v.end(), [](const SearchResult& a, const SearchResult& b) { return a.path < b.path; });
    return v;
  };
  // Yields an empty list for a failed call, so a failure shows up in the size checks further down
  // and not as a crash here.
  auto paths = [](const Result<std::vector<SearchResult>>& r) {
    std::vector<std::string> out;
    if (r) {
      for (const auto& h : *r) out.push_back(h.path);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto build = [&](int bulkMin) {
    // The old service must be gone before its index directory is deleted. Without the deletion the
    // second build would find 240 unchanged notes and build nothing.
    svc.reset();
    fs::remove_all(indexDir());
    auto o = options();
    o.bulkMin = bulkMin;
    // With shards of three notes, 240 notes are enough for dozens of shards, so the grouped
    // merging is really exercised.
    o.bulkShardNotes = 3;
    svc = std::make_unique<SearchService>(indexDir(), o);
    svc->SetVaultDir(vault);
    EXPECT_EQ(walkOutput(*svc, vault), "Indexed 240 notes (0 unchanged, skipped)\n");
    Answers a;
    // The limit of 1000 is above the 240 notes, so no result is cut off and the comparison does
    // not hinge on which ties make the cut.
    for (const auto& q : queries) a.search[q] = byPath(svc->Search(q, 1000).value_or(std::vector<SearchResult>{}));
    a.tags = svc->ListTags().value_or(std::vector<TagCount>{});
    a.pinned = paths(svc->GetPinnedNotes());
    a.tagged = paths(svc->SearchByTag("t2", 1000));
    return a;
  };
  const Answers one = build(100000), bulk = build(1);
  // Fixed counts keep two equally wrong or empty answers from passing as equal. alpha occurs when
  // i % 8 is 0, 4 or 7, which is 3 * 30 = 90 notes; the link is in the 35 multiples of 7.
  EXPECT_EQ(one.search.at("alpha").size(), 90u);
  EXPECT_EQ(one.search.at("example.com").size(), 35u);
  // The 27 multiples of 9 hold the word either at the end of a longer kana run or before other
  // characters, so it must be found inside unspaced text.
  EXPECT_EQ(one.search.at("リンク").size(), 27u);
  for (const auto& q : queries) {
    SCOPED_TRACE(q);
    const auto &a = one.search.at(q), &b = bulk.search.at(q);
    // An assertion that stops the test, since the loop below indexes both lists by the size of the
    // first.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].path, b[i].path);
      // Scores rest on statistics of the whole collection, such as document lengths and term
      // counts, so a merge that lost or doubled any of them would show here even with the right
      // notes found.
      EXPECT_DOUBLE_EQ(a[i].score, b[i].score) << a[i].path;
      EXPECT_EQ(a[i].snippet, b[i].snippet);
      EXPECT_EQ(a[i].tags, b[i].tags);
      EXPECT_EQ(a[i].pinned, b[i].pinned);
    }
  }
  ASSERT_EQ(one.tags.size(), 5u);
  ASSERT_EQ(bulk.tags.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(one.tags[i].tag, bulk.tags[i].tag);
    EXPECT_EQ(one.tags[i].count, bulk.tags[i].count);
  }
  // Multiples of 11 below 240 run from 0 to 231, which makes 22 pinned notes; t2 marks one note in
  // five, which makes 48.
  EXPECT_EQ(one.pinned.size(), 22u);
  EXPECT_EQ(one.pinned, bulk.pinned);
  EXPECT_EQ(one.tagged.size(), 48u);
  EXPECT_EQ(one.tagged, bulk.tagged);
}

// A returning user's vault: a fresh service over the index recognises the
// unchanged notes from the index's stat snapshot and reads none of them;
// a note rewritten with its old time, or replaced by another file, is read.
TEST_F(SearchVaultTest, AnUnchangedVaultReopenedReadsNoNote) {
  for (int i = 0; i < 300; ++i) write("n/" + std::to_string(i % 7) + "/" + std::to_string(i) + ".md", "reopenword");
  walkOutput(service(), vault);
  ASSERT_TRUE(svc->Close());

  std::vector<std::string> read;
  std::mutex readMu;
  // Starts a new service whose reads are recorded. The assignment builds the new service before
  // the old one is destroyed, so the old one must have been closed first to let go of the index.
  auto counting = [&] {
    read.clear();
    auto o = options();
    o.readNote = [&](const std::string& path, const fs::path& canonicalVault) {
      // The walk may read notes from several threads, so the list is guarded; the order of entries
      // is then arbitrary, which is why it is sorted before being compared.
      std::lock_guard lk(readMu);
      read.push_back(fs::path(path).filename().string());
      return readNoteFile(path, canonicalVault);
    };
    svc = std::make_unique<SearchService>(indexDir(), o);
    svc->SetVaultDir(vault);
  };
  counting();
  EXPECT_EQ(walkOutput(*svc, vault), "Indexed 0 notes (300 unchanged, skipped)\n");
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(svc->Close());

  // Same time, other size; same time and size, another file.
  const fs::path a = vault / "n/1/1.md", b = vault / "n/2/2.md";
  // The times are saved before the rewrite and put back after it. For 1.md only the size then
  // gives the change away, 16 bytes against 10.
  struct stat before {};
  ASSERT_EQ(::stat(a.c_str(), &before), 0);
  write("n/1/1.md", "reopenword grown");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  ASSERT_EQ(::stat(b.c_str(), &before), 0);
  // The replacement has the same 10 bytes as "reopenword" and gets the old times back, so neither
  // size nor time differs. Renaming a new file over the old path changes the inode, and that has
  // to be enough for the note to be read.
  write("swap.tmp", "reopenwor_");
  fs::rename(vault / "swap.tmp", b);
  const struct timespec timesB[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), timesB, 0), 0);
  counting();
  EXPECT_EQ(walkOutput(*svc, vault), "Indexed 2 notes (298 unchanged, skipped)\n");
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"1.md", "2.md"}));
  EXPECT_EQ(names(svc->Search("grown", 0)), Names{"1.md"});
}

// An index whose documents were analysed another way is built anew.
TEST_F(SearchVaultTest, AnIndexOfAnEarlierAnalysisIsRebuilt) {
  write("a.md", "see www.example.com");
  walkOutput(service(), vault);
  ASSERT_TRUE(svc->Close());
  {
    // Xapian allows one writer per database, so the service is closed before this opens it, and
    // the block ends to release the lock before the service returns.
    Xapian::WritableDatabase db(indexDir().string(), Xapian::DB_OPEN);
    db.set_metadata("zz.analysis", "");
    db.commit();
  }
  svc.reset();
  // The note itself did not change, so a count of 1 indexed proves that the stored documents were
  // thrown away and not reused.
  EXPECT_EQ(walkOutput(service(), vault), "Indexed 1 notes (0 unchanged, skipped)\n");
  EXPECT_EQ(names(svc->Search("example", 0)), Names{"a.md"});
  EXPECT_TRUE(fs::exists(indexDir() / kPurgeMarker));
}

TEST_F(SearchVaultTest, SweepKeepsDocumentsOfExistingFiles) {
  auto& s = opened();
  // A walk skips this folder, as the first test shows, so the walk itself never meets the note.
  // Its document must survive because the file exists: the sweep may not treat "not met by the
  // walk" as "gone".
  note(".zedizedu/kept.md", "sweepword");
  note("gone.md", "sweepword");
  fs::remove(vault / "gone.md");
  walkOutput(s, vault);
  EXPECT_EQ(names(s.Search("sweepword", 0)), Names{"kept.md"});
}

TEST_F(SearchVaultTest, WalkReportsNotesOutsideTheVaultAndGoesOn) {
  auto& s = service();
  // The folder's name begins with the whole vault path, so a check by bare string prefix would
  // take it for part of the vault.
  fs::path outside = vault.string() + "-elsewhere";
  fs::create_directories(outside);
  std::ofstream(outside / "a.md") << "far away";
  std::ofstream(outside / "b.md") << "far away";
  std::string out = walkOutput(s, outside);
  fs::remove_all(outside);
  // The path appears twice per line, once from the walk's prefix and once quoted in the error
  // itself. The walk still counts as successful, since walkOutput expects a good result.
  EXPECT_EQ(out, "Index error " + (outside / "a.md").string() + ": " + Quote((outside / "a.md").string()) + ": " +
                     ErrNotRegularNote.text + "\nIndex error " + (outside / "b.md").string() + ": " +
                     Quote((outside / "b.md").string()) + ": " + ErrNotRegularNote.text +
                     "\nIndexed 0 notes (0 unchanged, skipped)\n");
  EXPECT_EQ(names(s.Search("away", 0)), Names{});
}

TEST_F(SearchVaultTest, RemoveSubtreeKeepsSiblingsWithTheSamePrefix) {
  auto& s = opened();
  for (std::string rel : {"Notes/a.md", "Notes/sub/b.md", "Notes2/x.md", "Other.md"}) note(rel, "treeword");
  // The trailing slash must not matter, and Notes2 must stay although its path starts with the
  // same letters. The second call shows that a single file's path is accepted as well.
  ASSERT_TRUE(s.RemoveSubtree((vault / "Notes").string() + "/"));
  EXPECT_EQ(names(s.Search("treeword", 0)), (Names{"Other.md", "x.md"}));
  ASSERT_TRUE(s.RemoveSubtree((vault / "Other.md").string()));
  EXPECT_EQ(names(s.Search("treeword", 0)), Names{"x.md"});
}

TEST_F(SearchVaultTest, IndexPathWalksFoldersAndIndexesFiles) {
  auto& s = opened();
  write("moved/one.md", "pathword");
  std::string two = write("two.md", "pathword");
  ASSERT_TRUE(s.IndexPath((vault / "moved").string()));
  ASSERT_TRUE(s.IndexPath(two));
  EXPECT_EQ(names(s.Search("pathword", 0)), (Names{"one.md", "two.md"}));
  // A path that is neither a folder nor a file is an error, not a silent success.
  EXPECT_FALSE(s.IndexPath((vault / "missing.md").string()));
}

TEST_F(SearchVaultTest, EvictEncrypted) {
  auto& s = opened();
  write(".keys/private.key", "key");
  s.SetPassphrase("pw");
  std::string enc = note("enc.md", std::string(kArmor) + "evictword");
  std::string plain = note("plain.md", "evictword");
  std::string gone = note("gone.md", "evictword");
  fs::remove(gone);
  // The predicate denies everything, yet gone.md leaves the index because its file is missing. The
  // second call shows that notes held in memory are put to the predicate as well.
  ASSERT_TRUE(s.EvictEncrypted([](const std::string&) { return false; }));
  EXPECT_EQ(names(s.Search("evictword", 0)), (Names{"enc.md", "plain.md"}));
  ASSERT_TRUE(s.EvictEncrypted([&](const std::string& p) { return p == enc; }));
  EXPECT_EQ(names(s.Search("evictword", 0)), Names{"plain.md"});
}

// The on-disk index holds plain notes only, so a note whose file kept its
// indexed time, size and inode is not read again; one encrypted by another
// program since it was indexed is tested and goes.
TEST_F(SearchVaultTest, EvictEncryptedReadsOnlyNotesChangedSinceIndexed) {
  auto& s = opened();
  std::string kept = note("kept.md", "stayword");
  std::string changed = note("changed.md", "stayword");
  write("changed.md", std::string(kArmor) + "stayword, now armored");
  std::vector<std::string> tested;
  ASSERT_TRUE(s.EvictEncrypted([&](const std::string& p) {
    tested.push_back(p);
    return p == changed;
  }));
  EXPECT_EQ(tested, std::vector<std::string>{changed});
  EXPECT_EQ(names(s.Search("stayword", 0)), Names{"kept.md"});
}

// The eviction on opening runs beside the caller: a search waits for it,
// so a note encrypted by another program is never found by its old words.
TEST_F(SearchVaultTest, SearchesWaitForTheEvictionOnOpening) {
  auto& s = opened();
  std::string plain = note("plain.md", "gateword");
  std::string outside = note("outside.md", "gateword");
  write("outside.md", std::string(kArmor) + "gateword, armored by another program");
  std::promise<void> release;
  // A shared future lets the predicate wait again for a later note without consuming the result.
  std::shared_future<void> released = release.get_future().share();
  std::promise<Result<>> evicted, walked;
  ASSERT_TRUE(s.EvictEncryptedThenIndexAsync(
      vault.string(),
      [&, released](const std::string& p) {
        released.wait();
        return p == outside;
      },
      [&](Result<> r) { evicted.set_value(r); }, [&](Result<> r) { walked.set_value(r); }));
  auto searched = std::async(std::launch::async, [&] { return names(s.Search("gateword", 0)); });
  // A timeout here means the search is still blocked behind the eviction. If it had run at once it
  // would have returned both notes, outside.md by its old words.
  EXPECT_EQ(searched.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(searched.get(), Names{"plain.md"});
  EXPECT_TRUE(evicted.get_future().get());
  EXPECT_TRUE(walked.get_future().get());
  // The walk that follows the eviction meets outside.md again, but no passphrase was set, so its
  // text must stay unfindable.
  EXPECT_EQ(names(s.Search("gateword", 0)), Names{"plain.md"});
}

// The opening's eviction takes the walk's metadata: of the notes the walk
// found, only the one changed since it was indexed is tested; one whose
// file is gone is evicted untested.
TEST_F(SearchVaultTest, OpeningEvictionTestsOnlyWhatTheWalkFoundChanged) {
  auto& s = opened();
  note("kept.md", "openword");
  note("sub/kept.md", "openword");
  std::string changed = note("changed.md", "openword");
  write("changed.md", std::string(kArmor) + "openword, armored by another program");
  fs::remove(note("gone.md", "openword"));
  std::vector<std::string> tested;
  std::promise<Result<>> evicted, walked;
  ASSERT_TRUE(s.EvictEncryptedThenIndexAsync(
      vault.string(),
      [&](const std::string& p) {
        tested.push_back(p);
        return p == changed;
      },
      [&](Result<> r) { evicted.set_value(r); }, [&](Result<> r) { walked.set_value(r); }));
  EXPECT_TRUE(evicted.get_future().get());
  // The walk may still be running at this point, so the result must already be right after the
  // eviction alone. Both kept.md files appear because names are compared without their folders.
  EXPECT_EQ(names(s.Search("openword", 0)), (Names{"kept.md", "kept.md"}));
  EXPECT_TRUE(walked.get_future().get());
  // Compared only after both completions have arrived, since the predicate fills the list from the
  // service's side.
  EXPECT_EQ(tested, std::vector<std::string>{changed});
  EXPECT_EQ(names(s.Search("openword", 0)), (Names{"kept.md", "kept.md"}));
}

TEST_F(SearchVaultTest, UnlockReindexesNotesSkippedWhileLocked) {
  auto& s = service();
  write(".keys/private.key", "key");
  write("enc.md", std::string(kArmor) + "unlockword");
  walkOutput(s, vault);
  EXPECT_EQ(names(s.Search("unlockword", 0)), Names{});
  // Indexed while locked, the note has no time and is tried again.
  s.SetPassphrase("pw");
  ASSERT_TRUE(s.WarmKeys());
  EXPECT_EQ(keys->warmed, 1);
  EXPECT_EQ(walkOutput(s, vault), "Indexed 1 notes (0 unchanged, skipped)\n");
  EXPECT_EQ(names(s.Search("unlockword", 0)), Names{"enc.md"});
  // A wrong passphrase keeps the time: no retry until the note changes.
  s.SetPassphrase("wrong");
  EXPECT_FALSE(s.WarmKeys());
  // Drops the decrypted note, so the next walk has to try it again with the wrong passphrase. That
  // attempt fails but stores the note's time, and the second walk therefore reports it as
  // unchanged.
  ASSERT_TRUE(s.DiscardEncrypted());
  walkOutput(s, vault);
  EXPECT_EQ(walkOutput(s, vault), "Indexed 0 notes (1 unchanged, skipped)\n");
  s.ClearPassphrase();
  // Two calls that set a passphrase and one that clears it account for at least three clearings of
  // the keys.
  EXPECT_GE(keys->clears, 3);
}

TEST_F(SearchVaultTest, CloseDuringWalk) {
  auto opts = options();
  std::atomic<int> parsed{0};
  // The delay makes 400 notes cost about two seconds of parsing in total, so the walk is still
  // under way when three have been parsed and the service is closed.
  opts.parseFrontMatter = [&](std::string_view text) {
    ++parsed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return testing::parseTestFrontMatter(text);
  };
  svc = std::make_unique<SearchService>(indexDir(), opts);
  for (int i = 0; i < 400; ++i) write("n/" + std::to_string(i) + ".md", "slow");
  std::promise<std::string> result;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(
      svc->IndexVaultAsync(vault.string(), [&](Result<> r) { result.set_value(r ? "ok" : r.error().Message()); }));
  while (parsed < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(svc->Close());
  ::testing::internal::GetCapturedStdout();
  auto f = result.get_future();
  // Waiting zero seconds means the completion must have run before Close returned, not some time
  // after.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(f.get(), "search service closed");
  EXPECT_LT(parsed, 400);
  // After closing, a new walk and a removal fail with different errors: the walk learns that the
  // service is closed, the removal that no index is open.
  auto again = svc->IndexVault(vault.string());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrServiceClosed));
  EXPECT_TRUE(svc->RemoveNote("x").error().Is(ErrNotOpen));
}

// Searches, single-note updates and two walks at once: each call sees a
// whole index and none fails.
TEST_F(SearchVaultTest, ConcurrentCallsDuringWalks) {
  // The reader runs until the walks and the writer have finished, so its queries overlap all of
  // them.
  auto& s = opened();
  for (int i = 0; i < 300; ++i) write("c/" + std::to_string(i) + ".md", "---\ntags: busy\n---\nbusyword");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (!stop) {
      if (!s.Search("busyword", 10) || !s.ListTags() || !s.SearchByTag("busy", 5)) ++failures;
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      if (!s.IndexNote(write("w/" + std::to_string(i) + ".md", "busyword writer"))) ++failures;
    }
  });
  ::testing::internal::CaptureStdout();
  std::promise<bool> async;
  ASSERT_TRUE(s.IndexVaultAsync(vault.string(), [&](Result<> r) { async.set_value(bool(r)); }));
  EXPECT_TRUE(s.IndexVault(vault.string()));
  EXPECT_TRUE(async.get_future().get());
  writer.join();
  stop = true;
  reader.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, 0);
  // The 300 notes of c/ and the writer's 20 make 320. The walks may also come upon the writer's
  // files, and a note indexed by two routes must still count once.
  EXPECT_EQ(s.Search("busyword", 1000)->size(), 320u);
}

// Holds the queue's task inside a walk's completion until released, so the
// changes queued meanwhile are applied as one batch.
struct QueueGate {
  std::promise<void> release;
  // Members are initialised in the order they are declared, so this has to stay below the promise
  // it takes its future from.
  std::shared_future<void> released = release.get_future().share();
  // Returns only once the queue's task is inside the completion, so changes queued afterwards
  // cannot be applied early. The completion holds its own copy of the shared future to wait on.
  explicit QueueGate(SearchService& s, const fs::path& vault) {
    std::promise<void> entered;
    s.QueueWalk((vault / "gate").string(), [&entered, r = released](Result<>) {
      entered.set_value();
      r.wait();
    });
    entered.get_future().wait();
  }
  // To be called once per gate, as a promise throws when it is given a second value.
  void open() { release.set_value(); }
};

TEST_F(SearchVaultTest, QueuedChangesApplyInTheirOrder) {
  // Gone only takes a path out of the index; the file stays on disk. That is why indexing folder d
  // after its removal brings back x.md and finds y.md too.
  enum Op { Note, Path, Gone };
  struct Case {
    const char* name;
    std::vector<std::pair<Op, std::string>> steps;
    Names want;
  };
  // Every file exists when the batch is applied; a.md, d/x.md and d2/z.md
  // are indexed before it.
  const std::vector<Case> cases = {
      {"removal after the note wins", {{Note, "b.md"}, {Gone, "b.md"}}, {"a.md", "x.md", "z.md"}},
      {"note after the removal wins", {{Gone, "a.md"}, {Note, "a.md"}}, {"a.md", "x.md", "z.md"}},
      {"a note again after a removal",
       {{Note, "b.md"}, {Gone, "b.md"}, {Note, "b.md"}, {Note, "b.md"}},
       {"a.md", "b.md", "x.md", "z.md"}},
      {"a folder removed between its notes",
       {{Note, "d/y.md"}, {Gone, "d"}, {Note, "d/y.md"}},
       {"a.md", "y.md", "z.md"}},
      {"a run of removals keeps look-alike siblings", {{Gone, "d/"}, {Gone, "a.md"}}, {"z.md"}},
      {"a folder indexed after its removal", {{Gone, "d"}, {Path, "d"}}, {"a.md", "x.md", "y.md", "z.md"}},
      {"a note removed after its folder was indexed", {{Path, "d"}, {Gone, "d/x.md"}}, {"a.md", "y.md", "z.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.reset();
    fs::remove_all(vault);
    fs::create_directories(vault);
    auto& s = opened();
    for (auto rel : {"a.md", "d/x.md", "d2/z.md"}) note(rel, "queueword");
    // These start out unindexed. dd/w.md is not named by a step and must never turn up, so it
    // catches a folder d that is matched by prefix.
    for (auto rel : {"b.md", "d/y.md", "dd/w.md"}) write(rel, "queueword");
    ::testing::internal::CaptureStdout();
    QueueGate gate(s, vault);
    for (const auto& [op, rel] : c.steps) {
      std::string p = (vault / rel).string();
      if (op == Note) s.QueueNote(p);
      if (op == Path) s.QueuePath(p);
      if (op == Gone) s.QueueRemoval(p);
    }
    gate.open();
    // Without this wait the search could run before the batch was applied.
    s.WaitForQueued();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(names(s.Search("queueword", 0)), c.want);
  }
}

// A long run of queued notes is read in parallel; what it indexes must be
// what indexing them one by one gives.
TEST_F(SearchVaultTest, ALongRunOfQueuedNotesIsIndexedAsOneByOne) {
  auto& s = opened();
  s.SetPassphrase("pw");
  write(".keys/private.key", "key");
  std::vector<std::string> queued;
  for (int i = 0; i < 100; ++i) {
    queued.push_back(
        write("r/" + std::to_string(i) + ".md", "---\ntags: t" + std::to_string(i % 4) + "\n---\nrunword"));
  }
  queued.push_back(write("r/enc.md", std::string(kArmor) + "runword hidden"));
  queued.push_back((vault / "r/missing.md").string());
  // Besides the 100 plain notes the run holds an encrypted one, a missing file and a symlink. The
  // last two must add nothing and must not stop the rest, which gives 101 results.
  fs::create_symlink(vault / "r/0.md", vault / "r/link.md");
  queued.push_back((vault / "r/link.md").string());
  {
    QueueGate gate(s, vault);
    for (const auto& p : queued) s.QueueNote(p);
    ::testing::internal::CaptureStdout();
    gate.open();
    s.WaitForQueued();
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(s.Search("runword", 1000)->size(), 101u);
  EXPECT_EQ(s.SearchByTag("t1", 1000)->size(), 25u);
  EXPECT_TRUE(s.inMemoryIndexForTest((vault / "r/enc.md").string()));
  EXPECT_FALSE(s.inDiskIndexForTest((vault / "r/enc.md").string()));
  EXPECT_FALSE(s.inDiskIndexForTest((vault / "r/link.md").string()));
  // Unchanged since: a walk finds every note's stored time current.
  EXPECT_EQ(walkOutput(s, vault), "Indexed 0 notes (101 unchanged, skipped)\n");
}

TEST_F(SearchVaultTest, QueuedChangesAfterCloseAreDropped) {
  auto& s = opened();
  write("a.md", "dropword");
  std::promise<std::string> dropped, late;
  {
    QueueGate gate(s, vault);
    s.QueueNote((vault / "a.md").string());
    s.QueueWalk(vault.string(), [&](Result<> r) { dropped.set_value(r ? "ok" : r.error().Message()); });
    // Close blocks until the gated task ends, so it needs a thread of its own; called here, it
    // would keep the gate from ever being opened.
    std::thread closer([&] { EXPECT_TRUE(s.Close()); });
    // Close drops what is queued and then waits for the gated task.
    EXPECT_EQ(dropped.get_future().get(), "search service closed");
    gate.open();
    closer.join();
  }
  s.QueueNote((vault / "a.md").string());
  // Once closed, a queued walk is still answered with an error, so a caller waiting on its
  // completion does not hang.
  s.QueueWalk(vault.string(), [&](Result<> r) { late.set_value(r ? "ok" : r.error().Message()); });
  EXPECT_EQ(late.get_future().get(), "search service closed");
  s.WaitForQueued();
  // The reference s is dangling from here on. A new service over the same index shows that the
  // dropped note never reached it.
  svc.reset();
  EXPECT_EQ(names(opened().Search("dropword", 0)), Names{});
}

TEST_F(SearchVaultTest, ErrorsOfRemovalWhileNotOpen) {
  // This service has not been opened, unlike the one opened() gives. The null predicate is not
  // reached, because the missing index is reported first, while discarding the encrypted notes
  // succeeds without an open index.
  auto& s = service();
  for (auto r : {s.RemoveNote("x"), s.RemoveSubtree("x"), s.EvictEncrypted(nullptr)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "search index not open");
  }
  EXPECT_TRUE(s.DiscardEncrypted());
}

}  // namespace
}  // namespace zz::search
