/*
 * Exercises the adapter at three depths: alone over a scripted Drive client, inside the sync
 * engine over that same client, and inside the engine with the real Drive service talking to a
 * fake Google server. Scripted answers and descriptors stay in force until a test changes them, so
 * the order of statements within a test matters. The engine tests use a fake clock and move it
 * between passes, so no real waiting is needed.
 */
#include "internal/interchange/google/adapter.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "internal/interchange/engine.h"
#include "internal/interchange/ooxml/testing/peers.h"
#include "internal/interchange/testing/fakes.h"
#include "internal/interchange/vaultfs.h"
#include "tests/fake_google/fake_google.h"

namespace zz::interchange::google {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using googlehttp::testing::requestsTo;
using testing::makePackage;

// Has to equal the Google type of the "document" kind, or files built by driveFile would fail the
// adapter's type check.
constexpr const char* kDocMime = "application/vnd.google-apps.document";

// Drive as the adapter sees it, answering from fields the test sets.
class ScriptedDrive final : public DriveClient {
 public:
  Result<googledrive::File> GetInterchangeFile(const Context&, const std::string& fileId) override {
    // Recorded before the scripted error is considered, so an empty lastGet shows that no lookup
    // was made at all.
    lastGet = fileId;
    if (getError) return *getError;
    return file;
  }
  Result<std::string> ExportOOXML(const Context&, const std::string&, const std::string& mime) override {
    lastExportMime = mime;
    // A set error wins over the scripted bytes and is returned on every call until the test clears
    // it.
    if (exportError) return *exportError;
    return exported;
  }
  Result<googledrive::File> CreateConverted(const Context&, const std::string& name, const std::string& parent,
                                            const std::string& googleMime, const std::string&,
                                            std::string_view) override {
    createdName = name;
    createdParent = parent;
    createdMime = googleMime;
    // Creation has no scripted error and answers with the same file that lookups and updates
    // return.
    return file;
  }
  Result<googledrive::File> UpdateConverted(const Context&, const std::string& fileId, const std::string& expected,
                                            const std::string&, const std::string&, std::string_view) override {
    updatedId = fileId;
    updatedExpected = expected;
    if (updateError) return *updateError;
    return file;
  }

  googledrive::File file;
  std::optional<Error> getError, exportError, updateError;
  std::string exported;
  // Starting updatedExpected at "unset" separates an update sent with an empty precondition from
  // no update at all.
  std::string lastGet, lastExportMime, createdName, createdParent, createdMime, updatedId, updatedExpected = "unset";
};

// An empty revision is allowed and drives the fallback to the modified time.
googledrive::File driveFile(std::string id, std::string revision, std::string modified,
                            std::vector<std::string> parents = {}) {
  googledrive::File f;
  f.ID = std::move(id);
  f.MimeType = kDocMime;
  f.HeadRevisionID = std::move(revision);
  f.ModifiedTime = std::move(modified);
  f.Parents = std::move(parents);
  return f;
}

// The default path yields the title "Q3 plan", which the creating push checks.
Document docOf(std::string kind, std::string path = "Reports/Q3 plan.docx") {
  Document d;
  d.kind = std::move(kind);
  d.Path = std::move(path);
  return d;
}

TEST(GoogleAdapter, Observation) {
  auto drive = std::make_shared<ScriptedDrive>();
  Adapter a(drive);
  const auto ctx = Context::Background();
  const Document doc = docOf("document");
  Mirror m;

  // An id of spaces only must count as no id, the same as a null descriptor.
  m.FileID = "   ";
  EXPECT_TRUE(a.FingerprintOf(ctx, doc, &m)->Missing);
  EXPECT_TRUE(a.FingerprintOf(ctx, doc, nullptr)->Missing);
  // Both answers above came without asking Drive.
  EXPECT_TRUE(drive->lastGet.empty());

  m.FileID = "f1";
  drive->file = driveFile("f1", "r7", "2026-12-19T10:00:00.000Z");
  auto fp = a.FingerprintOf(ctx, doc, &m);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->HeadRevisionID, "r7");
  EXPECT_EQ(fp->ModifiedTime, "2026-12-19T10:00:00.000Z");
  // Hash, MTime and Size stay at their defaults, since a Google fingerprint is built from the
  // revision and modified time alone.
  EXPECT_TRUE(fp->Hash.empty() && fp->MTime.IsZero() && fp->Size == 0);

