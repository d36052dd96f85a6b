// Keep from Drive and the note imports against the fake Google server,
// seeded with Takeout archives and signed in, on a temporary home folder
// and vault with the real file service (over a stand-in cipher); the
// poller runs on a manual clock.
#include "internal/app/folderbridges/note_imports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/automation/clock.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlehttp/test_support.h"
#include "internal/synchub/appaccess/appaccess.h"
#include "internal/vault/test_support.h"
#include "platform/url_opener.h"
#include "platform/zip.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using base::testing::ScopedEnv;
using namespace std::chrono_literals;

// Polls f up to 1000 times with a 10 ms sleep after each miss, so it gives up after about 10 s of
// real time. The manual clock does not shorten this wait; it only covers the poller's thread
// catching up.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Without a label the "labels" key is left out altogether, not written as an empty list.
std::string keepJSON(const std::string& title, const std::string& text, const std::string& label = "") {
  Json j{{"title", title}, {"textContent", text}};
  if (!label.empty()) j["labels"] = Json::array({{{"name", label}}});
  return DumpJson(j);
}

// A Takeout archive as Drive holds it.
Json takeout(const std::string& id, const std::string& name, const std::string& at,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<platform::zip::WriteEntry> list;
  for (const auto& [n, d] : entries) list.push_back({n, d});
  auto bytes = platform::zip::Write(list);
  // EXPECT and not ASSERT, since ASSERT needs a function returning void. If zipping failed, the
  // entry gets empty content and the test is already marked as failed.
  EXPECT_TRUE(bytes);
  return {{"id", id},
          {"name", name},
          {"mimeType", "application/zip"},
          {"modifiedTime", at},
          {"contentBase64", base::Base64Encode(bytes ? *bytes : "")}};
}

// The third entry lies outside the Keep folder, so an import from Drive writes two notes from this
// archive.
Json twoNotes(const std::string& id, const std::string& at) {
  return takeout(id, "takeout-" + id + ".zip", at,
                 {{"Takeout/Keep/Milk.json", keepJSON("Milk", "buy milk", "Shopping List")},
                  {"Takeout/Keep/Call.json", keepJSON("Call", "call home")},
                  {"Takeout/Other/x.json", "{}"}});
}

// The connector, counting the poller's passes as they end.
struct CountingImports final : NoteImportsConnector {
  using NoteImportsConnector::NoteImportsConnector;
  // The count goes up only after the real pass has returned, so a test that sees passes == n can
  // check the state file and the requests of pass n. The result is handed on unchanged.
  Result<> keepDrivePass(const Context& ctx) override {
    auto r = NoteImportsConnector::keepDrivePass(ctx);
    ++passes;
    return r;
  }
  // Atomic because the poller's thread raises it while the test thread polls it.
  std::atomic<int> passes{0};
};

