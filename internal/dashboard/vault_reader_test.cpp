/*
 * Runs readVaultNotes on real files in a temporary folder, with a fake crypto backend and a log
 * kept in a file, so order, skipping, decryption and log lines can be checked from outside. The
 * first group reads without a cache. The second reads through a VaultNoteCache and mostly takes a
 * cold read of the same files as the expected result; pointer identity of the lists and counters
 * in the crypto and exclusion hooks show whether work was reused. A vault has to be opened, and
 * unlocked for sealed notes, before a read can return them.
 */
#include "internal/dashboard/vault_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/applog/applog.h"
#include "internal/dashboard/tick.h"
#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::dashboard {
namespace {

namespace fs = std::filesystem;
using namespace vault::vaulttest;

// Member order matters, since initializers use the members above them: root needs t, files takes
// the address of crypto, and log needs the descriptor opened from logFile. The log lies beside the
// vault folder rather than in it, so writing it changes nothing a walk could see.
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
  // Leaves the cache null, so the files are read afresh on each call. The snapshot's list is
  // copied out, which lets tests index it by value; an error passes through TRY unchanged.
  Result<std::vector<Note>> read(bool include = true, std::size_t max = kMaxVaultNotes) {
    VaultReadOptions o;
    o.includeEncrypted = include;
    o.maxNotes = max;
    o.log = &log;
    const NoteSnapshot notes = TRY(readVaultNotes(Context::Background(), files, o));
    return *notes;
  }
  std::vector<std::string> paths(bool include = true) {
    std::vector<std::string> out;
    auto notes = read(include);
    // A failed read is recorded here and yields an empty list, so the caller's comparison goes on
    // without touching a missing value.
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
  // The vault folder already exists with its keys, but open() was not called. The error therefore
  // comes from the unset vault path, not from a missing folder.
  EXPECT_EQ(f.read().error().Message(), "no vault is open");
}

TEST(ReadVaultNotes, WalksInLexicalOrderOutsideHiddenFoldersAndLinks) {
  Fixture f;
  put(f.root / "b.md", "b");
  put(f.root / "a" / "z.md", "z");
  put(f.root / "a.md", "a");
  put(f.root / "A.MD", "upper");
  put(f.root / "notes.txt", "not markdown");
  put(f.root / zz::vault::kMetaDirName / "x.md", "meta");
  put(f.root / ".hidden" / "y.md", "hidden");
  put(f.root / "folder" / ".dot.md", "dot file");
  put(f.t.path() / "outside" / "o.md", "outside");
  fs::create_directory_symlink(f.t.path() / "outside", f.root / "linked");
  fs::create_symlink(f.root / "b.md", f.root / "c.md");
  // Opening a FIFO for reading normally blocks until a writer comes, so a walk that took this for
  // a note could hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((f.root / "pipe.md").c_str(), 0600), 0);
  f.open();
  // The order goes name by name within a folder, not by whole path: the entry "a" sorts before
  // "a.md", so a/z.md comes first, although '.' sorts before '/' in a plain string comparison.
  // Upper case sorts before lower case. The hidden rule covers folders, so .dot.md in a visible
  // folder is listed.
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"A.MD", "a/z.md", "a.md", "b.md", "folder/.dot.md"}));
}

TEST(ReadVaultNotes, StopsAtTheCapInLexicalOrderAndSaysSoOnce) {
  Fixture f;
  // Files are created from n059 down to n000, the reverse of the expected order, so a walk that
  // merely followed creation order would return the wrong fifty.
  for (int i = 0; i < 60; ++i) put(f.root / fmt::format("n{:03}.md", 59 - i), "x");
  f.open();
  auto notes = f.read(true, 50);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 50u);
  EXPECT_EQ(notes->front().Path, "n000.md");
  EXPECT_EQ(notes->back().Path, "n049.md");
  const std::string log = f.logText();
  EXPECT_NE(log.find("dashboard: vault walk stopped at 50 notes"), std::string::npos) << log;
  // Searches again from one past the first match, so a second "stopped" line fails the test.
  // Without a first match, npos + 1 wraps to 0 and this check passes; the line before catches that
  // case.
  EXPECT_EQ(log.find("stopped", log.find("stopped") + 1), std::string::npos) << log;
}

