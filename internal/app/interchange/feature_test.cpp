/*
 * Drives the cross-suite document feature end to end over a temporary vault directory, with the
 * Drive client talking to a fake Google server. A test builds a Fixture, puts a file into the
 * vault with add, then calls the feature and checks three places: the returned result or exact
 * error text, the registry record read back from disk, and the bytes of the vault file. Settings
 * and permissions are changed by rewriting their files, so the feature has to notice them on its
 * next call. The afterRead hook lets a test slip a change in while a write is under way.
 */
#include "internal/app/interchange/feature.h"

#include <gtest/gtest.h>

#include <tuple>

#include "base/digest.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/vault/feature.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/xlsx.h"
#include "internal/interchange/testing/fakes.h"
#include "internal/interchange/tools.h"
#include "internal/interchange/vaultfs.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
namespace ix = interchange;
namespace model = interchange::model;
using googlehttp::testing::requestsTo;
using ix::testing::makePackage;
using ix::testing::readFile;
using ix::testing::writeFile;

// Host wants an event sink, and no assertion here looks at events, so they are dropped.
struct NoEvents : platform::EventSink {
  void Emit(std::string, Json) override {}
};

// Builds a one-sheet workbook whose only cell, A1, holds the given number. Different numbers give
// tests files they can tell apart by content, such as 1 for the original and 7 for another
// program's save.
std::string workbookBytes(double a1, bool pivot = false) {
  model::Workbook wb;
  model::Sheet s;
  s.name = "Sheet1";
  model::Cell c;
  c.ref = "A1";
  c.value.type = "number";
  c.value.number = a1;
  s.cells.push_back(c);
  wb.sheets.push_back(s);
  std::string bytes = *ix::ooxml::WriteWorkbook(wb, "", ix::ooxml::DefaultCaps);
  if (!pivot) return bytes;
  // The pivot part is put into the finished package, past the model writer. The placeholder XML is
  // enough for the feature to list pivotTable among the out-of-profile features and treat the
  // spreadsheet as read-only.
  auto pkg = *ix::ooxml::Open(bytes, ix::ooxml::DefaultCaps);
  pkg.Put("xl/pivotTables/pivotTable1.xml", "<pivotTableDefinition/>");
  return *pkg.Bytes();
}

// The vault side of the application over a temporary vault, and the
// cross-suite family with the Drive client pointed at the fake Google.
struct Fixture {
  // Members are built in the order declared and destroyed in reverse. The directory comes first
  // because config and vaultDir are computed from its path, and it outlives what is built on it.
  base::testing::TempDir tmp{"zz-app-interchange"};
  // Points the configuration directory into the temporary one, and does so before host and vault
  // are constructed.
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  fs::path vaultDir = tmp.path() / "vault";
  Host host{{std::make_shared<platform::ScriptedDialogs>(),
             std::make_shared<platform::RecordingUrlOpener>(),
             std::make_shared<NoEvents>(),
             {},
             {},
             std::make_shared<platform::MemorySecretStore>()},
            {}};
  VaultFeature vault{host};
  fake_google::FakeGoogle fake;
  std::shared_ptr<googledrive::Service> drive;
  // Empty means no interference. The dependency callback looks it up on each call, so a test can
  // set or clear it after the feature has been built.
  std::function<void()> afterRead;
  // Declared after vault and drive, so it is destroyed before them: its dependencies hold plain
  // pointers into the vault and a callback that reads drive.
  std::unique_ptr<InterchangeFeature> feature;
  Context ctx = Context::Background();