// Members are built in the order they are declared, and later ones use earlier ones: the paths
// come from tmp_, the environment from home_, the connectors from host_ and files_. Moving a
// member up past one it uses would read an object not yet built. The poller's connector, imports_,
// is made last, in the constructor body, and SetUp then opens the vault and turns notesBridges on.
class KeepDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_);
    files_.SetVaultPath(vault_);
    setSwitch(true);
  }
  void setSwitch(bool on) {
    // The lock is held from the load to the write, so no other change of the integrations file can
    // slip in between and be overwritten.
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(c) << c.error().Message();
    c->notesBridges.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), *c));
  }
  bool switchOn() { return integrations_.integrationEnabled("notesBridges"); }
  void seed(Json files) { ASSERT_TRUE(fake_.Seed({{"files", std::move(files)}})); }
  // Two fields stay empty: now, which means the system clock, and notes, which means no Apple
  // Notes. The pointers are plain ones into the fixture, so a connector built from this must not
  // be used after it.
  NoteImportsDeps deps() {
    NoteImportsDeps d;
    d.host = host_.get();
    d.bridges = bridges_.get();
    d.integrations = &integrations_;
    d.googleConnected = [this] { return connected_.load(); };
    // Reads drive_ at the time of the call, so a test can replace drive_ and the connector already
    // built uses the new client from its next look.
    d.drive = [this] { return keepDriveSourceOf(drive_); };
    return d;
  }
  KeepDriveState state() { return imports_->stateFile().readKeepDriveState(); }
  Result<> check() { return imports_->checkKeepDrive(Context::Background()); }
  // A missing folder sets ec and gives an empty list, not an exception, so "nothing imported" and
  // "folder never made" both count as 0. Sorted, as directory order is unspecified.
  std::vector<std::string> keepNotes() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(vault_ / "Google Keep", ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t listings() { return googlehttp::testing::requestsTo(fake_.Requests(), "GET", "/drive/v3/files").size(); }
  // Empty both when the staging folder does not exist and when it holds nothing.
  std::vector<std::string> staged() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(home_ / ".config" / "zariva-zedizedu" / "keep-staging", ec), end;
         !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }

  base::testing::TempDir tmp_{"zz-keepdrive"};
  fs::path home_ = tmp_ / "home";
  fs::path vault_ = tmp_ / "vault";
  // These three point the home, config and cache folders into the temporary directory. They must
  // be set before the connectors are built, so that keep-drive.json and keep-staging land there
  // and not in the real home folder.
  ScopedEnv envHome_{"HOME", home_.string()};
  ScopedEnv envConfig_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  ScopedEnv envCache_{"XDG_CACHE_HOME", (home_ / ".cache").string()};
  vault::vaulttest::FakeCrypto crypto_;
  vault::FileService files_{{&crypto_, nullptr, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, home_ / ".config" / "zariva-zedizedu"};
  testing::LogCapture log_{tmp_ / "app.log"};
  // Starts at 20000 days after the Unix epoch, which is 2024-10-04 00:00 UTC. It moves only when a
  // test calls Advance.
  std::shared_ptr<automation::ManualClock> clock_ =
      std::make_shared<automation::ManualClock>(SysTime(std::chrono::hours(24 * 20000)));
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<Host> host_ = [this] {
    AppPlatform p{dialogs_, std::make_shared<platform::RecordingUrlOpener>(),
                  std::make_shared<testing::RecordingEvents>()};
    p.log = log_.logger;
    AppTimings t;
    // The clock and the timers are the same object, so one Advance both moves the time and fires
    // what has come due.
    t.pollerClock = clock_;
    t.pollerTimers = clock_;
    return std::make_shared<Host>(std::move(p), std::move(t));
  }();
  std::shared_ptr<FolderBridgesConnector> bridges_ = [this] {
    FolderBridgesDeps d;
    d.host = host_.get();
    d.files = &files_;
    d.integrations = &integrations_;
    d.hubLock = std::make_shared<std::mutex>();
    // The hook runs before a note is written and its error makes that write fail. It reads
    // failNote_, which is declared further down; that works because the hook is only stored here
    // and called later, during an import.
    d.beforeImportWrite = [this](const fs::path& target) -> Result<> {
      // The empty check is needed because every name starts with an empty prefix; without it all
      // writes would fail.
      if (!failNote_.empty() && target.filename().string().starts_with(failNote_)) {
        return Error(std::string("disk full"));
      }
      return {};
    };
    return std::make_shared<FolderBridgesConnector>(d);
  }();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<googledrive::Service> drive_;
  // Atomic because the poller may ask for it while the test changes it.
  std::atomic<bool> connected_{true};
  std::string failNote_;  // a note whose file name begins so fails to write
  std::shared_ptr<CountingImports> imports_;

 public:
  // The fake server has to be running before its base URL is used. deps() copies host_.get() and
  // bridges_.get(), so imports_ comes after both. EXPECT is used since a constructor cannot hold
  // an ASSERT.
  KeepDrive() {
    EXPECT_TRUE(fake_.Start());
    auto e = googlehttp::Endpoints::Loopback(fake_.BaseURL());
    drive_ = std::make_shared<googledrive::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()), e->Drive, e->DriveUpload);
    imports_ = std::make_shared<CountingImports>(deps());
  }
};