TEST(ReadVaultNotes, SixThousandNotesGiveTheFirstFiveThousand) {
  Fixture f;
  // 6000 is 7 * 857 + 1, so d0 gets 858 notes and d1 to d6 get 857 each.
  for (int i = 0; i < 6000; ++i) put(f.root / fmt::format("d{}/n{:04}.md", i % 7, i), "- [ ] x");
  f.open();
  auto notes = f.read();
  ASSERT_TRUE(notes) << notes.error().Message();
  ASSERT_EQ(notes->size(), 5000u);
  // The strict comparison also rules out duplicates. Whole paths can be compared here because the
  // folder names have equal length and no note lies beside them.
  for (std::size_t i = 1; i < notes->size(); ++i) ASSERT_LT((*notes)[i - 1].Path, (*notes)[i].Path);
  // 5000 - 4286 leaves 714 notes for d5. Its numbers run 5, 12, 19 and so on, so the 714th is 5 +
  // 7 * 713 = 4996.
  EXPECT_EQ(notes->back().Path, "d5/n4996.md");  // d0..d4 whole (4286 notes), then d5 up to the cap
  EXPECT_NE(f.logText().find("dashboard: vault walk stopped at 5000 notes"), std::string::npos);
}

TEST(ReadVaultNotes, SizeLimitIsOneMebibyte) {
  Fixture f;
  // The limit is inclusive: 1,048,576 bytes are read, and one byte more drops the note without
  // failing the read.
  put(f.root / "fits.md", std::string(kMaxNoteFileBytes, 'a'));
  put(f.root / "over.md", std::string(kMaxNoteFileBytes + 1, 'a'));
  f.open();
  EXPECT_EQ(f.paths(), std::vector<std::string>{"fits.md"});
}

TEST(ReadVaultNotes, EncryptedAndSensitiveNotesByView) {
  Fixture f;
  const std::string secret = "---\ntitle: Secret\ntags: [a, '#b']\n---\n- [ ] hidden task\n";
  put(f.root / "enc.md", FakeCrypto::seal(secret));
  // The padding and capital letter check that the marker is matched regardless of case and
  // surrounding blanks.
  put(f.root / "health.md", "---\nsensitivity: \" Health \"\n---\nsteps\n");
  put(f.root / "plain.md", "---\ntags: x, y\n---\nbody\n");
  f.open();

  // Locked: the encrypted note is skipped without a word.
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"health.md", "plain.md"}));
  // The logger is at debug level, so an empty file means that nothing was logged at all, not that
  // a line was filtered out.
  EXPECT_EQ(f.logText(), "");

  f.files.SetPassphrase("pw");
  auto notes = f.read();
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 3u);
  const Note& enc = (*notes)[0];
  EXPECT_TRUE(enc.Encrypted);
  EXPECT_EQ(enc.Title, "Secret");
  EXPECT_EQ(enc.Body, "- [ ] hidden task\n");
  // The hash covers the whole decrypted text, front matter included, not just Body.
  EXPECT_EQ(enc.Hash, ContentHash(secret));
  EXPECT_EQ(enc.Tags, (std::vector<std::string>{"a", "#b"}));
  EXPECT_TRUE((*notes)[1].Sensitive);
  EXPECT_FALSE((*notes)[1].Encrypted);
  EXPECT_EQ((*notes)[2].Tags, (std::vector<std::string>{"x", "y"}));
  // The comma-separated string is split in Fields as well, so both ways of writing tags end up as
  // a list.
  EXPECT_EQ((*notes)[2].Fields["tags"], (Json{"x", "y"}));

  // The assistant's view leaves both out.
  EXPECT_EQ(f.paths(false), std::vector<std::string>{"plain.md"});
}

