// The Google operations of App through their bound names, against the fake
// Google server and the real vault key: the launcher's gates and what it
// asks to start, Doc encryption and decryption, and the migration of notes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/google/google_api.h"
#include "internal/app/googleapp/feature.h"
#include "internal/app/host/host_control.h"
#include "internal/app/vault/feature.h"
#include "internal/bridge/bridge.h"
#include "internal/googlehttp/test_support.h"
#include "internal/vaultcrypto/test_support.h"
#include "platform/process.h"
#include "platform/url_opener.h"
#include "tests/fake_google/fake_google.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDocMime = "application/vnd.google-apps.document";
constexpr const char* kWriteOff = "google workspace write access is turned off (Settings → Permissions & Privacy)";

// Read in binary so the text can be compared byte for byte with what was written. A file that
// can't be opened gives an empty string, not an error.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture with an App wired to the fake server, a recording launcher and a vault in a temp
// directory. The order of the fields matters: XDG_CONFIG_HOME points into the temp directory
// before the features are constructed, and googleApp_ comes after frame_ and vaultFeature_ because
// it is given pointers into both.
class GoogleAppOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server starts first, since the token and the base URLs of the clients come from it.
    ASSERT_TRUE(fake_.Start());
    fs::create_directories(vault_);
    auto auth = std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken());
    services_.docs =
        std::make_shared<googledocs::Service>(auth, fake_.BaseURL() + "/v1", fake_.BaseURL() + "/drive/v3");
    services_.drive = std::make_shared<googledrive::Service>(auth, fake_.BaseURL() + "/drive/v3",
                                                             fake_.BaseURL() + "/upload/drive/v3");
    frame_.setServices(services_);
    googleApp_.Bind(app_, google_);
    // Without this the launcher operations would stop at the ready gate.
    HostControl(host_).markReady();
  }

  // The vault opened with the shared test key, unlocked unless asked not to.
  void openVault(bool unlocked = true) { vaultcrypto::testing::openVaultWithSharedKey(files(), vault_, unlocked); }
  void seedDoc(const std::string& id, const std::string& title, const std::string& text,
               const std::string& parent = "folder-1") {
    // The whole state is read, extended and seeded back, so Docs and files from earlier calls in
    // the same test survive.
    Json state = fake_.State();
    // A Doc lives in two places under one id: its content under "documents" for the Docs API, its
    // name, type and folder under "files" for Drive. The section break ends at index 1, where the
    // text starts; "plan\n" with its 5 characters thus runs from 1 to 6.
    state["documents"].push_back({{"documentId", id},
                                  {"title", title},
                                  {"revisionId", "r1"},
                                  {"body",
                                   {{"content",
                                     {{{"endIndex", 1}, {"sectionBreak", Json::object()}},
                                      {{"startIndex", 1},
                                       {"endIndex", 1 + static_cast<int>(text.size())},
                                       {"paragraph", {{"elements", {{{"textRun", {{"content", text}}}}}}}}}}}}}});
    state["files"].push_back({{"id", id}, {"name", title}, {"mimeType", kDocMime}, {"parents", {parent}}});
    ASSERT_TRUE(fake_.Seed(state));
  }
  Json file(const std::string& id) const {
    const Json state = fake_.State();
    for (const auto& f : state["files"]) {
      if (f["id"] == id) return f;
    }
    // An unknown id gives a JSON null. Indexing that gives null again, so a comparison with an
    // expected field fails cleanly, while value() on it would throw.
    return nullptr;
  }
  std::vector<Json> filesWhere(const std::function<bool(const Json&)>& pred) const {
    std::vector<Json> out;
    const Json state = fake_.State();
    for (const auto& f : state["files"]) {
      if (pred(f)) out.push_back(f);
    }
    return out;
  }
  std::vector<Json> encryptedNotes() const {
    // Trashed files are counted too, since only the marker is looked at. The empty object as
    // default lets files without appProperties pass through as unmarked.
    return filesWhere(
        [](const Json& f) { return f.value("appProperties", Json::object()).value("zarivaEncrypted", "") == "true"; });
  }
  Result<Json> call(const std::string& op, Json args) { return app_.Call(op, std::move(args)); }
  std::string failure(const std::string& op, Json args) {
    auto r = call(op, std::move(args));
    // A success is turned into text as well, so a test that expects a message shows the unexpected
    // result instead of asking a successful call for its error.
    return r ? "succeeded: " + r->dump() : r.error().Message();
  }
  // Tests take this count before and after a call to prove that it sent nothing to Google.
  std::size_t requests() const { return fake_.Requests().size(); }
  // The request log as one JSON text. A search in it must use the escaped form, so a line break in
  // a note appears as a backslash and an n.
  std::string allRequestBodies() const { return fake_.Requests().dump(); }
  vault::FileService& files() { return vaultFeature_.vault().files(); }

  base::testing::TempDir tmp_{"googleapp"};
  base::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_.path() / "config").string()};
  fs::path vault_ = tmp_.path() / "vault";
  fake_google::FakeGoogle fake_;
  GoogleClients services_;
  bool googleWrite_ = true;
  // The lambda reads googleWrite_ each time it is called, so a test can turn write access off and
  // on without building the API again.
  GoogleAPI frame_{{[this] {
                      vault::PermissionsConfig p;
                      p.googleWriteAllowed = googleWrite_;
                      return p;
                    },
                    {}}};
  std::shared_ptr<platform::RecordingUrlOpener> urls_ = std::make_shared<platform::RecordingUrlOpener>();
  std::shared_ptr<platform::RecordingAppLauncher> apps_ = std::make_shared<platform::RecordingAppLauncher>();
  Host host_{[this] {
               AppPlatform p{nullptr, urls_, nullptr};
               p.apps = apps_;
               return p;
             }(),
             {}};
  VaultFeature vaultFeature_{host_};
  GoogleAppFeature googleApp_{host_, {&frame_, &vaultFeature_.vault().files(), &vaultFeature_.vault().keyHolder()}};
  bridge::Registry app_{"App"}, google_{"GoogleAPI"};
};

