/*
 * Runs the engine over two real folders in a temporary directory and compares the trees, the
 * report and the snapshot that a pass leaves. The Pair fixture keeps the vault as primary, the
 * cloud as secondary, a fixed clock and the snapshot path. Its pass helper builds a new Engine for
 * every call, so one pass affects the next only through what is on disk. Tests put files, usually
 * run a first pass to record them, edit either side and run again. Wrappers around the local store
 * add what plain folders cannot show: a late edit, a failing read and native documents.
 */
#include "internal/synchub/twodrive/engine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/synchub/pdfexport/pdfexport.h"
#include "internal/synchub/twodrive/local_store.h"

namespace zz::synchub::twodrive {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Fixed, so that the names of conflict copies can be written out in the expectations.
const SysTime kNow = *base::ParseRFC3339("2026-03-05T10:00:00Z");
// Stands in a Files map for "remove this file". The leading control byte keeps it apart from the
// contents used in these tests.
constexpr const char* kDeleted = "\x01<deleted>";

// Every regular file below a root, with its bytes.
Files treeOf(const fs::path& root) {
  Files out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Links are tested first because is_regular_file follows them. FIFOs are passed over as well,
    // since opening one to read would block.
    if (it->is_symlink() || !it->is_regular_file()) continue;
    out[fs::relative(it->path(), root).generic_string()] = *base::readWholeFile(it->path());
  }
  return out;
}

// Each file replaced whole (flushed), or unflushed where many are made.
void put(const fs::path& root, const Files& files, bool flush = true) {
  // An ASSERT that fails here leaves put but not the calling test, which goes on with the files
  // written so far.
  for (const auto& [rel, bytes] : files) {
    const fs::path p = root / rel;
    if (bytes == kDeleted) {
      fs::remove(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    if (flush) {
      ASSERT_TRUE(base::atomicWriteFile(p, bytes, 0644)) << rel;
    } else {
      ASSERT_TRUE(std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes) << rel;
    }
  }
}

// A report as JSON with its empty lists and the count left out, so that an
// expectation names only what a pass did.
Json doneOf(const SyncReport& r) {
  // Relies on to_json writing empty lists as null: a list that is present here received at least
  // one path.
  Json j = r;
  Json out = Json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "checked" && !it->is_null()) out[it.key()] = *it;
  }
  return out;
}

class Pair : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so tmp_ can be used although it is declared
  // further down.
  Pair() {
    fs::create_directories(vault());
    fs::create_directories(cloud());
  }
  fs::path vault() const { return tmp_ / "vault"; }
  fs::path cloud() const { return tmp_ / "cloud"; }
  // Lies beside the two folders and not inside either, so the snapshot is not listed as a file to
  // copy.
  std::string snapPath() const { return (tmp_ / "meta/twodrive-pair_1.json").string(); }

  Config config(const std::string& direction, const std::string& mode = "md") const {
    Config c;
    c.PairID = "pair_1";
    c.Direction = direction;
    c.ExportMode = mode;
    c.SnapshotPath = snapPath();
    // Reads now_ at each call, so a test can move to another day by changing the member.
    c.Now = [this] { return now_; };
    return c;
  }

  // One pass between the two local folders (or the stores given).
  Result<> pass(SyncReport& rep, const std::string& direction = kTwoWay, FolderStore* p = nullptr,
                FolderStore* s = nullptr, Config* cfg = nullptr) {
    auto ps = NewLocalFolderStore(vault().string());
    auto ss = NewLocalFolderStore(cloud().string());
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(ps && ss);
    // A store passed in takes the place of the local one for its side. With cfg given, its own
    // Direction counts and the `direction` argument is ignored.
    Engine e = NewEngine(p ? *p : *ps, s ? *s : *ss, cfg ? *cfg : config(direction));
    return e.Sync(Context::Background(), rep);
  }
  SyncReport passOK(const std::string& direction = kTwoWay) {
    SyncReport rep;
    auto r = pass(rep, direction);
    // The message is built only when the check fails, so error() is not asked of a successful
    // result.
    EXPECT_TRUE(r) << r.error().Message();
    return rep;
  }

  base::testing::TempDir tmp_{"zz-twodrive"};
  SysTime now_ = kNow;
};

// The edits are applied whether or not a baseline pass ran. The two After maps are the complete
// trees, so a stray file fails a case just as a missing one does.
struct Case {
  const char* name;
  std::string direction;
  Files vault, cloud;     // before
  bool baseline;          // a first pass records them
  Files vaultEdit, cloudEdit;  // then these change (kDeleted removes)
  const char* report;     // JSON of what the pass did
  Files vaultAfter, cloudAfter;
};