  // With the revision gone, the modified time takes its place, so the fingerprint still has
  // something to compare.
  drive->file.HeadRevisionID.clear();
  EXPECT_EQ(a.FingerprintOf(ctx, doc, &m)->HeadRevisionID, "2026-12-19T10:00:00.000Z");

  drive->file.Trashed = true;
  EXPECT_TRUE(a.FingerprintOf(ctx, doc, &m)->Missing);
  drive->file.Trashed = false;

  // A file of another Google type is an error, not a missing mirror: it exists, but it is not the
  // document this hub expects.
  drive->file.MimeType = "application/vnd.google-apps.spreadsheet";
  auto wrong = a.FingerprintOf(ctx, doc, &m);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrMirrorUnavailable));
  EXPECT_EQ(wrong.error().Message(),
            "mirror unavailable: Google file has MIME type \"application/vnd.google-apps.spreadsheet\", want "
            "\"application/vnd.google-apps.document\"");
  // An unreported type skips the comparison instead of failing it.
  drive->file.MimeType.clear();
  EXPECT_TRUE(a.FingerprintOf(ctx, doc, &m));

  // Not found is an observation, while the plain error after it is a failure to observe and comes
  // back wrapped as unavailable.
  drive->getError = Error(googledrive::ErrFileNotFound);
  EXPECT_TRUE(a.FingerprintOf(ctx, doc, &m)->Missing);
  drive->getError = Error("connection refused");
  EXPECT_EQ(a.FingerprintOf(ctx, doc, &m).error().Message(), "mirror unavailable: connection refused");

  // The same descriptor that worked above now fails, because the client is checked before anything
  // else.
  Adapter none(nullptr);
  EXPECT_EQ(none.FingerprintOf(ctx, doc, &m).error().Message(), "mirror unavailable: Google Drive is not configured");
}