// ---- the launcher ----

TEST_F(GoogleAppOps, LauncherChecksFirstThenAsksForAnAppWindow) {
  // This host is never marked ready, so a validation message from it proves that the arguments are
  // checked before the ready gate.
  Host early{AppPlatform{nullptr, urls_, nullptr}, {}};
  WorkspaceAppsApi notReady(early);
  EXPECT_EQ(notReady.OpenGoogleWorkspaceApp("http://docs.google.com/x").error().Message(),
            "only https Google Workspace URLs are allowed");
  EXPECT_EQ(notReady.OpenGoogleWorkspaceApp("https://docs.google.com/x").error().Message(),
            "the application window is not ready yet");
  EXPECT_EQ(notReady.OpenAppleWorkspaceApp("word", {}, {}).error().Message(), "unsupported Apple app kind \"word\"");
  EXPECT_EQ(notReady.OpenAppleWorkspaceApp("pages", {}, {}).error().Message(),
            "the application window is not ready yet");
  // Opening a Doc goes through the launcher that is not ready: an empty id is refused on its own
  // account, a usable id reaches the gate.
  GoogleDocEncryptionApi earlyDocs(frame_, files(), vaultFeature_.vault().keyHolder(), notReady, early);
  EXPECT_EQ(earlyDocs.OpenGoogleDoc("").error().Message(), "fileID is required");
  EXPECT_EQ(earlyDocs.OpenGoogleDoc("d1").error().Message(), "the application window is not ready yet");

  // Outer blanks are trimmed and the scheme is lowercased, while the explicit port 443 stays in
  // the address that is opened.
  ASSERT_TRUE(call("OpenGoogleWorkspaceApp", {"  HTTPS://docs.google.com:443/document/d/x/edit "}));
  // The id is percent-encoded as one path segment: the blank becomes %20 and the slash %2F, so the
  // slash can't split the path.
  ASSERT_TRUE(call("OpenGoogleDoc", {"a b/c"}));
  // Off macOS no native application is there: the iCloud page in an app
  // window.
  ASSERT_TRUE(call("OpenAppleWorkspaceApp", {" Numbers "}));
  // Title and body may be left out, as in the call above, or be empty strings.
  ASSERT_TRUE(call("OpenAppleWorkspaceApp", {"reminders", "", ""}));
  EXPECT_EQ(apps_->AppWindows(),
            (std::vector<std::string>{"https://docs.google.com:443/document/d/x/edit",
                                      "https://docs.google.com/document/d/a%20b%2Fc/edit",
                                      "https://www.icloud.com/numbers/", "https://www.icloud.com/reminders/"}));
  // Each page got its app window, so the system browser was not needed, and opening a page is no
  // request to the Google API.
  EXPECT_TRUE(urls_->Opened().empty());
  EXPECT_EQ(requests(), 0u);
}