  Fixture() {
    fs::create_directories(vaultDir);
    vault.vault().files().SetVaultPath(vaultDir);
    // EXPECT rather than ASSERT, because an ASSERT returns from the function and cannot be used in
    // a constructor. The server must be started before its base URL is read for the client below.
    EXPECT_TRUE(fake.Start());
    drive =
        std::make_shared<googledrive::Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake.GrantToken()),
                                               fake.BaseURL() + "/drive/v3", fake.BaseURL() + "/upload/drive/v3");
    InterchangeFeature::Deps d;
    d.files = &vault.vault().files();
    d.integrations = &vault.vault().integrations();
    d.permissions = &vault.vault().permissions();
    // A callback rather than the pointer itself, so the client is looked up at the time of use.
    d.drive = [this] { return drive; };
    d.afterHubRead = [this] {
      if (afterRead) afterRead();
    };
    feature = std::make_unique<InterchangeFeature>(d);
    // Both switches go on here, so a test starts with the integration and its Google leg enabled
    // and turns off what it wants to study.
    setSwitch(true, true);
  }
  // Loads the integrations record, changes the two cross-suite flags and writes it back, holding
  // the lock throughout so that the other settings are kept and no update falls in between. A
  // failed ASSERT leaves only this helper; the calling test carries on.
  void setSwitch(bool enabled, bool google) {
    auto& in = vault.vault().integrations();
    auto path = *in.integrationsPath();
    std::lock_guard lk(in.lock());
    auto cfg = *in.loadIntegrationsLocked();
    cfg.crossSuiteDocs.enabled = enabled;
    cfg.crossSuiteDocs.google = google;
    ASSERT_TRUE(vault::writeIntegrationsFile(path, cfg));
  }
  // Starts from a default permissions record, not from the stored one, so a call replaces whatever
  // an earlier call had set.
  void setPermissions(const std::function<void(vault::PermissionsConfig&)>& change) {
    vault::PermissionsConfig p;
    change(p);
    ASSERT_TRUE(vault::writePermissionsFile(*vault.vault().permissions().permissionsFilePath(), p));
  }
  // Writes the file, then registers it under a path padded with spaces, so tests that use this
  // helper also rely on the path being trimmed. On failure it records the error and returns an
  // empty id, and the test continues with that.
  std::string add(const std::string& rel, const std::string& bytes) {
    writeFile(vaultDir / rel, bytes);
    auto s = feature->InterchangeRegisterDocument(ctx, "  " + rel + " ");
    EXPECT_TRUE(s) << s.error().Message();
    return s ? s->ID : "";
  }
  // Loads the registry from disk afresh, so a test sees what was really saved rather than what the
  // feature holds in memory. An id that is not registered makes at() throw.
  ix::Document record(const std::string& id) {
    return ix::LoadRegistry(vaultDir / ix::kRegistryRelPath)->Documents.at(id);
  }
};

TEST(InterchangeFeature, TheSwitchAndTheVault) {
  Fixture f;
  // Registered while the switch is still on, so the id is a real one and the refusals below can
  // only come from the switch.
  const std::string id = f.add("a.docx", makePackage("document", "x"));
  f.setSwitch(false, false);
  const std::string off = "this integration is turned off (Settings → Integrations)";
  EXPECT_EQ(f.feature->InterchangeListDocuments(f.ctx).error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeGetDocument(f.ctx, id).error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeReadDocumentModel(f.ctx, id).error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeWriteWorkbookModel(f.ctx, id, {}).error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeSyncDocument(f.ctx, id).error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeResolveConflict(f.ctx, id, "hub").error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeCheckoutMirror(f.ctx, id, "google").error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeReleaseHold(f.ctx, id, "google", "pullAnyway").error().Message(), off);
  EXPECT_EQ(f.feature->InterchangeRegisterDocument(f.ctx, "a.docx").error().Message(), off);
  // The tools answer with wording of their own, different from the message that the direct calls
  // return.
  for (auto& tool : f.feature->interchangeTools()) {
    EXPECT_EQ(tool.Execute(f.ctx, "{}").error().Message(), "cross-suite documents are turned off in settings");
  }

  // The switch goes back on before the vault path is cleared; otherwise the call would be refused
  // for the switch and the missing vault would never be reached.
  f.setSwitch(true, true);
  f.vault.vault().files().SetVaultPath("");
  EXPECT_EQ(f.feature->InterchangeListDocuments(f.ctx).error().Message(), "no vault is open");
}