TEST(ReadVaultNotes, EndsWithTheContext) {
  Fixture f;
  put(f.root / "a.md", "a");
  f.open();
  // The context is cancelled before the read starts, while the vault is open and holds a readable
  // note, so nothing but the context can make this read fail.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  VaultReadOptions o;
  o.log = &f.log;
  auto notes = readVaultNotes(ctx, f.files, o);
  ASSERT_FALSE(notes);
}

// ---- the parsed-note cache ----

// Every note of a read as JSON, for comparing reads whole.
Json asJson(const Result<NoteSnapshot>& notes) {
  // Two failed reads would both turn into an empty Json and compare equal, so the failure has to
  // be recorded here.
  EXPECT_TRUE(notes) << notes.error().Message();
  return notes ? Json(**notes) : Json();
}

// An opened and unlocked vault of five notes. The full view returns all five; the assistant's view
// returns a.md and b/c.md. The settle time is zero because the files have just been written and
// would otherwise not be kept. The counters are atomic since reads run on several workers.
struct CacheFixture : Fixture {
  VaultNoteCache cache{kNoteCacheBudget, std::chrono::nanoseconds(0)};
  std::atomic<int> judged{0};  // texts the exclusion rule saw
  std::atomic<int> decrypted{0};

  CacheFixture() {
    crypto.onDecrypt = [this] { ++decrypted; };
    put(root / "a.md", "---\ntitle: A\ntags: [x]\n---\n- [ ] one\n");
    put(root / "b" / "c.md", "plain body\n");
    put(root / "enc.md", FakeCrypto::seal("---\ntitle: Secret\n---\nhidden\n"));
    put(root / "health.md", "---\nsensitivity: health\n---\nsteps\n");
    put(root / "log.md", "---\ntype: health-log\n---\nday\n");
    open();
    files.SetPassphrase("pw");
  }
  // The full view, or the assistant's (no encrypted or sensitive notes, no
  // health logs); through the cache or cold.
  Result<NoteSnapshot> view(bool ai, bool cached) {
    VaultReadOptions o;
    o.includeEncrypted = !ai;
    if (ai) {
      // Reads through the shared cache pass this same rule or none, as the cache requires, because
      // it keeps the rule's verdicts with the notes.
      o.exclude = [this](std::string_view text) {
        ++judged;
        return text.find("health-log") != std::string_view::npos;
      };
    }
    o.log = &log;
    o.cache = cached ? &cache : nullptr;
    return readVaultNotes(Context::Background(), files, o);
  }
  // Waits out the file system's timestamp tick, so a rewrite gets new times.
  static void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};

TEST(VaultNoteCache, ReadsThroughItEqualColdReadsInBothViews) {
  CacheFixture f;
  for (bool ai : {false, true}) {
    SCOPED_TRACE(ai ? "assistant's view" : "full view");
    const Json cold = asJson(f.view(ai, false));
    EXPECT_EQ(asJson(f.view(ai, true)), cold);
    // The counters are cleared after the cache has been filled, so they count the repeated read
    // alone. The full view passes no rule, so there only the decryption count can reveal a file
    // being read again.
    f.judged = 0;
    f.decrypted = 0;
    EXPECT_EQ(asJson(f.view(ai, true)), cold);
    // The second read through the cache read no file again.
    EXPECT_EQ(f.judged, 0);
    EXPECT_EQ(f.decrypted, 0);
  }
  EXPECT_EQ(asJson(f.view(false, true)).size(), 5u);
  EXPECT_EQ(asJson(f.view(true, true)).size(), 2u);
}