TEST_F(KeepDrive, SwitchingOnNeedsGoogleThenTurnsTheSwitchOnAndChecksAtOnce) {
  setSwitch(false);
  seed({twoNotes("a", "2026-01-02T00:00:00Z")});
  // With no sign-in the request is refused as a whole: no state file is made and notesBridges
  // stays off.
  connected_ = false;
  auto refused = imports_->SyncHubKeepDriveSetEnabled(Context::Background(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "connect your Google account first, so the app can look in Drive");
  EXPECT_FALSE(fs::exists(home_ / ".config" / "zariva-zedizedu" / "keep-drive.json"));
  EXPECT_FALSE(switchOn());
  // Compared as text, which fixes the key order too, and shows that unset fields come out as empty
  // strings or 0 and are not left out.
  EXPECT_EQ(DumpJson(Json(imports_->SyncHubKeepDriveStatus())),
            R"({"enabled":false,"googleConnected":false,"lastCheck":"","lastImport":"","lastArchive":"","lastNotes":0,"lastError":""})");

  connected_ = true;
  auto on = imports_->SyncHubKeepDriveSetEnabled(Context::Background(), true);
  ASSERT_TRUE(on) << on.error().Message();
  // notesBridges was off at the start of the test, so switching on Keep from Drive turned it on as
  // well.
  EXPECT_TRUE(switchOn());
  EXPECT_TRUE(on->enabled);
  EXPECT_TRUE(on->googleConnected);
  // No poller runs in this test, so these values come from a check made inside the call, finished
  // before it returned.
  EXPECT_EQ(on->lastNotes, 2);
  EXPECT_EQ(on->lastArchive, "takeout-a.zip");
  EXPECT_EQ(on->lastError, "");
  EXPECT_EQ(on->lastImport, on->lastCheck);
  EXPECT_EQ(keepNotes().size(), 2u);
  EXPECT_TRUE(staged().empty());
  EXPECT_EQ(fs::status(home_ / ".config" / "zariva-zedizedu" / "keep-staging").permissions() & fs::perms::all,
            fs::perms(0700));

  // Switching off keeps the history. The seen list still holds "a", so switching on again would
  // not take that archive for a new one.
  auto off = imports_->SyncHubKeepDriveSetEnabled(Context::Background(), false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->lastArchive, "takeout-a.zip");
  EXPECT_EQ(state().seen, (std::vector<std::string>{"a"}));
}

TEST_F(KeepDrive, ChecksTakeTheNewestUnseenArchiveOnce) {
  struct Case {
    std::string name;
    Json files;
    std::vector<fake_google::Rule> rules;
    std::vector<std::string> seenBefore;
    std::string wantError;                 // of the check; empty: success
    std::string wantLastError;             // the status text
    // Left empty in a case with an error, it means the seen list must stay as it was before the
    // check.
    std::vector<std::string> wantSeen;
    int wantNotes;                         // notes in "Google Keep" afterwards
  };
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("old" + std::to_string(i));
  // The three new ids push out the three oldest: old3 to old99 are 97 entries, and c, b and a
  // bring the list back to 100. New ids go to the end, newest archive first.
  std::vector<std::string> lastHundred(hundred.begin() + 3, hundred.end());
  for (const char* id : {"c", "b", "a"}) lastHundred.push_back(id);
  // Archive a is the oldest and holds two notes, the others one each, so a count of 1 shows that a
  // was not imported.
  const Json three = Json::array({twoNotes("a", "2026-01-01T00:00:00Z"),
                                  takeout("b", "takeout-b.zip", "2026-01-02T00:00:00Z", {{"Keep/B.json", keepJSON("B", "b")}}),
                                  takeout("c", "takeout-c.zip", "2026-01-03T00:00:00Z", {{"Keep/C.json", keepJSON("C", "c")}})});
  // The cases split on whether a later check could do better. A failed listing or download leaves
  // the seen list alone, so the archive is tried again. A damaged or oversized archive is added to
  // it, as the same file would fail the same way every six hours. The large one declares
  // 1073741825 bytes, one more than kKeepDriveDownloadCap.
  const std::vector<Case> cases = {
      {"three unseen: the newest is imported, all three seen", three, {}, {}, "", "", {"c", "b", "a"}, 1},
      {"a full seen list keeps its last 100", three, {}, hundred, "", "", lastHundred, 1},
      {"nothing new", three, {}, {"a", "b", "c"}, "", "", {"a", "b", "c"}, 0},
      {"a failed download is retried", three,
       {{.method = "GET", .path = "/drive/v3/files/c", .status = 404, .body = "{}"}}, {},
       "could not download the Takeout archive from Drive: ",
       "Could not download the newest Takeout copy from Drive. It tries again on the next check.", {}, 0},
      {"the listing fails", three, {{.method = "GET", .path = "/drive/v3/files", .status = 400, .body = "{}"}}, {},
       "could not look in Drive for a Takeout archive: ",
       "Could not look in your Drive for a Takeout copy. It tries again on the next check.", {}, 0},
      {"the sign-in is rejected", three, {{.method = "GET", .path = "/drive/v3/files", .status = 401, .body = "{}"}},
       {}, "could not look in Drive for a Takeout archive: ",
       "Your Google sign-in has expired. Sign in again and it tries on the next check.", {}, 0},
      {"a damaged archive is the reader's error and is not retried",
       Json::array({takeout("d", "takeout-d.zip", "2026-01-04T00:00:00Z", {{"../Keep/x.json", "{}"}})}), {}, {},
       R"(unsafe path in Google Keep archive: "../Keep/x.json")",
       R"(unsafe path in Google Keep archive: "../Keep/x.json")", {"d"}, 0},
      {"over 1 GiB is not retried",
       Json::array({{{"id", "big"}, {"name", "takeout-big.zip"}, {"mimeType", "application/zip"},
                     {"contentLength", (1LL << 30) + 1}}}),
       {}, {}, "the Takeout archive is too large",
       "The newest Takeout copy is over 1 GB. In Google Takeout, export only Keep.", {"big"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Reset();
    connected_ = true;
    seed(c.files);
    for (const auto& r : c.rules) fake_.Script(r);
    // Both the notes and the import record have to go. With the record kept, a note written by an
    // earlier case would count as done and not be written again, and the count would be 0 where 1
    // is expected.
    fs::remove_all(vault_ / "Google Keep");
    fs::remove_all(vault_ / ".zedizedu");  // the import record
    // Replaces the whole state: the fields not named here return to their defaults, so no
    // lastError or lastArchive carries over from the case before.
    imports_->stateFile().writeKeepDriveState({.enabled = true, .seen = c.seenBefore});
    // The fake forgot its grant with the reset.
    drive_ = std::make_shared<googledrive::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
        googlehttp::Endpoints::Loopback(fake_.BaseURL())->Drive, "");
    auto got = check();
    if (c.wantError.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, because the rest of the message comes from the Drive client.
      EXPECT_TRUE(got.error().Message().starts_with(c.wantError)) << got.error().Message();
    }
    const KeepDriveState s = state();
    EXPECT_EQ(s.lastError, c.wantLastError);
    EXPECT_EQ(s.seen, c.wantSeen.empty() && !c.wantError.empty() ? c.seenBefore : c.wantSeen);
    // A check that fails still records when it ran.
    EXPECT_FALSE(s.lastCheck.empty());
    EXPECT_EQ(static_cast<int>(keepNotes().size()), c.wantNotes);
    EXPECT_TRUE(staged().empty());
    // Picks the failures that leave the archive unseen: the 404, 400 and 401 cases. The reset
    // drops the scripted failure, so the second check must import c and clear the error text.
    if (!c.wantLastError.empty() && c.wantSeen.empty()) {
      // Retried at the next check.
      fake_.Reset();
      seed(c.files);
      drive_ = std::make_shared<googledrive::Service>(
          std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
          googlehttp::Endpoints::Loopback(fake_.BaseURL())->Drive, "");
      ASSERT_TRUE(check());
      EXPECT_EQ(state().lastArchive, "takeout-c.zip");
      EXPECT_EQ(state().lastError, "");
      EXPECT_EQ(keepNotes().size(), 1u);
    }
  }
}

TEST_F(KeepDrive, NoVaultOrAFailedWriteLeavesTheArchiveForTheNextCheck) {
  seed({twoNotes("a", "2026-01-02T00:00:00Z")});
  imports_->stateFile().writeKeepDriveState({.enabled = true});
  // An empty path closes the vault. The check then fails but still puts its reason in the status,
  // and the archive stays unseen.
  files_.SetVaultPath("");
  auto none = check();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no vault is open");
  EXPECT_TRUE(state().seen.empty());
  EXPECT_EQ(state().lastError, "no vault is open");

  files_.SetVaultPath(vault_);
  // The hook compares file names, which are lower case: the note "Milk" is written as milk.md.
  failNote_ = "milk";
  auto failed = check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full");
  EXPECT_TRUE(state().seen.empty());
  EXPECT_EQ(keepNotes().size(), 1u);  // the note before it stays written

  failNote_.clear();
  ASSERT_TRUE(check());
  // The archive counts as seen only now that all of its notes are in place.
  EXPECT_EQ(state().seen, (std::vector<std::string>{"a"}));
  EXPECT_EQ(state().lastNotes, 1);  // the other one was written before
  EXPECT_EQ(keepNotes().size(), 2u);

  // The same archive again writes nothing; lastNotes 0 is left out of the file.
  imports_->stateFile().writeKeepDriveState({.enabled = true});
  // The seen list was just emptied, so the archive is read again in full. The import record
  // recognises both notes, and lastNotes becomes 0.
  ASSERT_TRUE(check());
  EXPECT_EQ(state().lastNotes, 0);
  EXPECT_EQ(base::readWholeFile(home_ / ".config" / "zariva-zedizedu" / "keep-drive.json")->find("lastNotes"),
            std::string::npos);
}

TEST_F(KeepDrive, PollerPassesAt20sThenEverySixHoursAndOnlyWhenItCan) {
  seed({twoNotes("a", "2026-01-02T00:00:00Z")});
  HostControl(*host_).begin(Context::Background());
  imports_->start(Context::Background());
  EXPECT_EQ(host_->pollersRunning(), 1);
  clock_->Advance(19s);
  // That nothing happens cannot be waited for, so this gives a pass that came too early 50 ms of
  // real time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(imports_->passes.load(), 0);
  // +20 s, off: nothing.
  clock_->Advance(1s);
  // notesBridges is on here, yet the pass does nothing, because the state file does not have Keep
  // from Drive enabled.
  ASSERT_TRUE(eventually([&] { return imports_->passes == 1; }));
  // +6 h, on without a vault; +12 h, without Google: nothing.
  imports_->stateFile().writeKeepDriveState({.enabled = true});
  // Changed only after the pass before was seen to end, so the poller is idle while the vault path
  // is switched.
  files_.SetVaultPath("");
  // The clock stands at 20 s, and 6 h - 21 s more makes 5:59:59. The next second brings the second
  // pass, so the six hours count from start-up and not from the first pass at 20 s.
  clock_->Advance(6h - 21s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(imports_->passes.load(), 1);
  clock_->Advance(1s);
  ASSERT_TRUE(eventually([&] { return imports_->passes == 2; }));
  files_.SetVaultPath(vault_);
  connected_ = false;
  clock_->Advance(6h);
  ASSERT_TRUE(eventually([&] { return imports_->passes == 3; }));
  // Three passes have ended without one request to list Drive, and the log has no line about them:
  // a pass that cannot run is skipped silently and is not a failure.
  EXPECT_EQ(listings(), 0u);
  EXPECT_EQ(log_.text().find("keep drive"), std::string::npos) << log_.text();
  // +18 h: a check.
  connected_ = true;
  clock_->Advance(6h);
  ASSERT_TRUE(eventually([&] { return imports_->passes == 4; }));
  // The pass also downloaded the archive, but that request went to /drive/v3/files/a and is not
  // counted as a listing.
  EXPECT_EQ(listings(), 1u);
  EXPECT_EQ(state().lastNotes, 2);
  fake_.Script({.method = "GET", .path = "/drive/v3/files", .status = 400, .body = "{}"});
  clock_->Advance(6h);
  ASSERT_TRUE(eventually([&] { return imports_->passes == 5; }));
  EXPECT_NE(log_.text().find("keep drive: background check failed"), std::string::npos) << log_.text();
  // Cancelling only asks the poller to stop. Waiting for it matters, since its thread uses fixture
  // members that are destroyed when the test ends.
  HostControl(*host_).cancelBackground();
  HostControl(*host_).waitForPollers();
  EXPECT_EQ(host_->pollersRunning(), 0);
}

TEST_F(KeepDrive, ShutDownDuringADownloadEndsItAndRemovesTheStagingFile) {
  seed({{{"id", "s"}, {"name", "takeout-s.zip"}, {"mimeType", "application/zip"}}});
  // The server stalls for 60 s on a body of 1 MiB, so the download is certain to be under way when
  // the test cancels.
  fake_.Script({.method = "GET", .path = "/drive/v3/files/s", .bodyBytes = 1 << 20, .stallMs = 60000});
  imports_->stateFile().writeKeepDriveState({.enabled = true});
  HostControl(*host_).begin(Context::Background());
  imports_->start(Context::Background());
  clock_->Advance(20s);
  // The staging file shows that the download has begun; cancelling earlier would not test an
  // interrupted one.
  ASSERT_TRUE(eventually([&] { return staged().size() == 1; }));
  EXPECT_TRUE(staged()[0].starts_with("keep-takeout-") && staged()[0].ends_with(".zip")) << staged()[0];
  const auto t0 = std::chrono::steady_clock::now();
  HostControl(*host_).cancelBackground();
  HostControl(*host_).waitForPollers();
  EXPECT_EQ(host_->pollersRunning(), 0);
  // Far below the 60 s stall, so a shutdown that waited for the server would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(staged().empty());
  // An interrupted archive is not marked as seen, which leaves it for a later check.
  EXPECT_TRUE(state().seen.empty());
}

// Notes.app as its scripts answer: the folders, or an error.
struct ScriptedNotes final : macnotes::ScriptRunner {
  // Gives the same answer whatever script is run, until a test sets fail.
  Result<std::string> RunScript(const Context&, const std::string&, const std::vector<std::string>&) override {
    if (fail) return *fail;
    // The byte 1E separates the folder names. A hex escape takes in all hex digits that follow it,
    // so a name starting with 0-9 or A-F right after it would need a split string literal.
    return std::string("Notes\x1eRecipes");
  }
  std::optional<Error> fail;
};

TEST_F(KeepDrive, AppleNotesListingRemembersWhatNotesAnswered) {
  const fs::path access = home_ / ".config" / "zariva-zedizedu" / "app-access.json";
  auto none = NoteImportsConnector(deps()).SyncHubListAppleNotesFolders(Context::Background());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "apple notes service is unavailable");
  auto runner = std::make_shared<ScriptedNotes>();
  NoteImportsDeps d = deps();
  d.notes = std::make_shared<macnotes::Service>(runner);
  auto imports = std::make_shared<NoteImportsConnector>(d);
  struct Case {
    std::optional<Error> fail;
    std::string want;  // the remembered outcome; empty: no file
  };
  const std::vector<Case> cases = {
      {Error(macnotes::ErrUnsupportedPlatform), ""},
      {Error(std::string("osascript failed: timeout")), ""},
      {std::nullopt, "granted"},
      {Error(macnotes::ErrNotesAccessDenied), "denied"},
      {Error(std::string("osascript failed: timeout")), "denied"},
  };
  // The cases share one app-access.json and depend on their order. The first two errors say
  // nothing about permission and create no file. Success then records "granted", a refusal
  // replaces it with "denied", and the last timeout must leave "denied" standing.
  for (const auto& c : cases) {
    runner->fail = c.fail;
    auto got = imports->SyncHubListAppleNotesFolders(Context::Background());
    EXPECT_EQ(static_cast<bool>(got), !c.fail);
    if (got) {
      EXPECT_EQ(*got, (std::vector<std::string>{"Notes", "Recipes"}));
    }
    EXPECT_EQ(fs::exists(access), !c.want.empty());
    EXPECT_EQ(synchub::appaccess::loadAppAccess(access.parent_path()).notes, c.want);
  }
  // The runner would still answer with the timeout of the last case, so getting this message shows
  // the switch is checked before Notes is asked.
  setSwitch(false);
  EXPECT_EQ(imports->SyncHubListAppleNotesFolders(Context::Background()).error().Message(),
            "this integration is turned off (Settings → Integrations)");
}

TEST_F(KeepDrive, APickedArchiveThenTheSameFromDriveWritesNothingTheSecondTime) {
  const Json archive = twoNotes("a", "2026-01-02T00:00:00Z");
  seed({archive});
  const fs::path zip = tmp_ / "takeout.zip";
  ASSERT_TRUE(base::atomicWriteFile(zip, *base::Base64Decode(archive["contentBase64"].get<std::string>()), 0600));
  // Refused before the dialog; then not ready; then cancelled.
  EXPECT_EQ(imports_->SyncHubImportKeepTakeoutZip(Context::Background(), {"", "../x"}).error().Message(),
            "path is outside the vault");
  // The destination is fine this time, but the host has not been marked ready, so the call fails
  // without showing a picker.
  EXPECT_FALSE(imports_->SyncHubImportKeepTakeoutZip(Context::Background(), {"", "Keep"}));
  HostControl(*host_).markReady();
  // An empty path is what a cancelled picker returns. It counts as 0 notes imported, not as an
  // error, and the destination folder is not created.
  dialogs_->Queue({""});
  EXPECT_EQ(*imports_->SyncHubImportKeepTakeoutZip(Context::Background(), {"", "Keep"}), 0);
  EXPECT_FALSE(fs::exists(vault_ / "Keep"));
  dialogs_->Queue({zip.string()});
  auto picked = imports_->SyncHubImportKeepTakeoutZip(Context::Background(), {"", "Keep"});
  ASSERT_TRUE(picked) << picked.error().Message();
  EXPECT_EQ(*picked, 3);  // a picked archive's every JSON entry, Takeout/Other/x.json too
  // Four calls but two dialogs: the refused path and the host that was not ready never reached the
  // picker.
  ASSERT_EQ(dialogs_->Shown().size(), 2u);
  EXPECT_EQ(dialogs_->Shown()[1].title, kKeepZipPickerTitle);
  const std::string milk = *base::readWholeFile(vault_ / "Keep" / "milk.md");
  // The Keep label "Shopping List" turns into the tag shopping-list.
  EXPECT_NE(milk.find("shopping-list"), std::string::npos) << milk;
  EXPECT_NE(milk.find("buy milk"), std::string::npos) << milk;

  ASSERT_TRUE(imports_->SyncHubKeepDriveSetEnabled(Context::Background(), true));
  // Drive's archive is unseen and is read, but its notes are already recorded from the picked
  // file. This holds although the destinations differ, "Keep" then and "Google Keep" now, so the
  // second folder is not even made.
  EXPECT_EQ(state().lastNotes, 0);
  EXPECT_EQ(state().lastArchive, "takeout-a.zip");
  EXPECT_FALSE(fs::exists(vault_ / "Google Keep"));
}

TEST(KeepDriveText, StatusTextsAndTheirCap) {
  // The reader's error is recognised through the added "import" context and gets its own text; an
  // error without one is shown as it is.
  EXPECT_EQ(keepDriveErrorText(Error(synchub::keeptakeout::ErrTotalTooLarge).Wrap("import")),
            "The newest Takeout copy is too large to read. In Google Takeout, export only Keep.");
  EXPECT_EQ(keepDriveErrorText(Error(std::string("plain"))), "plain");
  // 299 ASCII bytes, then a two-byte letter that byte 300 would split.
  const std::string long400 = std::string(299, 'x') + "é" + std::string(99, 'y');
  // The input is 299 + 2 + 99 = 400 bytes. A cut at 300 would leave half of the two-byte letter,
  // so the text is cut back to 299 bytes before the dots are added.
  EXPECT_EQ(keepDriveErrorText(Error(long400)), std::string(299, 'x') + "...");
  // Exactly 300 bytes still fit and are left whole.
  EXPECT_EQ(keepDriveErrorText(Error(std::string(300, 'z'))), std::string(300, 'z'));
}

}  // namespace
}  // namespace zz::app