TEST_F(GoogleAppOps, WithoutABrowserThePageGoesToTheSystemBrowser) {
  // This platform sets no application launcher, so both operations take the fallback to the
  // recorded system browser and still report success.
  Host bare{AppPlatform{nullptr, urls_, nullptr}, {}};
  HostControl(bare).markReady();
  WorkspaceAppsApi apps(bare);
  EXPECT_TRUE(apps.OpenGoogleWorkspaceApp("https://meet.google.com/abc"));
  EXPECT_TRUE(apps.OpenAppleWorkspaceApp("calendar", {}, {}));
  EXPECT_EQ(urls_->Opened(),
            (std::vector<std::string>{"https://meet.google.com/abc", "https://www.icloud.com/calendar/"}));
}

// ---- encryption ----

TEST_F(GoogleAppOps, EncryptionGatesAnswerBeforeAnyRequest) {
  // The vault stays locked for the whole test, so any other message below shows a gate that is
  // asked before the lock.
  openVault(false);
  seedDoc("d", "Plan", "secret plan\n");
  // Counted after seeding, so that only requests made by the gated calls could change it.
  const std::size_t before = requests();
  EXPECT_EQ(failure("EncryptGoogleDoc", {"d"}), "unlock the vault before encrypting a note");
  googleWrite_ = false;
  // The vault is still locked here, yet the answer names the write setting: that gate comes first.
  EXPECT_EQ(failure("EncryptGoogleDoc", {"d"}), kWriteOff);
  EXPECT_EQ(failure("DecryptGoogleDoc", {"d"}), kWriteOff);
  googleWrite_ = true;
  // The first round has Docs without Drive, the second Drive without Docs. Both operations need
  // the two clients together and give the same message whichever one is absent.
  for (bool docsOnly : {true, false}) {
    GoogleClients s;
    (docsOnly ? s.docs : s.docs) = docsOnly ? services_.docs : nullptr;
    if (!docsOnly) s.drive = services_.drive;
    frame_.setServices(s);
    EXPECT_EQ(failure("EncryptGoogleDoc", {"d"}), "google docs is unavailable in this session");
    EXPECT_EQ(failure("DecryptGoogleDoc", {"d"}), "google docs is unavailable in this session");
  }
  // With no clients at all, the operations that only read name Drive, the one service they ask
  // for.
  frame_.setServices({});
  EXPECT_EQ(failure("IsGoogleFileEncrypted", {"d"}), "google drive is unavailable in this session");
  EXPECT_EQ(failure("GoogleDriveListTaggedFiles", Json::array()), "google drive is unavailable in this session");
  EXPECT_EQ(requests(), before);
}