TEST(VaultNoteCache, AnUnchangedReadHandsOutTheSameListAndAHeldOneStaysAsItWas) {
  CacheFixture f;
  // Both lists stay held through the comparisons below. Their addresses cannot be reused
  // meanwhile, so an equal pointer means the same list, not a new one placed where a freed one
  // was.
  const NoteSnapshot full = *f.view(false, true);
  const NoteSnapshot ai = *f.view(true, true);
  // Each view keeps its own list; reading one does not spoil the other's.
  EXPECT_EQ(f.view(false, true)->get(), full.get());
  EXPECT_EQ(f.view(true, true)->get(), ai.get());
  EXPECT_NE(full.get(), ai.get());

  // A copy of the contents taken before the change; comparing it later shows that the new read
  // built another list instead of editing the held one.
  const Json before = Json(*full);
  CacheFixture::tick();
  put(f.root / "a.md", "---\ntitle: Changed\n---\n");
  const NoteSnapshot after = *f.view(false, true);
  EXPECT_NE(after.get(), full.get());
  EXPECT_EQ(Json(*full), before);
  EXPECT_EQ(Json(*after), asJson(f.view(false, false)));
  EXPECT_EQ(after->front().Title, "Changed");

  // Notes too fresh to keep are read each time: no list is handed out twice.
  VaultNoteCache settling;
  VaultReadOptions o;
  o.log = &f.log;
  o.cache = &settling;
  const NoteSnapshot first = *readVaultNotes(Context::Background(), f.files, o);
  EXPECT_NE(readVaultNotes(Context::Background(), f.files, o)->get(), first.get());
}

// While the vault's change count stands, the last list is handed out
// without a walk: a file put there behind the watcher's back is not seen
// until a change is reported or made through the file service.
TEST(VaultNoteCache, AnUnchangedVaultIsNotWalkedAgain) {
  CacheFixture f;
  // There is no thread behind this watch, so Stop and Wait have nothing to end.
  struct Watch : vault::VaultWatch {
    void Stop() override {}
    void Wait() override {}
    bool Complete() const override { return true; }
  };
  std::function<void(const vault::FileChangeEvent&)> deliver;
  // The factory hands the service's callback to the test, which thereby decides when a change is
  // reported. deliver is declared before the service because the factory assigns to it by
  // reference.
  vault::FileService watched({&f.crypto, nullptr, [&](const fs::path&, auto d) {
                                deliver = std::move(d);
                                return std::make_unique<Watch>();
                              }});
  watched.SetVaultPath(f.root);
  watched.SetPassphrase("pw");
  auto read = [&] {
    VaultReadOptions o;
    o.log = &f.log;
    o.cache = &f.cache;
    return *readVaultNotes(Context::Background(), watched, o);
  };
  auto has = [](const NoteSnapshot& n, const std::string& path) {
    return std::any_of(n->begin(), n->end(), [&](const Note& x) { return x.Path == path; });
  };
  const NoteSnapshot first = read();
  EXPECT_EQ(read().get(), first.get());
  put(f.root / "new.md", "unreported");
  EXPECT_EQ(read().get(), first.get());

  // The file has been there since before the previous read; this event is what makes the next read
  // walk again.
  deliver({(f.root / "new.md").string(), "create", 1});
  const NoteSnapshot reported = read();
  EXPECT_TRUE(has(reported, "new.md"));
  CacheFixture::tick();
  // Nothing is delivered for this write, so the service itself has to count it as a change.
  ASSERT_TRUE(watched.WriteFile(f.root / "a.md", "---\ntitle: Written\n---\n"));
  const NoteSnapshot written = read();
  EXPECT_EQ(written->front().Title, "Written");
  EXPECT_EQ(read().get(), written.get());

  // Locking changes what the full view holds.
  watched.ClearPassphrase();
  // No file changed and no event came, so the passphrase generation alone has to stop the last
  // list from being reused.
  const NoteSnapshot locked = read();
  EXPECT_TRUE(has(written, "enc.md"));
  EXPECT_FALSE(has(locked, "enc.md"));
}