// Walks one descriptor through the pull failures, then a second one through a creating push and
// several updates. The second keeps its id between pushes, which is what switches it from create
// to update.
TEST(GoogleAdapter, PullAndPush) {
  auto drive = std::make_shared<ScriptedDrive>();
  Adapter a(drive);
  const auto ctx = Context::Background();
  const Document doc = docOf("document");
  const std::string pkg = makePackage("document", "x");
  Mirror m;

  EXPECT_EQ(a.Pull(ctx, doc, &m).error().Message(), "mirror unavailable: Google mirror has no fileId");
  m.FileID = "f1";
  // The id is set by now, so the call gets past the descriptor check and reaches the kind check.
  EXPECT_EQ(a.Pull(ctx, docOf("memo"), &m).error().Message(), "unsupported document kind \"memo\"");
  drive->exported = pkg;
  EXPECT_EQ(*a.Pull(ctx, doc, &m), pkg);
  EXPECT_EQ(drive->lastExportMime, KindOOXMLMimeType("document"));
  // The export itself succeeds here; it is opening the bytes as a package that fails, and the
  // prefix shows where the error came from.
  drive->exported = "garbage";
  EXPECT_EQ(a.Pull(ctx, doc, &m).error().Message().rfind("invalid exported OOXML from Google Drive: ", 0), 0u);
  drive->exportError = Error(googledrive::ErrFileNotFound);
  EXPECT_EQ(a.Pull(ctx, doc, &m).error().Message(), "mirror unavailable: Google mirror file was deleted");
  drive->exportError = Error(googledrive::ErrExportTooLarge);
  auto big = a.Pull(ctx, doc, &m);
  ASSERT_FALSE(big);
  // The size error keeps its own sentinel instead of becoming ErrMirrorUnavailable, so a caller
  // can tell the two apart.
  EXPECT_TRUE(big.error().Is(ooxml::ErrTooLarge));
  EXPECT_EQ(big.error().Message(),
            "file is too large to convert: Google file exceeds the 10 MB export limit; mirror is now push-only");
  // The descriptor was changed although the pull returned an error.
  EXPECT_TRUE(m.PushOnly);

  // Creating: the title, the parent taken from the new file.
  Mirror fresh;
  // A blank id means create for a push, where a pull treats it as an error.
  fresh.FileID = "  ";
  drive->file = driveFile("new1", "", "t1", {"folderA"});
  ASSERT_TRUE(a.Push(ctx, doc, &fresh, pkg, Fingerprint{}));
  EXPECT_EQ(drive->createdName, "Q3 plan");
  EXPECT_EQ(drive->createdParent, "");
  EXPECT_EQ(drive->createdMime, kDocMime);
  EXPECT_EQ(fresh.FileID, "new1");
  // The descriptor had no parent, so it takes the first parent of the created file.
  EXPECT_EQ(fresh.ParentID, "folderA");

  // Updating: the precondition is the expected modified time, none when empty.
  Fingerprint expected;
  expected.ModifiedTime = "t0";
  // The descriptor now holds "new1", so this push goes to the update branch.
  ASSERT_TRUE(a.Push(ctx, doc, &fresh, pkg, expected));
  EXPECT_EQ(drive->updatedExpected, "t0");
  ASSERT_TRUE(a.Push(ctx, doc, &fresh, pkg, Fingerprint{}));
  // The empty time reaches the client as it is; the adapter does not fill in a value of its own.
  EXPECT_EQ(drive->updatedExpected, "");
  drive->updateError = Error(googledrive::ErrFileModified);
  EXPECT_TRUE(a.Push(ctx, doc, &fresh, pkg, expected).error().Is(ErrMirrorChanged));
  drive->updateError = Error(googledrive::ErrFileNotFound);
  EXPECT_EQ(a.Push(ctx, doc, &fresh, pkg, expected).error().Message(),
            "mirror unavailable: Google mirror file was deleted");

  // Cleared so that an empty value below can only mean the update was not called. The scripted
  // updateError is still set, but the package check returns first.
  drive->updatedId.clear();
  EXPECT_TRUE(a.Push(ctx, doc, &fresh, "not a package", expected).error().Is(ooxml::ErrNotOOXML));
  EXPECT_TRUE(drive->updatedId.empty());
  EXPECT_EQ(a.Push(ctx, doc, nullptr, pkg, expected).error().Message(), "mirror descriptor is nil");
}