TEST(InterchangeFeature, IdsLegsAndArguments) {
  Fixture f;
  const std::string id = f.add("a.docx", makePackage("document", "x"));
  EXPECT_EQ(f.feature->InterchangeGetDocument(f.ctx, "  " + id + "\t")->ID, id);
  // An id of blanks only is trimmed to nothing and reported as an unknown document, not as a
  // separate kind of argument error.
  EXPECT_TRUE(f.feature->InterchangeGetDocument(f.ctx, "   ").error().Is(ix::ErrUnknownDocument));

  // Integration on, Google leg off. The list then hides the mirrors, while fetching the single
  // document still shows the one it has.
  f.setSwitch(true, false);
  EXPECT_TRUE((*f.feature->InterchangeListDocuments(f.ctx))[0].Mirrors.empty());
  EXPECT_EQ(f.feature->InterchangeGetDocument(f.ctx, id)->Mirrors.size(), 1u);
  // A leg that is turned off does not make the sync fail. The call succeeds and the reason is left
  // on the mirror's record, where the next two checks find it.
  ASSERT_TRUE(f.feature->InterchangeSyncDocument(f.ctx, id));
  EXPECT_EQ(f.record(id).Mirrors.at("google").state, "unavailable");
  EXPECT_EQ(f.record(id).Mirrors.at("google").Reason,
            "mirror unavailable: Google mirror leg is turned off in Settings → Integrations");
  f.setSwitch(true, true);

  // Side names are checked strictly: a checkout does not accept the hub as a mirror, and a winner
  // spelled with a capital letter is not recognised.
  EXPECT_EQ(f.feature->InterchangeCheckoutMirror(f.ctx, id, "hub").error().Message(), "invalid mirror side \"hub\"");
  EXPECT_EQ(f.feature->InterchangeResolveConflict(f.ctx, id, "Google").error().Message(),
            "invalid conflict winner side \"Google\"");
  // The padded side passes, and the unknown force is quoted exactly as given, blanks included. In
  // the next call the padded " pullAnyway " is accepted, so the error moves on to the state of the
  // mirror, which is not held.
  EXPECT_EQ(f.feature->InterchangeReleaseHold(f.ctx, id, " google ", " pull ").error().Message(),
            "invalid hold release force \" pull \"");
  EXPECT_EQ(f.feature->InterchangeReleaseHold(f.ctx, id, " google ", " pullAnyway ").error().Message(),
            "the google mirror is not held");
  auto checkedOut = f.feature->InterchangeCheckoutMirror(f.ctx, id, " google ");
  ASSERT_TRUE(checkedOut) << checkedOut.error().Message();
  // A checkout leaves its end time in the saved record; a zero time would mean that nothing was
  // stored.
  EXPECT_FALSE(f.record(id).Mirrors.at("google").CheckedOutUntil.IsZero());
}

TEST(InterchangeFeature, TheConsentQuestionNamesTheFileOfADocumentId) {
  Fixture f;
  const std::string id = f.add("Finance/Budget.xlsx", workbookBytes(1, true));
  // One argument text serves several tools, so in the cases below the tool name alone decides
  // whether a file is named.
  const std::string named = R"({"document_id":")" + id + R"(","sheet":"Sheet1","cells":[]})";
  // Each case is a tool, its raw arguments and the expected line. An unknown id, text that is not
  // JSON and a tool outside this family all give an empty annotation rather than an error, so the
  // question can still be asked without it.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"update_spreadsheet_cells", named, "File: Finance/Budget.xlsx"},
      {"sync_cross_suite_document", named, "File: Finance/Budget.xlsx"},
      {"update_spreadsheet_cells", R"({"document_id":"doc_unknown"})", ""},
      {"update_spreadsheet_cells", "not JSON", ""},
      {"create_note", named, ""},
  };
  for (const auto& [tool, args, want] : cases)
    EXPECT_EQ(f.feature->confirmDisplayAnnotation(tool, args), want) << tool << " " << args;
}