TEST(VaultNoteCache, ReadsOnManyThreadsAgreeWithTheFilesWhileTheyChangeAndTheCacheEmpties) {
  CacheFixture f;
  const std::string one = "---\ntitle: A\ntags: [x]\n---\n- [ ] one\n";
  const std::string two = "---\ntitle: Rewritten A\n---\n- [x] one\n- [ ] two\n";
  const NoteSnapshot held = *f.view(false, true);
  const Json heldJson = Json(*held);
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < 40; ++i) {
        // Neighbouring readers start on different views and switch on each turn, so both views'
        // lists are used and replaced at the same time.
        const bool ai = (i + r) % 2 == 1;
        auto notes = f.view(ai, true);
        if (!notes || (*notes)->size() != (ai ? 2u : 5u)) {
          ++faults;
          continue;
        }
        const Note& a = (*notes)->front();
        // Title and hash must come from the same version of the file; a title from one text with
        // the hash of the other counts as a fault.
        const bool consistent =
            (a.Title == "A" && a.Hash == ContentHash(one)) || (a.Title == "Rewritten A" && a.Hash == ContentHash(two));
        if (a.Path != "a.md" || !consistent) ++faults;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Replaced whole, as editors save: a reader never sees half a file.
      put(f.root / "a.tmp", i % 2 ? one : two);
      fs::rename(f.root / "a.tmp", f.root / "a.md");
      // Clears at i = 0, 3, 6 and so on. Even turns write two and odd turns write one, so the
      // cache is emptied after either text.
      if (i % 3 == 0) f.cache.clear();
      CacheFixture::tick();
    }
  });
  for (std::thread& t : readers) t.join();
  // Set after the readers have finished, so the files keep changing for as long as they run.
  stop = true;
  writer.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(Json(*held), heldJson);
}

