/*
 * Checks how competing edits are kept as conflict copies and how a resolution settles them, using
 * real files in a temporary folder, a clock moved by hand and a fake Google side. Most scenarios
 * register a hub file, edit both sides, run passes until a conflict is reported, then look at the
 * files and at the record loaded back from the store. Copy names carry the time, so the expected
 * names depend on the UTC zone and on how far the clock was advanced. The last tests make two
 * writers compete for one copy name.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "internal/interchange/engine.h"
#include "internal/interchange/testing/fakes.h"
#include "internal/interchange/vaultfs.h"

namespace zz::interchange {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAdapter;
using testing::FakeClock;
using testing::makePackage;

// 14:03:07 on 19 December 2026, in UTC (the tests run with TZ=UTC).
const SysTime kAt = SysTime(std::chrono::seconds(1'797'688'987));

class ConflictTest : public ::testing::Test {
 protected:
  // Copy names are stamped in local time, so the zone must be fixed before a name is built; tzset
  // makes the change take effect.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Declared first because the vault and the store below are built from its path. Both work in
  // this one folder.
  base::testing::TempDir tmp_;
  std::shared_ptr<DirVaultFS> vault_ = std::make_shared<DirVaultFS>(*DirVaultFS::New(tmp_.path().string(), 0));
  std::shared_ptr<FileRegistryStore> store_ =
      std::make_shared<FileRegistryStore>(*FileRegistryStore::New(tmp_.path().string()));
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kAt);
  std::shared_ptr<FakeAdapter> google_ = std::make_shared<FakeAdapter>("google");
  Context ctx_ = Context::Background();

  // Without a vault given, the fixture's own is used. Every engine made here shares the store, the
  // Google side and the clock, so two of them can compete over the same document data.
  Engine engine(std::shared_ptr<VaultFS> vault = nullptr) {
    return Engine(vault ? vault : vault_, store_, {google_}, {[c = clock_](Engine& e) { e.setClock(c); }});
  }
  // Loaded from the store each time, so the checks see what an engine saved and not what it holds
  // in memory.
  Document doc(const std::string& id) { return store_->Load(ctx_)->Documents.at(id); }

  // A document in conflict: its hub and its Google copy both edited.
  std::string inConflict(const std::string& path, Engine& e) {
    testing::writeFile(tmp_ / path, makePackage("document", "hub v1"));
    const std::string id = *e.Register(ctx_, path);
    // This pass runs before either side is edited, so that the two edits below both count as
    // changes made since.
    EXPECT_TRUE(e.Pass(ctx_, id));
    testing::writeFile(tmp_ / path, makePackage("document", "hub v2"));
    google_->edit(makePackage("document", "google v2"));
    EXPECT_TRUE(e.Pass(ctx_, id));
    // The copy is made in the pass after this step, so its stamp is 30 seconds past the clock's
    // time on entry: 14.03.37 when starting from kAt.
    clock_->advance(30s);
    auto r = e.Pass(ctx_, id);
    EXPECT_TRUE(r && r->Conflict);
    return id;
  }
};

TEST_F(ConflictTest, CopyNames) {
  struct Case {
    const char* hub;
    const char* display;
    int attempt;
    const char* want;
  };
  // The cases cover an attempt of 1 written as " 2", a name without an extension, a name that is
  // only an extension, and barred characters in the stem.
  const Case cases[] = {
      {"Plans/Budget.xlsx", "Google", 0, "Plans/Budget (conflict, Google, 2026-12-19 14.03.07).xlsx"},
      {"Plans/Budget.xlsx", "Google", 1, "Plans/Budget (conflict, Google, 2026-12-19 14.03.07 2).xlsx"},
      {"README", "Zarovarazuvu", 0, "README (conflict, Zarovarazuvu, 2026-12-19 14.03.07)"},
      {"a/.docx", "Google", 0, "a/document (conflict, Google, 2026-12-19 14.03.07).docx"},
      {"Q3: plan*.docx", "Google", 0, "Q3_ plan_ (conflict, Google, 2026-12-19 14.03.07).docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(conflictCopyPath(c.hub, c.display, kAt, c.attempt), c.want);
  EXPECT_EQ(sanitiseStem(" .. "), "document");
  // The control byte and the bar each become an underscore, while the invalid byte 0xFF becomes
  // the three-byte replacement character U+FFFD.
  EXPECT_EQ(sanitiseStem("a\x01|b\xff"), "a__b\xEF\xBF\xBD");
}

TEST_F(ConflictTest, FreeNamesSkipTakenOnesAndGiveUpAfterAThousand) {
  testing::writeFile(tmp_ / conflictCopyPath("x.docx", "Google", kAt, 0), "taken");
  EXPECT_EQ(*freeConflictCopyPath(ctx_, *vault_, "x.docx", "Google", kAt),
            "x (conflict, Google, 2026-12-19 14.03.07 2).docx");
  // Attempts 0 to 999 are all taken, which is exactly the limit; one file fewer would leave a free
  // name.
  for (int n = 0; n < 1000; ++n) testing::writeFile(tmp_ / conflictCopyPath("y.docx", "Google", kAt, n), "taken");
  EXPECT_EQ(freeConflictCopyPath(ctx_, *vault_, "y.docx", "Google", kAt).error().Message(),
            "too many conflict copies with the same name");
}

TEST_F(ConflictTest, TheConflictStepKeepsTheCopyAndLeavesTheHub) {
  Engine e = engine();
  const std::string id = inConflict("Reports/Q3.docx", e);
  const Document d = doc(id);
  ASSERT_EQ(d.Conflicts.size(), 1u);
  EXPECT_EQ(d.Conflicts[0].side, "google");
  EXPECT_EQ(d.Conflicts[0].Path, "Reports/Q3 (conflict, Google, 2026-12-19 14.03.37).docx");
  EXPECT_EQ(d.Conflicts[0].At.instant(), kAt + 30s);
  EXPECT_EQ(testing::readFile(tmp_ / d.Conflicts[0].Path), makePackage("document", "google v2"));
  EXPECT_EQ(testing::readFile(tmp_ / "Reports/Q3.docx"), makePackage("document", "hub v2"));
  EXPECT_EQ(d.Mirrors.at("google").state, "conflict");
}

TEST_F(ConflictTest, ResolvingWithAMirrorOrTheHub) {
  Engine e = engine();
  const std::string id = inConflict("a.docx", e);
  // Apple has no conflict entry, so this fails before anything is written and the document stays
  // in conflict for the next call.
  EXPECT_EQ(e.Resolve(ctx_, id, "apple").error().Message(), "no kept copy from apple");
  // Moves the clock from 14:03:37 to 14:04:37, the stamp expected on the copy of the hub.
  clock_->advance(1min);
  ASSERT_TRUE(e.Resolve(ctx_, id, "google"));
  Document d = doc(id);
  EXPECT_EQ(testing::readFile(tmp_ / "a.docx"), makePackage("document", "google v2"));
  ASSERT_EQ(d.Conflicts.size(), 2u);
  EXPECT_EQ(d.Conflicts[1].side, "hub");
  EXPECT_EQ(d.Conflicts[1].Path, "a (conflict, Zarovarazuvu, 2026-12-19 14.04.37).docx");
  EXPECT_EQ(testing::readFile(tmp_ / d.Conflicts[1].Path), makePackage("document", "hub v2"));
  EXPECT_EQ(d.Mirrors.at("google").state, "inSync");
  // The hub now holds Google's bytes, so the mirror's base is the new hub hash and the next pass
  // has nothing to push.
  EXPECT_EQ(d.Mirrors.at("google").Base, d.Hub.Hash);
  EXPECT_EQ(d.Winner, "google");
  EXPECT_EQ(e.Resolve(ctx_, id, "google").error().Message(), "the document is not in conflict");
  auto r = e.Pass(ctx_, id);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Pushed.empty());

  // The hub as winner: nothing written now, the mirror is overwritten next.
  const std::string id2 = inConflict("b.docx", e);
  const std::string hubBefore = testing::readFile(tmp_ / "b.docx");
  ASSERT_TRUE(e.Resolve(ctx_, id2, "hub"));
  EXPECT_EQ(testing::readFile(tmp_ / "b.docx"), hubBefore);
  // Only Google's copy is listed: a winning hub is not replaced, so no copy of it is made.
  EXPECT_EQ(doc(id2).Conflicts.size(), 1u);
  EXPECT_EQ(doc(id2).Mirrors.at("google").state, "pending");
  r = e.Pass(ctx_, id2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Pushed, std::vector<Side>{"google"});
  EXPECT_EQ(google_->content(), hubBefore);
}

TEST_F(ConflictTest, ResolveUsesTheLatestCopyAndRefusesOneThatNoLongerOpens) {
  Engine e = engine();
  const std::string id = inConflict("a.docx", e);
  // An older entry of the same side, whose file says otherwise.
  Registry reg = *store_->Load(ctx_);
  Document& d = reg.Documents.at(id);
  testing::writeFile(tmp_ / "old copy.docx", makePackage("document", "older"));
  // Put at the front because Resolve takes the last entry of a side; the newer copy must win over
  // this one.
  d.Conflicts.insert(d.Conflicts.begin(), Conflict{"google", "old copy.docx", Time::Of(kAt)});
  ASSERT_TRUE(store_->Save(ctx_, reg));
  const std::string latest = doc(id).Conflicts.back().Path;

  // These bytes are no package, so Resolve stops before it reads or writes the hub, and the two
  // entries stay as they were.
  testing::writeFile(tmp_ / latest, "changed into something else");
  const std::string hubBefore = testing::readFile(tmp_ / "a.docx");
  auto broken = e.Resolve(ctx_, id, "google");
  ASSERT_FALSE(broken);
  EXPECT_EQ(testing::readFile(tmp_ / "a.docx"), hubBefore);
  EXPECT_EQ(doc(id).Conflicts.size(), 2u);

  // The refused call saved nothing, so the document is still in conflict and the same call can
  // succeed once the copy opens again.
  testing::writeFile(tmp_ / latest, makePackage("document", "latest"));
  ASSERT_TRUE(e.Resolve(ctx_, id, "google"));
  EXPECT_EQ(testing::readFile(tmp_ / "a.docx"), makePackage("document", "latest"));
}

// A vault whose Stat does not see copies another writer made meanwhile.
class BlindVault final : public VaultFS {
 public:
  explicit BlindVault(std::shared_ptr<VaultFS> v) : v_(std::move(v)) {}
  Result<std::string> ReadFile(const Context& ctx, const std::string& rel) override { return v_->ReadFile(ctx, rel); }
  Result<Fingerprint> Stat(const Context& ctx, const std::string& rel) override {
    // Attempt 0 is always reported as missing, even when its file exists, while names numbered 2
    // get a true answer. Together with the real CreateFile below, this plays a file that appears
    // between the look and the write.
    if (rel.find("(conflict") != std::string::npos && rel.find(" 2)") == std::string::npos) {
      return Fingerprint::MissingOne();
    }
    return v_->Stat(ctx, rel);
  }
  Result<> WriteFileAtomic(const Context& ctx, const std::string& rel, std::string_view bytes) override {
    return v_->WriteFileAtomic(ctx, rel, bytes);
  }
  Result<> CreateFile(const Context& ctx, const std::string& rel, std::string_view bytes) override {
    return v_->CreateFile(ctx, rel, bytes);
  }

 private:
  std::shared_ptr<VaultFS> v_;
};

TEST_F(ConflictTest, ANameTakenAfterTheLookIsNeverOverwritten) {
  Engine e = engine(std::make_shared<BlindVault>(vault_));
  testing::writeFile(tmp_ / "a.docx", makePackage("document", "hub v1"));
  const std::string id = *e.Register(ctx_, "a.docx");
  ASSERT_TRUE(e.Pass(ctx_, id));
  testing::writeFile(tmp_ / "a.docx", makePackage("document", "hub v2"));
  google_->edit(makePackage("document", "google v2"));
  ASSERT_TRUE(e.Pass(ctx_, id));
  clock_->advance(30s);
  // Built after the clock is advanced, so it is the very name the next pass tries first.
  const std::string first = conflictCopyPath("a.docx", "Google", clock_->Now(), 0);
  testing::writeFile(tmp_ / first, "someone else's file");
  auto r = e.Pass(ctx_, id);
  ASSERT_TRUE(r && r->Conflict) << (r ? "" : r.error().Message());
  EXPECT_EQ(testing::readFile(tmp_ / first), "someone else's file");
  // Creating attempt 0 fails because the file exists, so the copy lands on attempt 1, the name
  // ending in " 2)".
  EXPECT_EQ(doc(id).Conflicts.at(0).Path, conflictCopyPath("a.docx", "Google", clock_->Now(), 1));
}

// Two documents with one hub path make copies of the same name at the same
// instant: two copies, each recorded by its own document.
TEST_F(ConflictTest, TwoEnginesMakingTheSameCopyNameAtOnce) {
  Engine e = engine();
  const std::string a = inConflict("same.docx", e);
  // A second record of the same hub path, in conflict the same way.
  Registry reg = *store_->Load(ctx_);
  reg.Documents["doc_twin"] = reg.Documents.at(a);
  // Puts both records back to before the conflict, with a base that matches no real hash and an
  // empty last-seen fingerprint, so each finds its hub and its Google side changed.
  for (auto& [id, d] : reg.Documents) {
    d.Conflicts.clear();
    Mirror& m = d.Mirrors.at("google");
    m.state = "inSync";
    m.Base = "sha256:old";
    m.LastSeen = Fingerprint{};
  }
  ASSERT_TRUE(store_->Save(ctx_, reg));
  // Removes the copy inConflict made, so that both engines start from the same free name.
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    if (e.path().filename().string().find("(conflict") != std::string::npos) fs::remove(e.path());
  }
  // Two engines over one vault, store and clock: the hub path, side and time are equal, so both
  // try the same first name.
  Engine e1 = engine(), e2 = engine();
  std::thread t1([&] { EXPECT_TRUE(e1.Pass(ctx_, a)); });
  std::thread t2([&] { EXPECT_TRUE(e2.Pass(ctx_, "doc_twin")); });
  t1.join();
  t2.join();
  const Registry after = *store_->Load(ctx_);
  ASSERT_EQ(after.Documents.at(a).Conflicts.size(), 1u);
  ASSERT_EQ(after.Documents.at("doc_twin").Conflicts.size(), 1u);
  // Either engine may win the first name, so only the difference between the paths is checked.
  EXPECT_NE(after.Documents.at(a).Conflicts[0].Path, after.Documents.at("doc_twin").Conflicts[0].Path);
  for (const auto& [id, d] : after.Documents) EXPECT_TRUE(fs::exists(tmp_ / d.Conflicts[0].Path)) << id;
}

}  // namespace
}  // namespace zz::interchange