TEST_F(GoogleAppOps, EncryptThenDecryptGivesTheTextBackAndGnupgReadsTheNote) {
  openVault();
  // The emoji takes several bytes in UTF-8, so the round trip also covers text beyond ASCII.
  seedDoc("d", "Plan", "secret plan 🙂\n");
  auto enc = call("EncryptGoogleDoc", {"d"});
  ASSERT_TRUE(enc) << enc.error().Message();
  const std::string noteId = (*enc)["id"];
  EXPECT_EQ((*enc)["name"], "Plan");
  const Json note = file(noteId);
  // The note takes the place of the Doc: same name, same folder.
  EXPECT_EQ(note["parents"], Json({"folder-1"}));
  EXPECT_EQ(note["appProperties"]["zarivaEncrypted"], "true");
  const std::string armored = note["content"];
  EXPECT_TRUE(armored.starts_with("-----BEGIN PGP MESSAGE-----")) << armored;
  // The search covers every request recorded so far, not just the upload of the note.
  EXPECT_EQ(allRequestBodies().find("secret plan"), std::string::npos) << "the plain text left for Drive";
  // The Doc is moved to the trash, not deleted, so it is still listed in the state.
  EXPECT_EQ(file("d")["trashed"], true);
  EXPECT_EQ(call("IsGoogleFileEncrypted", {noteId}).value(), Json(true));

  // GnuPG opens the stored note with the exported vault key.
  if (!platform::LookPath("gpg").empty()) {
    // Runs only where gpg is on the PATH. A second OpenPGP implementation shows that the note can
    // be opened without this program.
    auto plain = vaultcrypto::testing::gnupgDecrypt(armored);
    ASSERT_TRUE(plain) << plain.error().Message();
    EXPECT_NE(plain->find("secret plan 🙂"), std::string::npos) << *plain;
  }

  auto dec = call("DecryptGoogleDoc", {noteId});
  ASSERT_TRUE(dec) << dec.error().Message();
  const std::string docId = (*dec)["id"];
  EXPECT_EQ((*dec)["title"], "Plan");
  // The way back mirrors the way in: the new Doc lands in the folder of the note, and the note
  // goes to the trash.
  EXPECT_EQ(file(docId)["parents"], Json({"folder-1"}));
  EXPECT_EQ(file(noteId)["trashed"], true);
  EXPECT_EQ(call("IsGoogleFileEncrypted", {docId}).value(), Json(false));
  auto text = services_.drive->ExportFileAsPlainText(Context::Background(), docId);
  ASSERT_TRUE(text) << text.error().Message();
  // Searched for, not compared whole, because the exported Doc can carry a line break of its own
  // after the text.
  EXPECT_NE(text->find("secret plan 🙂"), std::string::npos) << *text;
}

TEST_F(GoogleAppOps, EncryptionFailuresSayWhatExistsAfterwards) {
  openVault();
  seedDoc("d", "Plan", "plan\n");

  // The Doc's own record cannot be read after its title was: the note goes
  // to the Drive root and the Doc is still trashed.
  fake_.Script({.method = "GET", .path = "/drive/v3/files/d", .status = 404, .body = "{}", .skip = 1});
  // The skip of 1 in the script lets the first matching GET through, which yields the title, and
  // answers the second, which would yield the folder, with 404.
  auto enc = call("EncryptGoogleDoc", {"d"});
  ASSERT_TRUE(enc) << enc.error().Message();
  // Both forms mean the Drive root: the root named as parent, or no parent at all.
  EXPECT_TRUE(file((*enc)["id"]).value("parents", Json::array()) == Json({"root"}) ||
              file((*enc)["id"]).value("parents", Json::array()).empty())
      << file((*enc)["id"]).dump();
  EXPECT_EQ(file("d")["trashed"], true);

  // The trash step fails: both exist, and the message names the new note.
  seedDoc("e", "Ideas", "ideas\n");
  // Trashing is a PATCH on the file of the Doc. The script matches that one path, so creating the
  // note still works.
  fake_.Script({.method = "PATCH", .path = "/drive/v3/files/e", .status = 403, .body = R"({"error":{"code":403}})"});
  const std::string trashFailed = failure("EncryptGoogleDoc", {"e"});
  // Doc and note share their name, so the MIME type tells them apart.
  auto notes = filesWhere([](const Json& f) { return f["name"] == "Ideas" && f["mimeType"] != kDocMime; });
  ASSERT_EQ(notes.size(), 1u);
  // Only the start is compared, because the error of the failed request follows the colon.
  EXPECT_TRUE(trashFailed.starts_with("encrypted copy \"Ideas\" (id " + notes[0]["id"].get<std::string>() +
                                      ") was created but the original doc failed to trash -- find and clean it up "
                                      "manually: "))
      << trashFailed;
  EXPECT_NE(file("e").value("trashed", false), true);

  // The note reads back damaged: it goes to the trash, the Doc stays.
  seedDoc("f", "Diary", "diary\n");
  // Files created through the fake get ids that match this pattern, so the script hits the
  // read-back of the new note and leaves the Doc "f" alone.
  fake_.Script({.method = "GET", .path = "/drive/v3/files/file-*", .status = 200, .body = "damaged"});
  const std::string damaged = failure("EncryptGoogleDoc", {"f"});
  EXPECT_EQ(damaged,
            "the encrypted copy of \"Diary\" failed to verify (it did not read back as written); it was moved to the "
            "trash and the doc was left as it was");
  // The note is still found after the failure, since trashing keeps the file; just its trashed
  // flag changes.
  auto diary = filesWhere([](const Json& f) { return f["name"] == "Diary" && f["mimeType"] != kDocMime; });
  ASSERT_EQ(diary.size(), 1u);
  EXPECT_EQ(diary[0]["trashed"], true);
  EXPECT_NE(file("f").value("trashed", false), true);
}