TEST(VaultNoteCache, ChangedFilesAreReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> change;
  };
  const std::vector<Case> cases = {
      {"new text of another size", [](const fs::path& r) { put(r / "a.md", "---\ntitle: Longer A\n---\n"); }},
      {"same-size rewrite", [](const fs::path& r) { put(r / "a.md", "---\ntitle: B\ntags: [y]\n---\n- [x] one\n"); }},
      {"same-size rewrite, modification time put back",
       [](const fs::path& r) {
         // The rewrite has the same 37 bytes as the fixture's a.md, and its old modification time
         // is put back. The change time still gives it away, since utimensat cannot set that one.
         struct stat st {};
         ::stat((r / "a.md").c_str(), &st);
         put(r / "a.md", "---\ntitle: B\ntags: [y]\n---\n- [x] one\n");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (r / "a.md").c_str(), times, 0);
       }},
      {"replaced by a renamed file",
       [](const fs::path& r) {
         // Size is the same again, but the renamed file brings its own inode.
         put(r / "new.tmp", "---\ntitle: B\ntags: [y]\n---\n- [x] one\n");
         fs::rename(r / "new.tmp", r / "a.md");
       }},
      {"replaced by a link",
       [](const fs::path& r) {
         // The link leads to a readable note inside the vault, yet a.md has to vanish from the
         // list, because links are not followed.
         fs::remove(r / "a.md");
         fs::create_symlink(r / "b" / "c.md", r / "a.md");
       }},
      {"deleted", [](const fs::path& r) { fs::remove(r / "b" / "c.md"); }},
      {"sealed", [](const fs::path& r) { put(r / "b" / "c.md", FakeCrypto::seal("plain body\n")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault and cache per case keep one change from hiding another. Both views are read
    // first so that there is something stale to hand out.
    CacheFixture f;
    for (bool ai : {false, true}) ASSERT_TRUE(f.view(ai, true));
    CacheFixture::tick();
    c.change(f.root);
    for (bool ai : {false, true}) EXPECT_EQ(asJson(f.view(ai, true)), asJson(f.view(ai, false)));
  }
}

TEST(VaultNoteCache, ManyNotesChangedPastTheFirstHeldOnesAreReadAgain) {
  CacheFixture f;
  for (int i = 0; i < 400; ++i) put(f.root / fmt::format("m/n{:03}.md", i), "- [ ] old\n");
  ASSERT_TRUE(f.view(false, true));
  CacheFixture::tick();
  // The first 200 of these notes stay as they were, so the read has to go from reusing entries to
  // reading files partway through the list.
  for (int i = 200; i < 400; ++i) put(f.root / fmt::format("m/n{:03}.md", i), "- [x] new one\n");
  const Json cached = asJson(f.view(false, true));
  EXPECT_EQ(cached, asJson(f.view(false, false)));
  ASSERT_EQ(cached.size(), 405u);
  // The five fixture notes sort before folder m, so index 404 is n399.md, the last note rewritten.
  EXPECT_EQ(cached[404]["Body"], "- [x] new one\n");
}

TEST(VaultNoteCache, DecryptedNotesOnlyUnderTheirUnlock) {
  CacheFixture f;
  ASSERT_EQ(asJson(f.view(false, true)).size(), 5u);
  // Locked: the kept decrypted note is not handed out, as a cold read skips it.
  f.files.ClearPassphrase();
  EXPECT_EQ(asJson(f.view(false, true)), asJson(f.view(false, false)));
  EXPECT_EQ(asJson(f.view(false, true)).size(), 4u);
  // Unlocked again, it is decrypted anew.
  f.files.SetPassphrase("pw");
  // The passphrase is the same text as before, but setting it again starts a new unlock. Exactly
  // one decryption is expected because the vault holds one sealed note.
  f.decrypted = 0;
  EXPECT_EQ(asJson(f.view(false, true)).size(), 5u);
  EXPECT_EQ(f.decrypted, 1);
  // A replaced private key file is another unlock.
  CacheFixture::tick();
  // The passphrase is left alone and the walk does not list this hidden folder, so the key file
  // itself has to be checked before a decrypted note is reused.
  put(f.root / ".keys" / "private.key", "other private");
  f.decrypted = 0;
  EXPECT_EQ(asJson(f.view(false, true)).size(), 5u);
  EXPECT_EQ(f.decrypted, 1);

  f.cache.clear();
  EXPECT_EQ(f.cache.entries(), 0u);
}

TEST(VaultNoteCache, KeepsNothingChangedWithinTheSettleTimeNorAnotherVaultsNotes) {
  CacheFixture f;
  VaultNoteCache settling;  // one second
  VaultReadOptions o;
  o.log = &f.log;
  o.cache = &settling;
  ASSERT_TRUE(readVaultNotes(Context::Background(), f.files, o));
  EXPECT_EQ(settling.entries(), 0u);

  ASSERT_TRUE(f.view(false, true));
  // The same files are kept by the cache with no settle time, which shows that the zero above came
  // from their age.
  EXPECT_EQ(f.cache.entries(), 5u);
  const fs::path other = f.t.path() / "other";
  // Uses a path that the first vault also has. Entries are keyed by vault-relative path, so the
  // old a.md must not answer for this one, and the count of one below shows that the first vault's
  // entries are gone.
  put(other / "a.md", "other vault\n");
  f.files.SetVaultPath(other);
  auto notes = f.view(false, true);
  ASSERT_TRUE(notes);
  ASSERT_EQ((*notes)->size(), 1u);
  EXPECT_EQ((*notes)->front().Body, "other vault\n");
  EXPECT_EQ(f.cache.entries(), 1u);
}

TEST(VaultNoteCache, PastItsBudgetNotesAreReadWithoutBeingKept) {
  CacheFixture f;
  VaultNoteCache small(4096, std::chrono::nanoseconds(0));
  // At 8192 bytes this note alone exceeds the 4096-byte budget, so at least one of the six notes
  // cannot be kept. The test asserts no exact count, just that both reads return all six alike.
  put(f.root / "big.md", std::string(8192, 'x'));
  VaultReadOptions o;
  o.log = &f.log;
  o.cache = &small;
  auto first = readVaultNotes(Context::Background(), f.files, o);
  auto second = readVaultNotes(Context::Background(), f.files, o);
  EXPECT_EQ(asJson(second), asJson(first));
  EXPECT_EQ(asJson(second).size(), 6u);
  EXPECT_LT(small.entries(), 6u);
}

}  // namespace
}  // namespace zz::dashboard