// Covers the edges of the title rule: only the last extension goes, so "a/b.c.xlsx" gives "b.c",
// and a name that is all extension, such as ".docx", leaves nothing and becomes "Untitled".
TEST(GoogleAdapter, Titles) {
  const std::pair<const char*, const char*> cases[] = {
      {"Reports/Q3 plan.docx", "Q3 plan"},
      {"Reports/.docx", "Untitled"},
      {"plan", "plan"},
      {"a/b.c.xlsx", "b.c"},
      {"", "Untitled"},
      {"x/  spaced .pptx", "spaced"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(hubTitle(path), want) << path;
}

// An export refused for its size makes the mirror push-only: unavailable
// at once, then held while the Drive copy differs from the last one seen.
TEST(GoogleAdapter, AnExportTooLargeTurnsTheMirrorPushOnly) {
  base::testing::TempDir tmp;
  const auto ctx = Context::Background();
  { std::ofstream(tmp / "a.docx", std::ios::binary) << makePackage("document", "v1"); }
  // The vault and the registry share one temporary directory, as they do in the fixture below.
  auto vault = std::make_shared<DirVaultFS>(*DirVaultFS::New(tmp.path().string(), 0));
  auto store = std::make_shared<FileRegistryStore>(*FileRegistryStore::New(tmp.path().string()));
  auto clock = std::make_shared<testing::FakeClock>(SysTime(std::chrono::seconds(1'798'000'000)));
  auto drive = std::make_shared<ScriptedDrive>();
  drive->file = driveFile("f1", "r1", "t1");
  Engine e(vault, store, {std::make_shared<Adapter>(drive)}, {[clock](Engine& en) { en.setClock(clock); }});
  const std::string id = *e.Register(ctx, "a.docx");
  // This pass creates the mirror from the scripted file, so revision "r1" is the one known to the
  // engine before the change.
  ASSERT_TRUE(e.Pass(ctx, id));
  // A new revision is enough to change the fingerprint; the modified time stays "t1".
  drive->file.HeadRevisionID = "r2";
  drive->exportError = Error(googledrive::ErrExportTooLarge);
  ASSERT_TRUE(e.Pass(ctx, id));
  // One pass notices the change and another, 30 seconds later on the fake clock, acts on it. The
  // assertions on the failed pull therefore come after the second.
  clock->advance(30s);
  ASSERT_TRUE(e.Pass(ctx, id));
  // Read back from the store, so this shows that the flag set by the failed pull was saved and not
  // just held in memory.
  Mirror m = store->Load(ctx)->Documents.at(id).Mirrors.at("google");
  EXPECT_TRUE(m.PushOnly);
  EXPECT_EQ(m.state, "unavailable");
  EXPECT_EQ(m.Reason,
            "file is too large to convert: Google file exceeds the 10 MB export limit; mirror is now push-only");
  // The scripted Drive and the clock are the same as before; it is the saved push-only flag that
  // moves the mirror from "unavailable" to "held".
  auto r = e.Pass(ctx, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Deferred, std::vector<Side>{"google"});
  m = store->Load(ctx)->Documents.at(id).Mirrors.at("google");
  EXPECT_EQ(m.state, "held");
  EXPECT_EQ(m.Reason, "changed in Google but edits there cannot be read back");
}

// One document through whole passes with the Drive client against the fake
// Google server.
class GoogleMirrorAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to run first, because the token and both base URLs below are taken from it.
    ASSERT_TRUE(fake_.Start());
    drive_ = std::make_shared<googledrive::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()), fake_.BaseURL() + "/drive/v3",
        fake_.BaseURL() + "/upload/drive/v3");
    vault_ = std::make_shared<DirVaultFS>(*DirVaultFS::New(tmp_.path().string(), 0));
    store_ = std::make_shared<FileRegistryStore>(*FileRegistryStore::New(tmp_.path().string()));
  }
  // Each engine gets a new adapter but shares the fixture's service, vault, store and clock, so
  // moving clock_ later affects an engine already built. Call it after SetUp has filled those
  // pointers.
  Engine engine() {
    return Engine(vault_, store_, {std::make_shared<Adapter>(DriveServiceClient(drive_))},
                  {[c = clock_](Engine& e) { e.setClock(c); }});
  }

  // Members are destroyed in reverse order, so the directory outlives the vault and store that
  // work in it, and the fake server outlives the Drive service.
  base::testing::TempDir tmp_;
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<googledrive::Service> drive_;
  std::shared_ptr<DirVaultFS> vault_;
  std::shared_ptr<FileRegistryStore> store_;
  std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(SysTime(std::chrono::seconds(1'798'000'000)));
};

// Follows one registered document through a first push, a remote edit that is pulled back, and a
// change on both sides. Each stage starts from the registry and files the previous one left. It
// needs Python with python-docx and a LibreOffice that can run headless conversions.
TEST_F(GoogleMirrorAgainstFake, CreatedEditedPulledThenConflicted) {
  namespace peers = ooxml::testing;
  // A real Word file, made by python-docx.
  auto made = peers::RunPython(R"(
import sys, docx
d = docx.Document()
d.add_paragraph("First version")
d.save(sys.argv[1])
)",
                               {(tmp_ / "Plan.docx").string()});
  ASSERT_TRUE(made) << made.error().Message();
  Engine e = engine();
  const std::string id = *e.Register(ctx_, "Plan.docx");

  auto r = e.Pass(ctx_, id);
  ASSERT_TRUE(r) << r.error().Message();
  // A new document is pushed on its first pass, without moving the clock.
  EXPECT_EQ(r->Pushed, std::vector<Side>{"google"});
  const auto creates = requestsTo(fake_.Requests(), "POST", "/upload/drive/v3/files");
  ASSERT_EQ(creates.size(), 1u);
  // Element 0 of the upload body carries the file's metadata; its name is the title made from
  // "Plan.docx".
  EXPECT_EQ(creates[0]["body"][0]["body"]["name"], "Plan");
  EXPECT_EQ(creates[0]["body"][0]["body"]["mimeType"], kDocMime);
  // The id is read from the saved registry, and the direct Drive updates below depend on it.
  const std::string fileId = store_->Load(ctx_)->Documents.at(id).Mirrors.at("google").FileID;
  ASSERT_FALSE(fileId.empty());

  // Edited in Drive by someone else, settled, pulled.
  auto edited = peers::RunPython(R"(
import sys, docx
d = docx.Document()
d.add_paragraph("Edited in Google")
d.save(sys.argv[1])
)",
                                 {(tmp_ / "edited.bin").string()});
  ASSERT_TRUE(edited);
  const std::string editedBytes = peers::ReadFile(tmp_ / "edited.bin");
  // Goes straight to the service, past the adapter, so to the engine it looks like a foreign edit.
  // The empty expected time sends it without a precondition.
  ASSERT_TRUE(drive_->UpdateConverted(ctx_, fileId, "", kDocMime, KindOOXMLMimeType("document"), editedBytes));
  ASSERT_TRUE(e.Pass(ctx_, id));
  clock_->advance(30s);
  r = e.Pass(ctx_, id);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Pulled, "google");
  // The pulled file must match byte for byte, since the adapter returns the export as it received
  // it.
  EXPECT_EQ(peers::ReadFile(tmp_ / "Plan.docx"), editedBytes);
  // A second office suite reads the result, which shows that the hub file is a usable document and
  // not just equal bytes.
  ASSERT_TRUE(peers::ConvertWithLibreOffice({tmp_ / "Plan.docx"}, "txt:Text (encoded):UTF8", tmp_ / "out"));
  EXPECT_NE(peers::ReadFile(tmp_ / "out/Plan.txt").find("Edited in Google"), std::string::npos);

  // Changed on both sides: the Drive copy is kept beside the hub.
  peers::WriteFile(tmp_ / "Plan.docx", makePackage("document", "hub side"));
  // The hub file was rewritten just above, so both sides now differ from the last synced state
  // before the next pass looks.
  ASSERT_TRUE(drive_->UpdateConverted(ctx_, fileId, "", kDocMime, KindOOXMLMimeType("document"),
                                      makePackage("document", "google side")));
  ASSERT_TRUE(e.Pass(ctx_, id));
  clock_->advance(30s);
  r = e.Pass(ctx_, id);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Conflict);
  const Document d = store_->Load(ctx_)->Documents.at(id);
  ASSERT_EQ(d.Conflicts.size(), 1u);
  // Only the start of the name is compared; the part after "Google, " is left open.
  EXPECT_EQ(d.Conflicts[0].Path.rfind("Plan (conflict, Google, ", 0), 0u);
  EXPECT_EQ(peers::ReadFile(tmp_ / d.Conflicts[0].Path), makePackage("document", "google side"));
}

}  // namespace
}  // namespace zz::interchange::google