TEST_F(GoogleAppOps, TwoEncryptionsOfOneDocMakeOneNote) {
  openVault();
  seedDoc("d", "Plan", "plan\n");
  // Each of up to two uploads is held for 300 ms, which gives the second call time to arrive while
  // the first is still under way.
  fake_.Script({.method = "POST", .path = "/upload/drive/v3/files", .times = 2, .delayMs = 300});
  // Result has to hold something before the threads fill it; an error makes a call that never ran
  // count as failed.
  Result<Json> a = Error("not run"), b = Error("not run");
  std::thread first([&] { a = call("EncryptGoogleDoc", {"d"}); });
  std::thread second([&] { b = call("EncryptGoogleDoc", {"d"}); });
  // Both threads must be joined before a and b are read.
  first.join();
  second.join();
  EXPECT_EQ(encryptedNotes().size(), 1u);
  // Exactly one call may succeed. The casts turn each Result into a plain bool that can be
  // compared.
  EXPECT_NE(static_cast<bool>(a), static_cast<bool>(b));
  const Error& refused = a ? b.error() : a.error();
  // The refused call finds the Doc already trashed by the other one, so it stops before making a
  // second note.
  EXPECT_EQ(refused.Message(), "doc \"Plan\" is in the trash and was not encrypted again");
}

TEST_F(GoogleAppOps, DecryptingWhatIsNoNoteCreatesNothing) {
  openVault();
  Json state = fake_.State();
  // This replaces the whole file list, so the counts below start from exactly three files and no
  // document.
  state["files"] = {{{"id", "pdf"}, {"name", "Scan"}, {"mimeType", "application/pdf"}, {"content", "%PDF-1.4 x"}},
                    {{"id", "dir"}, {"name", "Work"}, {"mimeType", "application/vnd.google-apps.folder"}},
                    {{"id", "doc"}, {"name", "Plan"}, {"mimeType", kDocMime}}};
  ASSERT_TRUE(fake_.Seed(state));
  const std::string err = failure("DecryptGoogleDoc", {"pdf"});
  EXPECT_TRUE(err.starts_with("note content is corrupt or unreadable, not just locked")) << err;
  // Still the three seeded files, and no document below: the content is decrypted before any Doc
  // is created.
  EXPECT_EQ(fake_.State()["files"].size(), 3u);
  EXPECT_TRUE(fake_.State().value("documents", Json::array()).empty());
  EXPECT_NE(file("pdf").value("trashed", false), true);

  // A true here doesn't prove that a file is a note: the PDF and the folder give true as well, and
  // the Google Doc gives false.
  EXPECT_EQ(call("IsGoogleFileEncrypted", {"pdf"}).value(), Json(true));
  EXPECT_EQ(call("IsGoogleFileEncrypted", {"dir"}).value(), Json(true));
  EXPECT_EQ(call("IsGoogleFileEncrypted", {"doc"}).value(), Json(false));
  // An id that Drive doesn't know is an error, not a false.
  EXPECT_FALSE(call("IsGoogleFileEncrypted", {"missing"}));

  // Clearing the passphrase locks the vault for the rest of the test.
  files().ClearPassphrase();
  // The content has just the armor header and could not be decrypted with any key, so the message
  // below shows that the lock is noticed before the content is judged.
  ASSERT_TRUE(services_.drive->CreateOpaqueFile(Context::Background(), "Locked", "", "-----BEGIN PGP MESSAGE-----\nx"));
  auto locked = encryptedNotes();
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(failure("DecryptGoogleDoc", {locked[0]["id"]}),
            "vault is locked -- unlock with your passphrase to view this note");
}

// ---- migration ----