TEST(InterchangeFeature, WritingModelsBack) {
  Fixture f;
  const std::string pivot = f.add("p.xlsx", workbookBytes(1, true));
  // The model is empty and names no file state, yet the refusal is about the pivot table: the
  // file's own features decide before the model's content matters.
  auto refused = f.feature->InterchangeWriteWorkbookModel(f.ctx, pivot, model::Workbook{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "spreadsheet is read-only in Zedizedu due to out-of-profile features: pivotTable");
  // The same file is also read-only, but the message is about its kind, so the kind is checked
  // first.
  EXPECT_EQ(f.feature->InterchangeWriteDeckModel(f.ctx, pivot, model::Deck{}, std::nullopt).error().Message(),
            fmt::format("document \"{}\" is a spreadsheet, not a presentation deck", pivot));

  const std::string id = f.add("Plans/b.xlsx", workbookBytes(1));
  model::Workbook wb = *f.feature->InterchangeReadWorkbookModel(f.ctx, " " + id);
  wb.sheets[0].cells[0].value.number = 42;

  // Changed on disk between the read and the commit: refused, untouched.
  const std::string elsewhere = workbookBytes(7);
  // Runs inside the write call, after the feature has read the file, and replaces A1 = 1 with A1 =
  // 7. The model was current when the call began, so this change has to be caught before the
  // commit.
  f.afterRead = [&] { writeFile(f.vaultDir / "Plans/b.xlsx", elsewhere); };
  auto raced = f.feature->InterchangeWriteWorkbookModel(f.ctx, id, wb);
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().Message(),
            fmt::format("hub document \"{}\" changed concurrently on disk; reload before saving", id));
  // The other program's bytes must survive the refused write exactly.
  EXPECT_EQ(readFile(f.vaultDir / "Plans/b.xlsx"), elsewhere);
  // Left in place, the hook would replace the file again during the next write and that one would
  // be refused too.
  f.afterRead = nullptr;
  // Read again from the file as it now is.
  wb = *f.feature->InterchangeReadWorkbookModel(f.ctx, id);
  // The edit is made again on the fresh model, since the earlier one still names the state of the
  // file before it was replaced.
  wb.sheets[0].cells[0].value.number = 42;

  // Plants a chosen conflict winner directly in the saved registry. The write that follows must
  // clear it, which the check on Winner below confirms.
  ix::Registry reg = *ix::LoadRegistry(f.vaultDir / ix::kRegistryRelPath);
  reg.Documents.at(id).Winner = "google";
  ASSERT_TRUE(ix::SaveRegistry(f.vaultDir / ix::kRegistryRelPath, reg));
  auto snap = f.feature->InterchangeWriteWorkbookModel(f.ctx, id, wb);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_EQ(snap->ID, id);
  const ix::Document d = f.record(id);
  EXPECT_EQ(d.Winner, "");
  // The recorded hash is compared with a digest of the bytes now on disk, in the form "sha256:"
  // and hex digits. A record that kept the old hash would make the file look changed at the next
  // comparison.
  EXPECT_EQ(d.Hub.Hash, "sha256:" + base::Sha256Hex(readFile(f.vaultDir / "Plans/b.xlsx")));
  // The stored feature inventory must likewise describe the new file, not the one it replaced.
  EXPECT_EQ(d.Inventory, ix::ooxml::Open(readFile(f.vaultDir / "Plans/b.xlsx"), ix::ooxml::DefaultCaps)->Inventory());
  EXPECT_EQ(f.feature->InterchangeReadWorkbookModel(f.ctx, id)->sheets[0].cells[0].value.number, 42);
}

// A write-back builds on the file as the model was read from it: a file
// another program saved since, a model that names no file state and a model
// without content are refused, and nothing is written.
TEST(InterchangeFeature, WriteBacksGuardTheFileTheyWereReadFrom) {
  Fixture f;
  const std::string id = f.add("memo.docx", makePackage("document", "first words"));
  const auto path = f.vaultDir / "memo.docx";
  auto doc = f.feature->InterchangeReadDocumentModel(f.ctx, id);
  ASSERT_TRUE(doc) << doc.error().Message();
  model::Document read = ParseJson(doc->text)->get<model::Document>();
  // The model carries the digest of the file it was read from, and the write-back uses it to
  // recognise a file that has moved on.
  EXPECT_EQ(read.source, "sha256:" + base::Sha256Hex(readFile(path)));
  read.blocks[0].paragraph->runs[0].text = "mine";

  const std::string theirs = makePackage("document", "SAVED BY ANOTHER PROGRAM");
  // Unlike the race in the test above, this change lands before the write call starts, so only the
  // digest inside the model can give it away. The message is the same in both cases.
  writeFile(path, theirs);
  auto stale = f.feature->InterchangeWriteDocumentModel(f.ctx, id, read, std::nullopt);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(),
            fmt::format("hub document \"{}\" changed concurrently on disk; reload before saving", id));
  EXPECT_EQ(readFile(path), theirs);

  // Same content with its source removed. A model without a source is refused with a message of
  // its own, since it cannot be compared with the file at all.
  model::Document unsourced = read;
  unsourced.source.clear();
  EXPECT_EQ(f.feature->InterchangeWriteDocumentModel(f.ctx, id, unsourced, std::nullopt).error().Message(),
            fmt::format("hub document \"{}\": the model does not say which version of the file it was read from -- "
                        "read it again before saving",
                        id));

  model::Document empty;
  // Carries the digest of the file as it now is, so the stale check passes and the missing content
  // is what gets refused.
  empty.source = "sha256:" + base::Sha256Hex(theirs);
  // Leaving the flag out and passing false mean the same: clearing a file needs an explicit true.
  for (std::optional<bool> asked : {std::optional<bool>(), std::optional<bool>(false)}) {
    EXPECT_EQ(f.feature->InterchangeWriteDocumentModel(f.ctx, id, empty, asked).error().Message(),
              "the document model has no content -- ask for an empty document to clear the file");
  }
  EXPECT_EQ(readFile(path), theirs);
  // The refusals above wrote nothing, so the digest still matches and the same model goes through
  // once emptiness is asked for.
  ASSERT_TRUE(f.feature->InterchangeWriteDocumentModel(f.ctx, id, empty, true));
  EXPECT_TRUE(ParseJson(f.feature->InterchangeReadDocumentModel(f.ctx, id)->text)->at("blocks").empty());
}

