/*
 * Drives the engine against a real temporary directory, with fake mirrors and a fake clock in
 * place of the services and the time. A test registers a small package, edits the hub or a fake
 * copy, moves the clock and runs a pass, then checks the pass result, the stored record and the
 * bytes on each side. Most timing cases need two passes, one to notice an edit and one after the
 * settle time to act on it. The last test runs two engines from several threads.
 */
#include "internal/interchange/engine.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "internal/interchange/testing/fakes.h"
#include "internal/interchange/vaultfs.h"

namespace zz::interchange {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAdapter;
using testing::FakeClock;
using testing::makePackage;

const SysTime kT0 = SysTime(std::chrono::seconds(1'798'000'000));

// The vault and the registry file share one temporary directory. The fakes are held by shared
// pointer, so a test can change a copy or make it fail while an engine is using it.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : vault_(std::make_shared<DirVaultFS>(*DirVaultFS::New(tmp_.path().string(), 0))),
        store_(std::make_shared<FileRegistryStore>(*FileRegistryStore::New(tmp_.path().string()))),
        clock_(std::make_shared<FakeClock>(kT0)),
        google_(std::make_shared<FakeAdapter>("google")),
        proton_(std::make_shared<FakeAdapter>("proton")) {}

  // Each call builds a new engine over the same store, so what carries over between passes has to
  // come from the registry file. Without arguments it knows the google side alone.
  Engine engine(std::vector<std::shared_ptr<MirrorAdapter>> adapters = {}) {
    if (adapters.empty()) adapters = {google_};
    return Engine(vault_, store_, adapters, {[c = clock_](Engine& e) { e.setClock(c); }});
  }

  // A registered document whose hub holds `marker`, with the mirrors named.
  std::string add(const std::string& path, const std::string& marker, std::vector<std::string> sides = {"google"},
                  const std::vector<std::string>& families = {}) {
    // Written first, because Register refuses a path that does not exist.
    testing::writeFile(tmp_ / path, makePackage(kindOf(path), marker, families));
    auto id = engine().Register(ctx_, path);
    EXPECT_TRUE(id) << id.error().Message();
    // Register gives one google mirror. Replacing the map with blank pending mirrors lets a test
    // pick other sides, or none.
    edit(*id, [&](Document& d) {
      d.Mirrors.clear();
      for (const auto& s : sides) d.Mirrors[s].state = "pending";
    });
    return *id;
  }

  static std::string kindOf(const std::string& path) {
    if (path.ends_with(".xlsx")) return "spreadsheet";
    if (path.ends_with(".pptx")) return "deck";
    return "document";
  }

  // Rewrites the whole registry without the engine's locks, so it must not run beside a pass. An
  // unknown id throws from at().
  template <class F>
  void edit(const std::string& id, F f) {
    Registry reg = *store_->Load(ctx_);
    f(reg.Documents.at(id));
    ASSERT_TRUE(store_->Save(ctx_, reg));
  }

  // Loads anew on each call, so the checks see what was saved and not a copy in memory.
  Document doc(const std::string& id) { return store_->Load(ctx_)->Documents.at(id); }
  Mirror mirror(const std::string& id, const std::string& side) { return doc(id).Mirrors.at(side); }

  // The engine here has google and proton adapters; a side the document does not have is ignored.
  // An error fails the test and gives an empty result.
  PassResult pass(const std::string& id, Engine* e = nullptr) {
    Engine local = engine({google_, proton_});
    auto r = (e ? e : &local)->Pass(ctx_, id);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : PassResult{};
  }

  std::string hubText(const std::string& path) { return testing::readFile(tmp_ / path); }

  // Declared first, so the directory exists before the vault and the store are built on it and is
  // destroyed after them.
  base::testing::TempDir tmp_;
  Context ctx_ = Context::Background();
  std::shared_ptr<DirVaultFS> vault_;
  std::shared_ptr<FileRegistryStore> store_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<FakeAdapter> google_, proton_;
};

TEST_F(EngineTest, FirstPassCreatesTheMirror) {
  const std::string id = add("Reports/Q3.docx", "v1");
  const PassResult r = pass(id);
  // The blank mirror has no LastSeen, so the absent copy counts as not yet created and goes to
  // push.
  EXPECT_EQ(r.Pushed, std::vector<Side>{"google"});
  EXPECT_TRUE(r.Deferred.empty());
  const Document d = doc(id);
  const Mirror& m = d.Mirrors.at("google");
  EXPECT_EQ(m.state, "inSync");
  EXPECT_EQ(m.Base, d.Hub.Hash);
  EXPECT_FALSE(m.LastSeen.IsZero());
  EXPECT_EQ(m.FileID, "file-google-1");
  EXPECT_EQ(google_->content(), hubText("Reports/Q3.docx"));
  // Nothing changed: nothing is sent again.
  EXPECT_TRUE(pass(id).Pushed.empty());
  // One create and no update over two passes: the second found Base equal to the hub's hash and
  // the state in sync.
  EXPECT_EQ(google_->creates.load() + google_->updates.load(), 1);
}

TEST_F(EngineTest, AChangeSettlesForThirtySecondsThenIsPulledAndSweptOn) {
  const std::string id = add("a.docx", "v1", {"google", "proton"});
  pass(id);
  const std::string edited = makePackage("document", "edited in google");
  google_->edit(edited);

  // This pass just notices the edit and starts the 30 seconds.
  PassResult r = pass(id);
  EXPECT_EQ(r.Deferred, std::vector<Side>{"google"});
  EXPECT_EQ(mirror(id, "google").state, "pending");
  EXPECT_EQ(mirror(id, "google").Reason, "changed in Google; waiting for it to settle");
  clock_->advance(29s);
  EXPECT_EQ(pass(id).Deferred, std::vector<Side>{"google"});
  // 29 s and 1 s make exactly 30 s, which is enough because the settle test is "at least".
  clock_->advance(1s);
  r = pass(id);
  EXPECT_EQ(r.Pulled, "google");
  // The pull gave the hub a new hash, so proton's Base is behind and the same pass sends it on.
  EXPECT_EQ(r.Pushed, std::vector<Side>{"proton"});
  EXPECT_EQ(hubText("a.docx"), edited);
  EXPECT_EQ(proton_->content(), edited);
  EXPECT_EQ(mirror(id, "google").state, "inSync");
  EXPECT_EQ(mirror(id, "google").Base, doc(id).Hub.Hash);
}

TEST_F(EngineTest, CompetingEditsBecomeConflicts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Each row breaks one condition for a plain pull. The zone is set to UTC above because the names
  // of conflict copies carry local time.
  struct Case {
    const char* name;
    bool editHub, editGoogle, editProton, skewBase;
  };
  const Case cases[] = {
      {"hub and google changed", true, true, false, false},
      {"google changed, its base is not the hub's", false, true, false, true},
      {"two mirrors changed", false, true, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "c" + std::to_string(n++) + ".docx";
    const std::string id = add(path, "v1", {"google", "proton"});
    // Brings both mirrors in sync, so the edits below start from a shared base.
    pass(id);
    if (c.editHub) testing::writeFile(tmp_ / path, makePackage("document", "hub edit"));
    if (c.editGoogle) google_->edit(makePackage("document", "google edit"));
    if (c.editProton) proton_->edit(makePackage("document", "proton edit"));
    // Gives google a Base that matches no hub, as if its edit had begun from other content.
    if (c.skewBase) edit(id, [](Document& d) { d.Mirrors.at("google").Base = "sha256:other"; });
    // Notices the edits. In the first row it also takes in the hub edit and sends it to proton, so
    // 30 s later the hub counts as unchanged and it is google's old Base that makes the conflict.
    pass(id);
    clock_->advance(30s);
    const std::string hubBefore = hubText(path);
    // Counted after that earlier push, so the comparison below covers the conflict pass alone.
    const int pushesBefore = google_->updates + proton_->updates;
    const PassResult r = pass(id);
    EXPECT_TRUE(r.Conflict) << c.name;
    EXPECT_TRUE(r.Pushed.empty()) << c.name;
    EXPECT_EQ(google_->updates + proton_->updates, pushesBefore) << c.name;
    // The hub keeps its content; google's version lands in a separate copy beside it.
    EXPECT_EQ(hubText(path), hubBefore) << c.name;
    const Document d = doc(id);
    EXPECT_EQ(d.OverallState(), "conflict") << c.name;
    ASSERT_FALSE(d.Conflicts.empty()) << c.name;
    EXPECT_EQ(d.Conflicts[0].side, "google");
    EXPECT_EQ(testing::readFile(tmp_ / d.Conflicts[0].Path), google_->content()) << c.name;
    EXPECT_EQ(d.Mirrors.at("google").Reason, "edited in Google and elsewhere; choose which to keep");
    // No winner has been chosen, so the next pass stops before looking at a mirror.
    EXPECT_EQ(pass(id).Skipped, "conflict awaiting a decision") << c.name;
    // Each case starts from fresh copies.
    google_ = std::make_shared<FakeAdapter>("google");
    proton_ = std::make_shared<FakeAdapter>("proton");
  }
}

TEST_F(EngineTest, APullThatWouldDropFeaturesIsHeldUntilReleased) {
  // The hub's package has the family "comments" and the edited copy below has none, so the pull
  // would lose exactly that.
  const std::string id = add("a.docx", "v1", {"google"}, {"comments"});
  pass(id);
  google_->edit(makePackage("document", "no comments"));
  pass(id);
  clock_->advance(30s);
  const std::string hubBefore = hubText("a.docx");
  PassResult r = pass(id);
  EXPECT_EQ(r.Held, std::vector<Side>{"google"});
  // A held side is not reported as pulled as well.
  EXPECT_EQ(r.Pulled, "");
  EXPECT_EQ(mirror(id, "google").state, "held");
  EXPECT_EQ(mirror(id, "google").Reason, "Google's copy would remove comments from this file");
  EXPECT_EQ(hubText("a.docx"), hubBefore);

  Engine e = engine();
  // The document has just a google mirror, so this fails before the state is looked at.
  EXPECT_EQ(e.ReleaseHold(ctx_, id, "proton", "pullAnyway").error().Message(), "no proton mirror");
  ASSERT_TRUE(e.ReleaseHold(ctx_, id, "google", "pullAnyway"));
  EXPECT_EQ(mirror(id, "google").state, "pending");
  // The first release turned the state to pending, so a second finds nothing held.
  EXPECT_EQ(e.ReleaseHold(ctx_, id, "google", "pullAnyway").error().Message(), "the google mirror is not held");
  // The clock has not moved, but the edit has already settled, so the released pull goes through
  // at once.
  r = pass(id);
  EXPECT_EQ(r.Pulled, "google");
  EXPECT_EQ(hubText("a.docx"), google_->content());
  // The override worked once; a later lossy edit would be held again.
  EXPECT_EQ(mirror(id, "google").force, "");
}

TEST_F(EngineTest, APushThatWouldDropFeaturesIsHeldWhileOthersArePushed) {
  const std::string id = add("a.docx", "v1", {"google", "proton"});
  pass(id);
  // Makes the record say that google's copy has a chart. The hub has none, so sending it would
  // remove one.
  edit(id, [](Document& d) { d.Mirrors.at("google").Inventory = {"chart"}; });
  testing::writeFile(tmp_ / "a.docx", makePackage("document", "v2"));
  const PassResult r = pass(id);
  EXPECT_EQ(r.Held, std::vector<Side>{"google"});
  // Unlike a held pull, a held push does not end the pass, and proton still gets the new hub.
  EXPECT_EQ(r.Pushed, std::vector<Side>{"proton"});
  EXPECT_EQ(mirror(id, "google").Reason, "pushing would remove chart on Google");
  ASSERT_TRUE(engine().ReleaseHold(ctx_, id, "google", "pushAnyway"));
  // Proton is in sync by now, so google alone is written.
  EXPECT_EQ(pass(id).Pushed, std::vector<Side>{"google"});
  EXPECT_EQ(mirror(id, "google").force, "");
}

TEST_F(EngineTest, ACheckOutDefersTheMirrorForTenMinutes) {
  const std::string id = add("a.docx", "v1");
  pass(id);
  EXPECT_EQ(engine().CheckOut(ctx_, id, "apple").error().Message(), "no apple mirror");
  ASSERT_TRUE(engine().CheckOut(ctx_, id, "google"));
  // The hub moves on while the mirror is checked out; the push has to wait, or it would replace
  // the copy under the person editing it.
  testing::writeFile(tmp_ / "a.docx", makePackage("document", "hub edit while open"));
  PassResult r = pass(id);
  EXPECT_EQ(r.Deferred, std::vector<Side>{"google"});
  EXPECT_TRUE(r.Pushed.empty());
  google_->edit(makePackage("document", "edit in the suite"));
  // Nine of the ten minutes. The edit is first noticed in this pass, and the check-out decides the
  // reason shown.
  clock_->advance(9min);
  r = pass(id);
  EXPECT_EQ(r.Deferred, std::vector<Side>{"google"});
  EXPECT_EQ(mirror(id, "google").Reason, "open in Google; waiting for it to finish");

  // Unchanged copy: the check-out is cleared once it has ended.
  const std::string id2 = add("b.docx", "v1");
  pass(id2);
  ASSERT_TRUE(engine().CheckOut(ctx_, id2, "google"));
  // Exactly the period: the check-out counts as running while its end is later than now, so at the
  // tenth minute it is over.
  clock_->advance(10min);
  pass(id2);
  EXPECT_TRUE(mirror(id2, "google").CheckedOutUntil.IsZero());
}

TEST_F(EngineTest, HubStatesTheMirrorsCannotBeSyncedFrom) {
  // Only the modification time changed: nothing is sent.
  const std::string id = add("a.docx", "v1");
  pass(id);
  const fs::path hub = tmp_ / "a.docx";
  // Moves the time by an hour and leaves the bytes alone. The hash still equals the mirror's Base,
  // so the sweep has nothing to send.
  fs::last_write_time(hub, fs::last_write_time(hub) + 1h);
  PassResult r = pass(id);
  EXPECT_TRUE(r.Pushed.empty());
  EXPECT_EQ(google_->updates.load(), 0);

  // Deleted: every mirror unavailable, no error.
  fs::remove(hub);
  r = pass(id);
  // A vanished hub defers nothing; the mirrors are marked and the result stays empty.
  EXPECT_TRUE(r.Pushed.empty() && r.Deferred.empty() && r.Pulled.empty());
  EXPECT_EQ(mirror(id, "google").state, "unavailable");
  EXPECT_EQ(mirror(id, "google").Reason, "the document file is missing from the vault");

  // No longer a package.
  testing::writeFile(hub, "not a zip");
  pass(id);
  // Compared as a prefix, since the package reader's message may go on after it.
  EXPECT_EQ(mirror(id, "google").Reason.rfind("the document file cannot be read: not an Office Open XML package", 0),
            0u);
}

TEST_F(EngineTest, MirrorsThatCannotBeReached) {
  const std::string id = add("a.docx", "v1", {"google", "apple"});
  // The engine in pass() has no apple adapter. That side is deferred, and google is still created
  // in the same pass.
  PassResult r = pass(id);
  EXPECT_EQ(r.Deferred, std::vector<Side>{"apple"});
  EXPECT_EQ(r.Pushed, std::vector<Side>{"google"});
  EXPECT_EQ(mirror(id, "apple").Reason, "apple is not available on this platform");

  // A push whose precondition fails waits and retries as a fresh change.
  testing::writeFile(tmp_ / "a.docx", makePackage("document", "v2"));
  // The fake changes its copy just before the push, so the expected fingerprint no longer matches
  // and the engine takes its retry path.
  google_->changeBeforePush = true;
  const Fingerprint observedBefore = mirror(id, "google").Observed;
  r = pass(id);
  EXPECT_TRUE(r.Pushed.empty());
  EXPECT_EQ(mirror(id, "google").state, "pending");
  EXPECT_EQ(mirror(id, "google").Reason, "changed in Google while syncing; will retry");
  // The changed copy's fingerprint was read again, so the next pass measures from the new content.
  EXPECT_FALSE(mirror(id, "google").Observed.Equal(observedBefore));

  // A failing observation and a copy gone.
  google_->failFingerprint = Error("mirror unavailable: boom");
  pass(id);
  EXPECT_EQ(mirror(id, "google").state, "unavailable");
  EXPECT_EQ(mirror(id, "google").Reason, "mirror unavailable: boom");
  google_->failFingerprint.reset();
  // The copy was synced before and has a LastSeen, so its absence reads as removed and not as
  // still to be created.
  google_->remove();
  pass(id);
  EXPECT_EQ(mirror(id, "google").Reason, "the copy on Google is gone; remove the mirror or add it again");
}

TEST_F(EngineTest, APullThatFailsMarksTheMirrorAndSkipsItInTheSweep) {
  const std::string id = add("a.docx", "v1", {"google", "proton"});
  pass(id);
  google_->edit(makePackage("document", "v2"));
  pass(id);
  clock_->advance(30s);
  google_->failPull = Error("export failed");
  const PassResult r = pass(id);
  // The failed side is still named as Pulled; that is what keeps the sweep from pushing the hub
  // over google's unread edit.
  EXPECT_EQ(r.Pulled, "google");
  // Proton gets nothing either: the hub did not change, so its Base still matches.
  EXPECT_TRUE(r.Pushed.empty());
  EXPECT_EQ(mirror(id, "google").state, "unavailable");
  EXPECT_EQ(mirror(id, "google").Reason, "export failed");
}

TEST_F(EngineTest, EncryptedDocumentsAreSkippedWithoutAWrite) {
  const std::string id = add("a.docx", "v1");
  ASSERT_TRUE(engine().SetEncrypted(ctx_, id, true));
  const std::string before = testing::readFile(tmp_ / kRegistryRelPath);
  const PassResult r = pass(id);
  EXPECT_EQ(r.Skipped, "encrypted");
  // Compared byte for byte, which shows that a skipped pass leaves the registry file as it was.
  EXPECT_EQ(testing::readFile(tmp_ / kRegistryRelPath), before);
  EXPECT_EQ(google_->creates.load(), 0);
  // An unknown id is an error, not a skipped pass.
  EXPECT_TRUE(engine().Pass(ctx_, "doc_missing").error().Is(ErrUnknownDocument));
}

TEST_F(EngineTest, ASetBackClockDoesNotStallTheMirror) {
  const std::string id = add("a.docx", "v1");
  pass(id);
  google_->edit(makePackage("document", "v2"));
  pass(id);
  // The noted change now lies 24 hours ahead of the clock. Without the correction the mirror would
  // wait a day and 30 s.
  clock_->advance(-24h);
  EXPECT_EQ(pass(id).Deferred, std::vector<Side>{"google"});
  // The change was re-dated to the set-back time, so 30 s from there settle it.
  clock_->advance(30s);
  EXPECT_EQ(pass(id).Pulled, "google");

  // A check-out that ended a day ahead ends one period after now.
  ASSERT_TRUE(engine().CheckOut(ctx_, id, "google"));
  clock_->advance(-24h);
  pass(id);
  // The stored end was 24 h 10 min ahead of the new time and is cut back to 10 min.
  EXPECT_EQ(mirror(id, "google").CheckedOutUntil.instant(), clock_->Now() + 10min);
}

TEST_F(EngineTest, SnapshotsListByPath) {
  EXPECT_EQ(Json(Snapshots(Registry{})).dump(), "[]");
  const std::string b = add("b.docx", "x");
  // Registered second but listed first, since the order is by path. With no mirrors its overall
  // state is in sync.
  const std::string a = add("a.xlsx", "x", {});
  const Json j = Snapshots(*store_->Load(ctx_));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].dump(),
            fmt::format(R"({{"id":"{}","kind":"spreadsheet","path":"a.xlsx","state":"inSync","mirrors":[]}})", a));
  // Reason, file id and relative path are empty and both flags are false, so their keys are left
  // out.
  EXPECT_EQ(j[1]["mirrors"].dump(), R"([{"side":"google","state":"pending"}])");
  EXPECT_EQ(Json(PassResult{}).dump(),
            R"({"Pulled":"","Pushed":null,"Held":null,"Conflict":false,"Deferred":null,"Skipped":""})");
}

TEST_F(EngineTest, Registration) {
  // The upper-case extension must be accepted, and the path kept as written.
  testing::writeFile(tmp_ / "Sheets/Budget.XLSX", makePackage("spreadsheet", "x"));
  testing::writeFile(tmp_ / "secret.docx", "-----BEGIN PGP MESSAGE-----\n...\n");
  testing::writeFile(tmp_ / "macro.docm", makePackage("document", "x"));
  fs::create_directories(tmp_ / "folder.docx");
  Engine e = engine();
  auto id = e.Register(ctx_, "Sheets/Budget.XLSX");
  ASSERT_TRUE(id) << id.error().Message();
  // Four characters of "doc_" and 32 hexadecimal digits for 16 random bytes.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(id->rfind("doc_", 0), 0u);
  EXPECT_EQ(doc(*id).kind, "spreadsheet");
  EXPECT_EQ(doc(*id).Mirrors.count("google"), 1u);
  // A repeated registration gives the same id and no second record.
  EXPECT_EQ(*e.Register(ctx_, "Sheets/Budget.XLSX"), *id);

  struct Case {
    const char* path;
    const char* want;
  };
  // Each row fails at a different kind of check. macro.docm holds a proper document package, yet
  // its extension is refused before the file is read.
  const Case refused[] = {
      {"secret.docx", "secret.docx is encrypted; encrypted files cannot be registered"},
      {"folder.docx", "folder.docx: path is a directory"},
      {"../outside.docx", "invalid hub path \"../outside.docx\""},
      {".zedizedu/x.docx", "invalid hub path \".zedizedu/x.docx\""},
      {"macro.docm", "not a .docx, .xlsx or .pptx file"},
      {"missing.pptx", "missing.pptx: file not found"},
  };
  for (const auto& c : refused) {
    auto r = e.Register(ctx_, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // Just the budget sheet is registered: a refusal leaves no record behind.
  EXPECT_EQ(store_->Load(ctx_)->Documents.size(), 1u);
}

// Two engines pass over two documents from eight threads: registry saves
// never drop another document's fresh file id, so each mirror is created
// once.
TEST_F(EngineTest, OverlappingPassesKeepEveryFileId) {
  const std::string a = add("a.docx", "a");
  const std::string b = add("b.docx", "b");
  // Separate engines share no members that could lock, so keeping them apart falls to the
  // process-wide locks.
  Engine e1 = engine({google_});
  Engine e2 = engine({google_});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Engine& e = t % 2 ? e1 : e2;
      // Each thread alternates between the documents and neighbours start on different ones: 8
      // times 13 is 104 passes, 52 for each document. Results are dropped, as the final record is
      // what counts.
      for (int i = 0; i < 13; ++i) (void)e.Pass(ctx_, (i + t) % 2 ? a : b);
    });
  }
  for (auto& t : threads) t.join();
  const Registry reg = *store_->Load(ctx_);
  EXPECT_FALSE(reg.Documents.at(a).Mirrors.at("google").FileID.empty());
  EXPECT_FALSE(reg.Documents.at(b).Mirrors.at("google").FileID.empty());
  // One create per document. A lost file id would have made a later pass create a second copy.
  EXPECT_EQ(google_->creates.load(), 2);
}

}  // namespace
}  // namespace zz::interchange