class Migration : public GoogleAppOps {
 protected:
  void write(const std::string& rel, const std::string& text) {
    // Creates the folders on the way, so "sub/Deep.md" needs no separate step.
    fs::create_directories((vault_ / rel).parent_path());
    std::ofstream(vault_ / rel, std::ios::binary) << text;
  }
  fs::path progressFile() const { return vault_ / zz::vault::kMetaDirName / "doc_migrations.json"; }
  // Until the first Doc was created; its content is held back by a delay.
  void waitForCreate() const {
    // Polls the request log with no time limit, so call it only while a run that will create a Doc
    // is going on another thread.
    while (googlehttp::testing::requestsTo(fake_.Requests(), "POST", "/v1/documents").empty()) {
      std::this_thread::sleep_for(5ms);
    }
  }
};

TEST_F(Migration, MigratesEachNoteOnceAndKeepsEncryptedNotesLocal) {
  openVault();
  // The names cover the title and suffix rules. The cut at the last dot leaves "Plan.final" here
  // and nothing for ".md", which ends up as "Untitled document". "Loud.MD" and "page.markdown"
  // don't end in ".md" exactly and are passed over.
  write("Plan.final.md", "---\ntags: [work]\n---\n# Plan\n");
  write(".md", "nameless\n");
  write("Loud.MD", "upper\n");
  write("page.markdown", "markdown\n");
  write("sub/Deep.md", "deep text\n");
  write("Secret.md", "-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n");
  // The sensitivity field in the front matter doesn't hold a note back: this one is migrated like
  // any plain note.
  write("Health.md", "---\nsensitivity: health\n---\nblood pressure 120/80\n");

  auto r = call("MigrateNotesToGoogleDocs", Json::array());
  ASSERT_TRUE(r) << r.error().Message();
  // Expected paths are built from the path the service reports, because the tree and the progress
  // map are keyed by it.
  const fs::path v = files().VaultPath();
  EXPECT_EQ((*r)["skippedEncrypted"], 1);
  EXPECT_EQ((*r)["failedToRead"], Json::array());
  std::vector<std::string> paths, titles;
  for (const auto& n : (*r)["migrated"]) {
    paths.push_back(n["localPath"]);
    titles.push_back(n["title"]);
    EXPECT_EQ(n["webViewLink"], "https://docs.google.com/document/d/" + n["driveFileId"].get<std::string>() + "/edit");
    EXPECT_TRUE(ParseRFC3339(n["migratedAt"].get<std::string>())) << n.dump();
  }
  // In the tree's order: folders first, then names in byte order.
  EXPECT_EQ(titles, (std::vector<std::string>{"Deep", "Untitled document", "Health", "Plan.final"}));
  // In byte order "." comes before "H" and "H" before "P", so ".md" leads the files of the top
  // folder and "Plan.final.md" is entry 3, used below.
  EXPECT_EQ(paths, (std::vector<std::string>{(v / "sub/Deep.md").string(), (v / ".md").string(),
                                             (v / "Health.md").string(), (v / "Plan.final.md").string()}));
  auto text = services_.drive->ExportFileAsPlainText(Context::Background(), (*r)["migrated"][3]["driveFileId"]);
  ASSERT_TRUE(text);
  // The note's text as it is; the Doc's body ends in its own line break.
  EXPECT_EQ(*text, "---\ntags: [work]\n---\n# Plan\n\n") << *text;
  const std::string sent = allRequestBodies();
  // One marker for each note that must stay local: the encrypted one, the one with the upper-case
  // suffix and the one ending in ".markdown".
  for (const char* never : {"BEGIN PGP", "upper", "markdown\\n"}) {
    EXPECT_EQ(sent.find(never), std::string::npos) << never;
  }

  const Json stored = Json::parse(readAll(progressFile()));
  EXPECT_EQ(stored.size(), 4u);
  // Parsing and printing again with an indent of 2 gives the same bytes, which pins down the
  // layout of the file.
  EXPECT_EQ(readAll(progressFile()), stored.dump(2));
  struct stat st {};
  ASSERT_EQ(::stat(progressFile().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto listed = call("GetMigratedNotes", Json::array());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);

  // A second run sends nothing; the encrypted note is counted again.
  const std::size_t before = requests();
  auto again = call("MigrateNotesToGoogleDocs", Json::array());
  ASSERT_TRUE(again) << again.error().Message();
  // With nothing new, "migrated" is null, not an empty list. Encrypted notes are not recorded in
  // the progress file, so they are met and counted in each run.
  EXPECT_EQ(*again, Json::parse(R"({"migrated":null,"skippedEncrypted":1,"failedToRead":[]})"));
  EXPECT_EQ(requests(), before);
}

TEST_F(Migration, AFailedCreateStopsTheRunAndKeepsWhatWasMigrated) {
  openVault();
  write("a.md", "a\n");
  write("b.md", "b\n");
  write("c.md", "c\n");
  write("d.md", "d\n");
  // The skip of 2 lets the Docs for a.md and b.md be created. The third create, for c.md, is
  // refused, and d.md is not tried.
  fake_.Script(
      {.method = "POST", .path = "/v1/documents", .status = 400, .body = R"({"error":{"code":400}})", .skip = 2});
  const std::string err = failure("MigrateNotesToGoogleDocs", Json::array());
  const std::string c = (files().VaultPath() / "c.md").string();
  EXPECT_TRUE(err.starts_with("migrated 2 note(s) before failing on \"" + c + "\": ")) << err;
  const Json stored = Json::parse(readAll(progressFile()));
  // Progress is saved after each note, so the two finished ones are on disk although the run
  // failed.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored.contains((files().VaultPath() / "a.md").string()));
  EXPECT_TRUE(stored.contains((files().VaultPath() / "b.md").string()));
  // The next run continues with the rest.
  auto rest = call("MigrateNotesToGoogleDocs", Json::array());
  // The scripted refusal was used up by the first run, so c.md and d.md now go through.
  ASSERT_TRUE(rest) << rest.error().Message();
  EXPECT_EQ((*rest)["migrated"].size(), 2u);
}

TEST_F(Migration, OneRunAtATimeBehindTheWriteGate) {
  googleWrite_ = false;
  // Only the path is set and no key is loaded: migrating plain notes doesn't need an unlocked
  // vault.
  files().SetVaultPath(vault_);
  write("a.md", "a\n");
  EXPECT_EQ(failure("MigrateNotesToGoogleDocs", Json::array()), kWriteOff);
  EXPECT_EQ(requests(), 0u);
  googleWrite_ = true;
  // This path matches the request that follows the create and fills the Doc, so the run is held
  // after its first create is in the log.
  fake_.Script({.method = "POST", .path = "/v1/documents/*", .delayMs = 600});
  Result<Json> first = Error("not run");
  std::thread t([&] { first = call("MigrateNotesToGoogleDocs", Json::array()); });
  waitForCreate();
  // The first run is known to be active here, since its create was seen and its next request is
  // being held.
  EXPECT_EQ(failure("MigrateNotesToGoogleDocs", Json::array()), "a migration is already in progress");
  t.join();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ((*first)["migrated"].size(), 1u);
}

TEST_F(Migration, ANoteEncryptedDuringTheRunIsNotUploaded) {
  openVault();
  write("a.md", "first note\n");
  write("b.md", "second secret\n");
  // The first create is held long enough for the encryption to finish even
  // on a loaded machine.
  fake_.Script({.method = "POST", .path = "/v1/documents/*", .delayMs = 2500});
  Result<Json> r = Error("not run");
  std::thread t([&] { r = call("MigrateNotesToGoogleDocs", Json::array()); });
  waitForCreate();
  // The run has already listed b.md, but it reads a note only when its turn comes, so it finds the
  // armored text and skips it.
  ASSERT_TRUE(files().EncryptFile(files().VaultPath() / "b.md"));
  t.join();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["migrated"].size(), 1u);
  EXPECT_EQ((*r)["skippedEncrypted"], 1);
  // The result alone would not show an upload, so the log is searched for the text as well.
  EXPECT_EQ(allRequestBodies().find("second secret"), std::string::npos);
}

TEST_F(Migration, ListingWithoutAVaultOrAFile) {
  auto none = call("GetMigratedNotes", Json::array());
  ASSERT_TRUE(none);
  // Listing with no vault open is an empty list, while migrating is an error.
  EXPECT_EQ(*none, Json::array());
  EXPECT_EQ(failure("MigrateNotesToGoogleDocs", Json::array()), "no vault is open");
  files().SetVaultPath(vault_);
  auto empty = call("GetMigratedNotes", Json::array());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::array());
  // Even the listing creates the metadata folder, because working out the path of the progress
  // file does so.
  EXPECT_TRUE(fs::is_directory(vault_ / zz::vault::kMetaDirName));
}

}  // namespace
}  // namespace zz::app