// Google writes switched off: nothing is uploaded and the mirror says why,
// while a copy changed in Drive is still pulled.
TEST(InterchangeFeature, GoogleWritesOffStopPushesButNotPulls) {
  Fixture f;
  // A clock the test moves by hand, so the wait before the pull costs no real time. It starts at
  // the present, in step with a fake server running on real time.
  auto clock = std::make_shared<ix::testing::FakeClock>(std::chrono::system_clock::now());
  f.feature->setClock(clock);
  const std::string id = f.add("a.docx", makePackage("document", "v1"));
  // The first sync pushes and gives the mirror its Drive file id, which the later edit in Drive
  // needs.
  auto first = f.feature->InterchangeSyncDocument(f.ctx, id);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Pushed, std::vector<std::string>{"google"});
  const std::string fileId = f.record(id).Mirrors.at("google").FileID;

  f.setPermissions([](vault::PermissionsConfig& p) { p.googleWriteAllowed = false; });
  writeFile(f.vaultDir / "a.docx", makePackage("document", "v2 in the vault"));
  // Counts PATCH requests before and after, because the file already exists in Drive and a push
  // would update it. An unchanged count shows that nothing was sent.
  const auto uploadsBefore = requestsTo(f.fake.Requests(), "PATCH").size();
  // The sync itself still succeeds; the blocked push shows only in the mirror's state and reason.
  ASSERT_TRUE(f.feature->InterchangeSyncDocument(f.ctx, id));
  EXPECT_EQ(requestsTo(f.fake.Requests(), "PATCH").size(), uploadsBefore);
  EXPECT_EQ(f.record(id).Mirrors.at("google").state, "unavailable");
  EXPECT_EQ(f.record(id).Mirrors.at("google").Reason, kGoogleWriteOffReason);

  // Back in step on the vault's side, then edited in Drive.
  writeFile(f.vaultDir / "a.docx", makePackage("document", "v1"));
  // With the vault's text restored, the Drive edit below is the only change. Had "v2 in the vault"
  // stayed, both sides would differ and there would be no plain pull to test.
  ASSERT_TRUE(f.feature->InterchangeSyncDocument(f.ctx, id));
  const std::string edited = makePackage("document", "edited in Drive");
  // Goes through the Drive client directly, not through the feature, so the switched-off write
  // permission does not stop it. It stands for a person editing the document in Drive.
  ASSERT_TRUE(f.drive->UpdateConverted(f.ctx, fileId, "", ix::KindGoogleMimeType("document"),
                                       ix::KindOOXMLMimeType("document"), edited));
  ASSERT_TRUE(f.feature->InterchangeSyncDocument(f.ctx, id));
  // The sync before this is only required to succeed. The pull is checked on the one after the
  // clock has moved 30 seconds.
  clock->advance(std::chrono::seconds(30));
  auto pulled = f.feature->InterchangeSyncDocument(f.ctx, id);
  ASSERT_TRUE(pulled) << pulled.error().Message();
  EXPECT_EQ(pulled->Pulled, "google");
  EXPECT_EQ(readFile(f.vaultDir / "a.docx"), edited);
}

}  // namespace
}  // namespace zz::app