TEST_F(Pair, DecisionTables) {
  // The name of the first copy of the day, which carries no number; in the two-way conflicts it
  // appears on both sides.
  const std::string c2 = "Plan (conflict secondary 2026-03-05).md";
  // Rows go by direction: two-way, then vault to cloud, then cloud to vault. Without a baseline
  // there is no recorded hash to say who changed, so differing files become a conflict at once.
  // The two empty files are one too, because empty files have no hash and so are not known to be
  // equal. In the one-way rows the copy lies on the receiving side alone and carries that side's
  // label.
  const Case cases[] = {
      {"same files, no snapshot: recorded only", kTwoWay, {{"a.md", "A"}, {"d/b.md", "B"}},
       {{"a.md", "A"}, {"d/b.md", "B"}}, false, {}, {}, "{}",
       {{"a.md", "A"}, {"d/b.md", "B"}}, {{"a.md", "A"}, {"d/b.md", "B"}}},
      {"differs, no snapshot: the cloud's bytes kept as a copy", kTwoWay, {{"Plan.md", "vault"}},
       {{"Plan.md", "cloud"}}, false, {}, {},
       R"({"pushedToSecondary":["Plan.md"],"conflictCopies":["Plan (conflict secondary 2026-03-05).md"]})",
       {{"Plan.md", "vault"}, {c2, "cloud"}}, {{"Plan.md", "vault"}, {c2, "cloud"}}},
      {"one side only: copied over", kTwoWay, {{"v.md", "V"}, {"e.md", ""}}, {{"n/c.md", "C"}}, false, {}, {},
       R"({"pushedToSecondary":["e.md","v.md"],"pulledToPrimary":["n/c.md"]})",
       {{"v.md", "V"}, {"e.md", ""}, {"n/c.md", "C"}}, {{"v.md", "V"}, {"e.md", ""}, {"n/c.md", "C"}}},
      {"two empty files, no snapshot: a conflict copy", kTwoWay, {{"e.md", ""}}, {{"e.md", ""}}, false, {}, {},
       R"({"pushedToSecondary":["e.md"],"conflictCopies":["e (conflict secondary 2026-03-05).md"]})",
       {{"e.md", ""}, {"e (conflict secondary 2026-03-05).md", ""}},
       {{"e.md", ""}, {"e (conflict secondary 2026-03-05).md", ""}}},
      {"deleted in the cloud: pushed back", kTwoWay, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {},
       {{"a.md", kDeleted}}, R"({"pushedToSecondary":["a.md"]})", {{"a.md", "A"}}, {{"a.md", "A"}}},
      {"deleted in the vault: pulled back", kTwoWay, {{"a.md", "A"}}, {{"a.md", "A"}}, true,
       {{"a.md", kDeleted}}, {}, R"({"pulledToPrimary":["a.md"]})", {{"a.md", "A"}}, {{"a.md", "A"}}},
      {"vault edited: pushed", kTwoWay, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {{"a.md", "A2"}}, {},
       R"({"pushedToSecondary":["a.md"]})", {{"a.md", "A2"}}, {{"a.md", "A2"}}},
      {"cloud edited: pulled", kTwoWay, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {}, {{"a.md", "A3"}},
       R"({"pulledToPrimary":["a.md"]})", {{"a.md", "A3"}}, {{"a.md", "A3"}}},
      {"both edited alike: recorded only", kTwoWay, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {{"a.md", "B"}},
       {{"a.md", "B"}}, "{}", {{"a.md", "B"}}, {{"a.md", "B"}}},
      {"both edited apart: conflict", kTwoWay, {{"Plan.md", "A"}}, {{"Plan.md", "A"}}, true,
       {{"Plan.md", "vault"}}, {{"Plan.md", "cloud"}},
       R"({"pushedToSecondary":["Plan.md"],"conflictCopies":["Plan (conflict secondary 2026-03-05).md"]})",
       {{"Plan.md", "vault"}, {c2, "cloud"}}, {{"Plan.md", "vault"}, {c2, "cloud"}}},
      {"became empty: held", kTwoWay, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {{"a.md", ""}}, {},
       R"({"heldPaths":["a.md"]})", {{"a.md", ""}}, {{"a.md", "A"}}},
      {"a placeholder of a file on neither side: held", kTwoWay, {}, {{".Report.pdf.icloud", "x"}}, false, {}, {},
       R"({"heldPaths":["Report.pdf"]})", {}, {{".Report.pdf.icloud", "x"}}},
      {"placeholders hold the real file on either side", kTwoWay,
       {{"d/Report.pdf", "R"}, {"e/Report.pdf.PART", "p"}}, {{"d/Report.pdf.proton-placeholder", "p"}}, false, {},
       {}, R"({"heldPaths":["d/Report.pdf","e/Report.pdf"]})", {{"d/Report.pdf", "R"}, {"e/Report.pdf.PART", "p"}},
       {{"d/Report.pdf.proton-placeholder", "p"}}},
      {"proton pointer files: refused, never read", kTwoWay, {{"notes.protondoc", "x"}}, {}, false, {}, {},
       R"({"refusedProtonPaths":["notes.protondoc"]})", {{"notes.protondoc", "x"}}, {}},
      {"own and temporary files: never listed", kTwoWay,
       {{".twodrive-x/a.md", "A"}, {".DS_Store", "d"}, {"d/.interchange-0123456789abcdef", "t"},
        {"d/.tmp-123456", "t"}, {".zedizedu/k.json", "k"}},
       {}, false, {}, {}, "{}",
       {{".twodrive-x/a.md", "A"}, {".DS_Store", "d"}, {"d/.interchange-0123456789abcdef", "t"},
        {"d/.tmp-123456", "t"}, {".zedizedu/k.json", "k"}},
       {}},
      // One-way, sending side the vault.
      {"to cloud: a cloud edit is left alone", kVaultToCloud, {{"Plan.md", "A"}}, {{"Plan.md", "A"}}, true, {},
       {{"Plan.md", "cloud"}}, R"({"skippedOneWay":["Plan.md"]})", {{"Plan.md", "A"}}, {{"Plan.md", "cloud"}}},
      {"to cloud: both edited, the cloud's kept in the cloud", kVaultToCloud, {{"Plan.md", "A"}},
       {{"Plan.md", "A"}}, true, {{"Plan.md", "vault"}}, {{"Plan.md", "cloud"}},
       R"({"pushedToSecondary":["Plan.md"],"conflictCopies":["Plan (conflict cloud 2026-03-05).md"]})",
       {{"Plan.md", "vault"}}, {{"Plan.md", "vault"}, {"Plan (conflict cloud 2026-03-05).md", "cloud"}}},
      {"to cloud: first pass over differing files", kVaultToCloud, {{"Plan.md", "vault"}}, {{"Plan.md", "cloud"}},
       false, {}, {},
       R"({"pushedToSecondary":["Plan.md"],"conflictCopies":["Plan (conflict cloud 2026-03-05).md"]})",
       {{"Plan.md", "vault"}}, {{"Plan.md", "vault"}, {"Plan (conflict cloud 2026-03-05).md", "cloud"}}},
      {"to cloud: removed in the cloud is copied again", kVaultToCloud, {{"a.md", "A"}}, {{"a.md", "A"}}, true,
       {}, {{"a.md", kDeleted}}, R"({"pushedToSecondary":["a.md"]})", {{"a.md", "A"}}, {{"a.md", "A"}}},
      {"to cloud: cloud-only files stay in the cloud", kVaultToCloud, {}, {{"c.md", "C"}}, false, {}, {}, "{}", {},
       {{"c.md", "C"}}},
      {"to cloud: removed in the vault and edited in the cloud", kVaultToCloud, {{"a.md", "A"}, {"b.md", "B"}},
       {{"a.md", "A"}, {"b.md", "B"}}, true, {{"a.md", kDeleted}, {"b.md", kDeleted}}, {{"a.md", "A2"}},
       R"({"skippedOneWay":["a.md"]})", {}, {{"a.md", "A2"}, {"b.md", "B"}}},
      // One-way, sending side the cloud.
      {"to vault: removed in the cloud, edited in the vault", kCloudToVault, {{"a.md", "A"}, {"b.md", "B"}},
       {{"a.md", "A"}, {"b.md", "B"}}, true, {{"a.md", "A2"}}, {{"a.md", kDeleted}, {"b.md", kDeleted}},
       R"({"skippedOneWay":["a.md"]})", {{"a.md", "A2"}, {"b.md", "B"}}, {}},
      {"to vault: both edited, the vault's kept in the vault", kCloudToVault, {{"Plan.md", "A"}},
       {{"Plan.md", "A"}}, true, {{"Plan.md", "vault"}}, {{"Plan.md", "cloud"}},
       R"({"pulledToPrimary":["Plan.md"],"conflictCopies":["Plan (conflict zedizedu 2026-03-05).md"]})",
       {{"Plan.md", "cloud"}, {"Plan (conflict zedizedu 2026-03-05).md", "vault"}}, {{"Plan.md", "cloud"}}},
      {"to vault: cloud edited, pulled", kCloudToVault, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {},
       {{"a.md", "A2"}}, R"({"pulledToPrimary":["a.md"]})", {{"a.md", "A2"}}, {{"a.md", "A2"}}},
      {"to vault: a vault edit is left alone", kCloudToVault, {{"a.md", "A"}}, {{"a.md", "A"}}, true,
       {{"a.md", "mine"}}, {}, R"({"skippedOneWay":["a.md"]})", {{"a.md", "mine"}}, {{"a.md", "A"}}},
      {"to vault: both edited alike", kCloudToVault, {{"a.md", "A"}}, {{"a.md", "A"}}, true, {{"a.md", "B"}},
       {{"a.md", "B"}}, "{}", {{"a.md", "B"}}, {{"a.md", "B"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vault());
    fs::remove_all(cloud());
    // Entries left from the case before would otherwise become units of this one.
    fs::remove(snapPath());
    fs::create_directories(vault());
    fs::create_directories(cloud());
    put(vault(), c.vault);
    put(cloud(), c.cloud);
    // Records the starting files as the baseline; what this pass reports is covered by the rows
    // that have no baseline.
    if (c.baseline) passOK(c.direction);
    put(vault(), c.vaultEdit);
    put(cloud(), c.cloudEdit);
    SyncReport rep;
    auto r = pass(rep, c.direction);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(doneOf(rep), Json::parse(c.report));
    EXPECT_EQ(treeOf(vault()), c.vaultAfter);
    EXPECT_EQ(treeOf(cloud()), c.cloudAfter);
    // A second pass finds the pair settled: only what stays held or left
    // alone is reported again.
    SyncReport again = passOK(c.direction);
    EXPECT_TRUE(again.PushedToSecondary.empty() && again.PulledToPrimary.empty() && again.ConflictCopies.empty())
        << DumpJson(Json(again));
    EXPECT_EQ(again.HeldPaths, rep.HeldPaths);
    // A skipped edit is not recorded as the new state, so it still differs from the baseline and
    // is reported again.
    EXPECT_EQ(again.SkippedOneWay, rep.SkippedOneWay);
  }
}

// Two equal pairs without a baseline need no copying but are still recorded and counted, which
// makes this the place to pin the bare report, the progress calls and the fields of an entry.
TEST_F(Pair, SnapshotRecordsEveryUnitAndReportsCount) {
  put(vault(), {{"a.md", "A"}, {"b.md", "B"}});
  put(cloud(), {{"a.md", "A"}, {"b.md", "B"}});
  std::vector<std::string> seen;
  Config cfg = config(kTwoWay);
  // Needs no lock although workers call it, as the engine makes these calls one at a time.
  cfg.OnProgress = [&](const Progress& p) { seen.push_back(fmt::format("{} {}/{}", p.Stage, p.Done, p.Total)); };
  SyncReport rep;
  ASSERT_TRUE(pass(rep, kTwoWay, nullptr, nullptr, &cfg));
  EXPECT_EQ(DumpJson(Json(rep)),
            R"({"pushedToSecondary":null,"pulledToPrimary":null,"heldPaths":null,"pushOnlyPaths":null,)"
            R"("conflictCopies":null,"refusedProtonPaths":null,"skippedOneWay":null,"checked":2})");
  // The first two come before any unit is applied: the total is unknown while scanning, then 2
  // with none done.
  EXPECT_EQ(seen, (std::vector<std::string>{"scan 0/0", "apply 0/2", "apply 1/2", "apply 2/2"}));
  auto snap = LoadSnapshot(snapPath());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->PairID, "pair_1");
  ASSERT_EQ(snap->Entries.size(), 2u);
  const BaselineEntry& a = snap->Entries.at("a.md");
  EXPECT_EQ(a.PrimaryHash, ContentHash("A"));
  EXPECT_EQ(a.SecondaryHash, ContentHash("A"));
  EXPECT_EQ(a.PrimarySize, 1);
  EXPECT_EQ(a.UpdatedAt, kNow);
  // Readable and writable by the owner alone, with no bits for group or others.
  EXPECT_EQ(fs::status(snapPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A pass that records nothing leaves the file itself alone.
  struct stat before {}, after {};
  ASSERT_EQ(::stat(snapPath().c_str(), &before), 0);
  passOK();
  ASSERT_EQ(::stat(snapPath().c_str(), &after), 0);
  // Replacing the file by a new one would show as another inode, even with the same bytes in it.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// The first pass has no baseline and keeps "c1" as copy 1. The second finds both hashes changed,
// sees the first name taken and moves on to number 2.
TEST_F(Pair, ASecondConflictOnTheSameDayTakesTheNextNumber) {
  put(vault(), {{"Plan.md", "v1"}});
  put(cloud(), {{"Plan.md", "c1"}});
  passOK();
  put(vault(), {{"Plan.md", "v2"}});
  put(cloud(), {{"Plan.md", "c2"}});
  SyncReport rep = passOK();
  EXPECT_EQ(rep.ConflictCopies, std::vector<std::string>{"Plan (conflict secondary 2026-03-05 2).md"});
  for (const fs::path& side : {vault(), cloud()}) {
    const Files t = treeOf(side);
    EXPECT_EQ(t.at("Plan (conflict secondary 2026-03-05).md"), "c1");
    EXPECT_EQ(t.at("Plan (conflict secondary 2026-03-05 2).md"), "c2");
    EXPECT_EQ(t.at("Plan.md"), "v2");
  }
  auto snap = LoadSnapshot(snapPath());
  ASSERT_TRUE(snap);
  std::vector<std::string> keys;
  for (const auto& [k, e] : snap->Entries) keys.push_back(k);
  // In byte order a space sorts before both ")" and ".", so the numbered copy comes first and
  // "Plan.md" last.
  EXPECT_EQ(keys, (std::vector<std::string>{"Plan (conflict secondary 2026-03-05 2).md",
                                            "Plan (conflict secondary 2026-03-05).md", "Plan.md"}));
  // After the push the secondary is recorded with the vault's bytes, not with the "c2" that it
  // held when listed.
  EXPECT_EQ(snap->Entries.at("Plan.md").SecondaryHash, ContentHash("v2"));
}

// Fills the 100 names of one day and expects the error, in both one-way directions.
TEST_F(Pair, TheHundredAndFirstReceivingCopyEndsThePass) {
  for (const std::string dir : {kVaultToCloud, kCloudToVault}) {
    SCOPED_TRACE(dir);
    const bool toCloud = dir == kVaultToCloud;
    fs::remove_all(vault());
    fs::remove_all(cloud());
    fs::remove(snapPath());
    // put makes the parent folders, so the two roots removed above exist again after these calls.
    put(vault(), {{"Plan.md", "vault"}});
    put(cloud(), {{"Plan.md", "cloud"}});
    Files copies;
    for (int n = 1; n <= 100; ++n) {
      copies[conflictCopyPathN("Plan.md", toCloud ? "cloud" : "zedizedu", kNow, n)] = "old";
    }
    // Placed on the receiving side alone, the one store that keepReceivingCopy searches for a free
    // name.
    put(toCloud ? cloud() : vault(), copies);
    SyncReport rep;
    auto r = pass(rep, dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), R"(too many conflict copies of "Plan.md" today)");
    // The copy is made before the overwrite, so its failure leaves the receiving file with its old
    // bytes.
    EXPECT_EQ(treeOf(toCloud ? cloud() : vault()).at("Plan.md"), toCloud ? "cloud" : "vault");
    // A pass that ends in an error does not save, and there was no snapshot before it.
    EXPECT_FALSE(fs::exists(snapPath()));
    // The next day there is room again.
    now_ = kNow + std::chrono::hours(24);
    rep = passOK(dir);
    EXPECT_EQ(rep.ConflictCopies.size(), 1u);
    now_ = kNow;
  }
}

// A local folder store that a test changes in one operation.
class Forwarding : public FolderStore {
 public:
  // Takes over the local store, which derived classes reach as inner_ while they override just the
  // operations they change.
  explicit Forwarding(LocalFolderStore inner) : inner_(std::move(inner)) {}
  Result<std::string> ExportDocx(const Context& c, const std::string& r) override { return inner_.ExportDocx(c, r); }
  Result<std::vector<ItemMeta>> List(const Context& c) override { return inner_.List(c); }
  Result<std::string> Read(const Context& c, const std::string& r) override { return inner_.Read(c, r); }
  Result<ItemMeta> Stat(const Context& c, const std::string& r) override { return inner_.Stat(c, r); }
  Result<ItemMeta> Write(const Context& c, const std::string& r, std::string_view b) override {
    return inner_.Write(c, r, b);
  }
  Result<ItemMeta> WriteIfUnchanged(const Context& c, const std::string& r, std::string_view b,
                                    const ItemMeta& listed) override {
    return inner_.WriteIfUnchanged(c, r, b, listed);
  }

 protected:
  LocalFolderStore inner_;
};

// A secondary whose file someone edits after the listing, just before the
// engine's write lands.
class EditBeforeWrite final : public Forwarding {
 public:
  EditBeforeWrite(LocalFolderStore inner, fs::path file, std::string bytes)
      : Forwarding(std::move(inner)), file_(std::move(file)), bytes_(std::move(bytes)) {}
  Result<ItemMeta> WriteIfUnchanged(const Context& c, const std::string& r, std::string_view b,
                                    const ItemMeta& listed) override {
    // Makes the edit once: clearing bytes_ lets later writes through unchanged.
    if (!bytes_.empty()) {
      EXPECT_TRUE(base::atomicWriteFile(file_, bytes_, 0644));
      bytes_.clear();
    }
    return inner_.WriteIfUnchanged(c, r, b, listed);
  }

 private:
  fs::path file_;
  std::string bytes_;
};

// The vault's edit is to be pushed, but the cloud file changes first. The write expects the listed
// item, finds another and fails, so the unit is held and the cloud's edit survives. The next pass
// sees both sides changed and settles it as an ordinary conflict.
TEST_F(Pair, AnEditArrivingBeforeTheWriteIsHeldAndKept) {
  put(vault(), {{"Plan.md", "A"}});
  put(cloud(), {{"Plan.md", "A"}});
  passOK();
  put(vault(), {{"Plan.md", "vault edit"}});
  auto vs = NewLocalFolderStore(vault().string());
  auto cs = NewLocalFolderStore(cloud().string());
  ASSERT_TRUE(vs && cs);
  EditBeforeWrite racing(std::move(*cs), cloud() / "Plan.md", "cloud edit");
  SyncReport rep;
  // Only the cloud store is the racing one; the vault is read through a plain local store.
  ASSERT_TRUE(pass(rep, kTwoWay, &*vs, &racing));
  EXPECT_EQ(doneOf(rep), Json::parse(R"({"heldPaths":["Plan.md"]})"));
  EXPECT_EQ(treeOf(cloud()), (Files{{"Plan.md", "cloud edit"}}));
  // Runs with plain stores. Nothing was recorded for the held unit, so both edits still differ
  // from the baseline.
  rep = passOK();
  EXPECT_EQ(rep.ConflictCopies, std::vector<std::string>{"Plan (conflict secondary 2026-03-05).md"});
  const Files both{{"Plan.md", "vault edit"}, {"Plan (conflict secondary 2026-03-05).md", "cloud edit"}};
  EXPECT_EQ(treeOf(vault()), both);
  EXPECT_EQ(treeOf(cloud()), both);
}

// A FIFO is left out of the listing. "y.md" therefore makes no unit, while "x.md" looks like a
// file the vault lacks: the pull runs into the FIFO at that path and the unit is held.
TEST_F(Pair, FifosAreSkippedOnEitherSide) {
  ASSERT_EQ(::mkfifo((vault() / "x.md").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((cloud() / "y.md").c_str(), 0644), 0);
  put(cloud(), {{"x.md", "X"}, {"z.md", "Z"}});
  // A blocking open of either FIFO would hang the pass here.
  SyncReport rep = passOK();
  EXPECT_EQ(doneOf(rep), Json::parse(R"({"pulledToPrimary":["z.md"],"heldPaths":["x.md"]})"));
  EXPECT_EQ(rep.HeldPaths, std::vector<std::string>{"x.md"});
  EXPECT_EQ(rep.PulledToPrimary, std::vector<std::string>{"z.md"});
  struct stat st {};
  // lstat looks at the path itself and shows that the FIFO was not replaced by a regular file.
  ASSERT_EQ(::lstat((vault() / "x.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((cloud() / "y.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

void sparseFile(const fs::path& p, std::int64_t size) {
  std::ofstream(p).close();
  // Extends the empty file without writing data, so on a file system with holes a file of 256 MiB
  // takes next to no space.
  fs::resize_file(p, static_cast<std::uintmax_t>(size));
}

// "m.bin" sorts between the two notes, and three units run on one worker (3 / 16 + 1 = 1), so
// "z.md" being pushed shows that the pass went on after the hold.
TEST_F(Pair, AFileOverTheCapIsHeldAndThePassGoesOn) {
  put(vault(), {{"a.md", "A"}, {"z.md", "Z"}});
  sparseFile(vault() / "m.bin", kMaxFileBytes + 1);
  SyncReport rep = passOK();
  EXPECT_EQ(rep.HeldPaths, std::vector<std::string>{"m.bin"});
  EXPECT_EQ(rep.PushedToSecondary, (std::vector<std::string>{"a.md", "z.md"}));
  // A hold is not a failure, so the snapshot is still saved.
  EXPECT_TRUE(fs::exists(snapPath()));
  EXPECT_FALSE(fs::exists(cloud() / "m.bin"));
}

// Pins the rule that asRead in the engine follows: a hash for 1 byte up to and including 268435456
// bytes, and none for an empty file or for one byte more.
TEST_F(Pair, ListingHashesFilesOfOneByteToTheCap) {
  sparseFile(vault() / "cap.bin", kMaxFileBytes);
  sparseFile(vault() / "over.bin", kMaxFileBytes + 1);
  put(vault(), {{"empty.md", ""}, {"d/a.md", "A"}});
  // Neither the link to a file nor the link to a folder appears in the listing; otherwise "d/a.md"
  // would be found under several paths.
  ASSERT_EQ(::symlink("d/a.md", (vault() / "link.md").c_str()), 0);
  ASSERT_EQ(::symlink("d", (vault() / "linkdir").c_str()), 0);
  auto store = NewLocalFolderStore(vault().string());
  ASSERT_TRUE(store);
  auto items = store->List(Context::Background());
  ASSERT_TRUE(items) << items.error().Message();
  std::vector<std::string> got;
  for (const auto& m : *items) got.push_back(fmt::format("{} {} {}", m.RelPath, m.Size, m.Hash.empty() ? "-" : "#"));
  EXPECT_EQ(got, (std::vector<std::string>{"cap.bin 268435456 #", "d/a.md 1 #", "empty.md 0 -",
                                           "over.bin 268435457 -"}));
  EXPECT_EQ((*items)[1].Hash, ContentHash("A"));
  auto over = store->Stat(Context::Background(), "over.bin");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->Size, kMaxFileBytes + 1);
  EXPECT_TRUE(over->Hash.empty());
  // A path that does not exist, even one in a folder that does not, is answered as Missing and not
  // as an error. The search for a free copy name depends on that.
  auto missing = store->Stat(Context::Background(), "nope/x.md");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->Missing);
  // Listing an oversized file works, but reading it fails; this error is what makes the engine
  // hold such a file.
  auto read = store->Read(Context::Background(), "over.bin");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "file is too large to convert: over.bin is 268435457 bytes (limit 268435456)");
  EXPECT_EQ(store->Read(Context::Background(), ".zedizedu/x").error().Message(),
            "cannot access protected vault directory: .zedizedu/x");
}

// Three units run on one worker (3 / 16 + 1 = 1). The cancel comes from the progress call of the
// first, so the other two are not started and Checked stays at 1.
TEST_F(Pair, CancellingBetweenUnitsLeavesTheSnapshotAsItWas) {
  put(vault(), {{"a.md", "A"}});
  passOK();
  const std::string before = *base::readWholeFile(snapPath());
  put(vault(), {{"b.md", "B"}, {"c.md", "C"}});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Config cfg = config(kTwoWay);
  // The init-capture gives the lambda a reference of its own, because C++17 does not allow a
  // structured binding to be captured directly.
  cfg.OnProgress = [&cancel = cancel](const Progress& p) {
    if (p.Stage == "apply" && p.Done == 1) cancel();
  };
  auto ps = NewLocalFolderStore(vault().string());
  auto ss = NewLocalFolderStore(cloud().string());
  Engine e = NewEngine(*ps, *ss, cfg);
  SyncReport rep;
  auto r = e.Sync(ctx, rep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled));
  EXPECT_EQ(rep.Checked, 1);
  // The same bytes as before: the pass returned its error ahead of the save.
  EXPECT_EQ(*base::readWholeFile(snapPath()), before);
}

// The snapshot is read before the folders are listed, so the note in the vault must not have
// reached the cloud.
TEST_F(Pair, ACorruptSnapshotEndsThePassBeforeAnythingIsCopied) {
  put(vault(), {{"a.md", "A"}});
  // No pass has run yet in this test, so the snapshot's folder has to be made here.
  fs::create_directories(fs::path(snapPath()).parent_path());
  ASSERT_TRUE(base::atomicWriteFile(snapPath(), "{not json", 0600));
  SyncReport rep;
  auto r = pass(rep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::HasPrefix(r.error().Message(), "corrupt twodrive baseline snapshot: "));
  EXPECT_TRUE(treeOf(cloud()).empty());
}

// Age and prefix both count: the ".interchange-" file of two hours goes, the one of a minute
// stays, and ".tmp-999" stays although it is the oldest.
TEST_F(Pair, StaleTemporaryFilesOfKilledWritesAreRemoved) {
  put(cloud(), {{"d/.interchange-123", "old"}, {"d/.interchange-456", "new"}, {".tmp-999", "other"}});
  // The real clock and not now_, as the store is given no clock and the engine's stays at a fixed
  // date.
  const auto realNow = std::chrono::system_clock::now();
  auto age = [](const fs::path& p, std::chrono::system_clock::time_point t) {
    // utimensat takes whole seconds and a remainder in nanoseconds, so the count is split at
    // 1000000000. Access and modification time are set alike.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  age(cloud() / "d/.interchange-123", realNow - std::chrono::hours(2));
  age(cloud() / "d/.interchange-456", realNow - std::chrono::minutes(1));
  age(cloud() / ".tmp-999", realNow - std::chrono::hours(5));
  passOK();
  EXPECT_EQ(treeOf(cloud()), (Files{{"d/.interchange-456", "new"}, {".tmp-999", "other"}}));
  // The temporary files are not listed either, so none of them was copied to the vault.
  EXPECT_TRUE(treeOf(vault()).empty());
}

// Goes through the life of a document in pdf mode: exported while the cloud has none, held when
// the exported file is edited, and exported again by the built-in writer once that file is gone.
TEST_F(Pair, NativeDocumentsArePushedAsPdfAndNeverPulledBack) {
  // The local store marks no native documents; a baseline entry under the
  // file's own path does.
  Snapshot snap;
  BaselineEntry e;
  e.Key = e.SecondaryPath = e.PrimaryPath = "Budget.md";
  // The flag carries over from the entry: the listing looks the unit up as non-native, which does
  // not clear it.
  e.IsNativeDoc = true;
  snap.Entries[e.Key] = e;
  ASSERT_TRUE(SaveSnapshot(snapPath(), snap));
  put(vault(), {{"Budget.md", "# Budget"}});
  Config cfg = config(kTwoWay, "pdf");
  cfg.RenderNotePDF = [](const Context&, const std::string& title, std::string_view text) -> Result<std::string> {
    return fmt::format("%PDF {} {}", title, text);
  };
  SyncReport rep;
  ASSERT_TRUE(pass(rep, kTwoWay, nullptr, nullptr, &cfg));
  EXPECT_EQ(rep.PushedToSecondary, std::vector<std::string>{"Budget.md"});
  // The title is the file name without folder and extension, here "Budget".
  EXPECT_EQ(treeOf(cloud()), (Files{{"Budget.md", "%PDF Budget # Budget"}}));
  put(cloud(), {{"Budget.md", "edited pdf"}});
  rep = SyncReport{};
  ASSERT_TRUE(pass(rep, kTwoWay, nullptr, nullptr, &cfg));
  // Only the cloud side changed, which would normally be a pull; in pdf mode a native document is
  // held instead.
  EXPECT_EQ(doneOf(rep), Json::parse(R"({"heldPaths":["Budget.md"]})"));
  EXPECT_EQ(treeOf(vault()), (Files{{"Budget.md", "# Budget"}}));

  // Without a renderer of its own the pass uses the note-to-PDF writer,
  // and its refusal of armored text ends the pass.
  put(vault(), {{"Budget.md", "# Budget 2"}});
  // With the edited file still there, both sides would differ from the baseline and the pass would
  // make a conflict copy. Once it is removed the unit is a plain push.
  fs::remove(cloud() / "Budget.md");
  cfg.RenderNotePDF = nullptr;
  rep = SyncReport{};
  ASSERT_TRUE(pass(rep, kTwoWay, nullptr, nullptr, &cfg));
  EXPECT_EQ(rep.PushedToSecondary, std::vector<std::string>{"Budget.md"});
  // Compares whole files, which works because the writer gives the same bytes for the same title
  // and text.
  EXPECT_EQ(treeOf(cloud()).at("Budget.md"), *pdfexport::RenderNotePDF("Budget", "# Budget 2"));
  put(vault(), {{"Budget.md", "-----BEGIN PGP MESSAGE-----"}});
  auto r = pass(rep, kTwoWay, nullptr, nullptr, &cfg);
  // The refusal is not among the errors that hold a unit, so the whole pass fails.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(pdfexport::ErrEncryptedContent));
}

// Every unit kind many times over, so that a pass applies them on several
// threads: kept, edited on either side or both, removed, emptied, new.
constexpr int kManyUnits = 120;
// Gives both trees the same 120 notes in eight folders and, if `edited`, changes them by index.
// Multiples of 12 are edited on both sides, which makes 10 conflicts; the indexes ending in 5 lose
// their cloud file, 12 in all; 11 vault files become empty; and 10 new files appear in the cloud.
std::pair<Files, Files> manyUnits(bool edited) {
  Files v, c;
  for (int i = 0; i < kManyUnits; ++i) {
    const std::string rel = fmt::format("d{}/n{:03}.md", i % 8, i);
    v[rel] = c[rel] = fmt::format("note {}", i);
    if (!edited) continue;
    if (i % 4 == 0) v[rel] = fmt::format("vault edit {}", i);
    if (i % 6 == 0) c[rel] = fmt::format("cloud edit {}", i);
    if (i % 10 == 5) c[rel] = kDeleted;
    // The second condition keeps this from wiping out a vault edit made above, as at i = 28, where
    // 28 % 9 is 1 and 28 % 4 is 0.
    if (i % 9 == 1 && i % 4 != 0) v[rel] = "";
    if (i % 13 == 0) c[fmt::format("new/c{:03}.md", i)] = fmt::format("new {}", i);
  }
  return {v, c};
}

// Starts from one saved state and runs the same pass with one worker and with eight. Report,
// trees, snapshot bytes and progress must match, although with eight workers the units may finish
// in another order.
TEST_F(Pair, AParallelPassDoesWhatAPassInUnitOrderDoes) {
  struct Outcome {
    std::string report;
    Files vault, cloud;
    std::string snapshot;
    std::vector<int> done;
  };
  const fs::path saved = tmp_ / "saved";
  for (const std::string dir : {kTwoWay, kVaultToCloud, kCloudToVault}) {
    SCOPED_TRACE(dir);
    // The saved copy goes too, so that nothing from the direction before is mixed into this one.
    for (const fs::path& p : {vault(), cloud(), fs::path(snapPath()).parent_path(), saved}) fs::remove_all(p);
    fs::create_directories(vault());
    fs::create_directories(cloud());
    auto [v, c] = manyUnits(false);
    put(vault(), v, false);
    put(cloud(), c, false);
    // Records the unedited trees, so the edits that follow are judged against a baseline.
    passOK(dir);
    std::tie(v, c) = manyUnits(true);
    put(vault(), v, false);
    put(cloud(), c, false);
    fs::create_directories(saved);
    for (const char* d : {"vault", "cloud", "meta"}) fs::copy(tmp_ / d, saved / d, fs::copy_options::recursive);
    auto run = [&](int workers) {
      // Puts the folders and the snapshot back as they were saved; the second run would otherwise
      // find the pair already settled.
      for (const char* d : {"vault", "cloud", "meta"}) {
        fs::remove_all(tmp_ / d);
        fs::copy(saved / d, tmp_ / d, fs::copy_options::recursive);
      }
      Outcome o;
      Config cfg = config(dir);
      cfg.ApplyWorkers = workers;
      cfg.OnProgress = [&](const Progress& p) {
        // Appending without a lock is fine here, because the engine calls this from one thread at
        // a time.
        if (p.Stage == "apply") o.done.push_back(p.Done);
      };
      SyncReport rep;
      auto r = pass(rep, dir, nullptr, nullptr, &cfg);
      EXPECT_TRUE(r) << r.error().Message();
      o.report = DumpJson(Json(rep));
      o.vault = treeOf(vault());
      o.cloud = treeOf(cloud());
      o.snapshot = *base::readWholeFile(snapPath());
      return o;
    };
    const Outcome one = run(1), eight = run(8);
    EXPECT_EQ(eight.report, one.report);
    EXPECT_EQ(eight.vault, one.vault);
    EXPECT_EQ(eight.cloud, one.cloud);
    // Holds down to the time stamps, since both runs use the same fixed clock.
    EXPECT_EQ(eight.snapshot, one.snapshot);
    // Done is counted under the engine's lock, so the numbers rise by one however the units
    // finish.
    EXPECT_EQ(eight.done, one.done);
    // The pass did something of each kind it can do.
    const Json j = Json::parse(one.report);
    // Guards against a comparison of two passes that did next to nothing. The copying list depends
    // on the direction, as a one-way pass fills just one of the two.
    for (const char* list : {"heldPaths", "conflictCopies", dir == kVaultToCloud ? "pushedToSecondary" : "pulledToPrimary"}) {
      EXPECT_GE(j[list].size(), 5u) << list;
    }
  }
}

// A primary that cannot read one of its files.
class FailingRead final : public Forwarding {
 public:
  FailingRead(LocalFolderStore inner, std::string rel) : Forwarding(std::move(inner)), rel_(std::move(rel)) {}
  Result<std::string> Read(const Context& c, const std::string& r) override {
    // A plain error that the engine does not count as a reason to hold a unit, so it ends the
    // pass.
    if (r == rel_) return Error("read " + r + ": input/output error");
    return inner_.Read(c, r);
  }

 private:
  std::string rel_;
};

// "a.md" is recorded and unchanged, and 120 new vault files are to be pushed. Reading the one at
// index 60 fails, so the 60 before it must be done and the snapshot must stay as it was.
TEST_F(Pair, AFailingUnitEndsAParallelPassOnceAndWhatWasDoneIsReported) {
  put(vault(), {{"a.md", "A"}});
  put(cloud(), {{"a.md", "A"}});
  passOK();
  const std::string snapBefore = *base::readWholeFile(snapPath());
  Files v = manyUnits(false).first;
  put(vault(), v, false);
  std::vector<std::string> keys;
  for (const auto& [rel, _] : v) keys.push_back(rel);
  constexpr std::size_t kBefore = kManyUnits / 2;
  // The keys come from a sorted map, the order in which the units are built, so exactly kBefore of
  // the new files lie ahead of this one.
  const std::string bad = keys[kBefore];
  for (int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    // Each worker count starts from a cloud with only the recorded file; the snapshot needs no
    // reset, since a failing pass does not write it.
    fs::remove_all(cloud());
    put(cloud(), {{"a.md", "A"}});
    auto vs = NewLocalFolderStore(vault().string());
    auto cs = NewLocalFolderStore(cloud().string());
    ASSERT_TRUE(vs && cs);
    FailingRead failing(std::move(*vs), bad);
    Config cfg = config(kTwoWay);
    cfg.ApplyWorkers = workers;
    SyncReport rep;
    auto r = pass(rep, kTwoWay, &failing, &*cs, &cfg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "read " + bad + ": input/output error");
    EXPECT_EQ(*base::readWholeFile(snapPath()), snapBefore);
    EXPECT_TRUE(rep.HeldPaths.empty());
    // Every unit before the failing one is done and reported, in order,
    // as one after another would have it; a unit after it is reported
    // exactly when it was done too.
    ASSERT_GE(rep.PushedToSecondary.size(), kBefore);
    EXPECT_EQ(std::vector<std::string>(rep.PushedToSecondary.begin(), rep.PushedToSecondary.begin() + kBefore),
              std::vector<std::string>(keys.begin(), keys.begin() + kBefore));
    if (workers == 1) {
      // One worker stops right at the failure. With eight, units already started are finished, so
      // the list may be longer.
      EXPECT_EQ(rep.PushedToSecondary.size(), kBefore);
    }
    // The 1 is "a.md", which is checked without being copied; the failing unit is not counted.
    EXPECT_EQ(rep.Checked, 1 + static_cast<int>(rep.PushedToSecondary.size()));
    Files pushed{{"a.md", "A"}};
    for (const std::string& rel : rep.PushedToSecondary) pushed[rel] = v.at(rel);
    // Equality both ways: nothing is reported that is not in the cloud, and nothing is in the
    // cloud that was not reported.
    EXPECT_EQ(treeOf(cloud()), pushed);
  }
}

// A primary whose ".gdoc" files are a cloud suite's native documents.
class NativeDocs final : public Forwarding {
 public:
  using Forwarding::Forwarding;
  Result<std::string> ExportDocx(const Context& c, const std::string& r) override {
    const std::string text = TRY(inner_.Read(c, r));
    // The content chooses the outcome: "huge" plays a document that is too large to export.
    if (text == "huge") return Error(ErrDocExportTooLarge);
    // The prefix shows in the cloud that the bytes came from the export and not from a plain Read.
    return "DOCX:" + text;
  }
  Result<std::vector<ItemMeta>> List(const Context& c) override {
    std::vector<ItemMeta> items = TRY(inner_.List(c));
    // Sets the flag the local store leaves off, so the units are filed under the export's path,
    // such as "Big.docx" for "Big.gdoc".
    for (auto& m : items) m.IsNativeDoc = base::HasSuffix(m.RelPath, ".gdoc");
    return items;
  }
};

// The document that can be exported lands beside its folder's files as .docx. The one too large
// leaves no file in the cloud, but it is reported and recorded as push-only, and the pass
// succeeds.
TEST_F(Pair, NativeDocumentsExportAsDocxOrBecomePushOnly) {
  put(vault(), {{"Plans/Budget.gdoc", "budget"}, {"Big.gdoc", "huge"}});
  auto vs = NewLocalFolderStore(vault().string());
  auto cs = NewLocalFolderStore(cloud().string());
  NativeDocs native(std::move(*vs));
  Config cfg = config(kTwoWay, "docx");
  SyncReport rep;
  ASSERT_TRUE(pass(rep, kTwoWay, &native, &*cs, &cfg));
  EXPECT_EQ(doneOf(rep),
            Json::parse(R"({"pushedToSecondary":["Plans/Budget.docx"],"pushOnlyPaths":["Big.gdoc"]})"));
  EXPECT_EQ(treeOf(cloud()), (Files{{"Plans/Budget.docx", "DOCX:budget"}}));
  auto snap = LoadSnapshot(snapPath());
  ASSERT_TRUE(snap);
  // The entry is found under the export's name, although no such file was ever written.
  EXPECT_TRUE(snap->Entries.at("Big.docx").PushOnly);
  EXPECT_TRUE(snap->Entries.at("Plans/Budget.docx").IsNativeDoc);

  // exportNativeDoc has no branch for this mode. Its error does not hold the unit, so the pass
  // ends with it.
  cfg.ExportMode = "rtf";
  put(vault(), {{"Plans/Budget.gdoc", "budget 2"}});
  auto r = pass(rep, kTwoWay, &native, &*cs, &cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), R"(unsupported export mode "rtf")");
}

}  // namespace
}  // namespace zz::synchub::twodrive
