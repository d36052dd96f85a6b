/*
 * Tests the Google Health connector against a fake Google server, with a scripted sign-in and a
 * temporary vault and settings folder. Fixture wires these together and holds two separate times:
 * a manual clock that triggers poller passes, and a plain value that the connector reads as the
 * current time. The tests drive the public operations and then check the notes, the state file,
 * the log and the requests the fake recorded. The windows requested for the steps series show
 * whether a sync read a week or a month.
 */
#include "internal/app/synchub/googlehealth/google_health_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <date/date.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/app/synchub/atomic_json.h"
#include "internal/automation/clock.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlehttp/test_support.h"
#include "platform/dialogs.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {

// Readable failures: the status as the UI receives it.
void PrintTo(const GoogleHealthStatus& s, std::ostream* os) { *os << DumpJson(Json(s)); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct NoEvents : platform::EventSink {
  void Emit(std::string, Json) override {}
};

// The sign-in port, scripted. HTTPClient may be held at a gate, so a test
// can keep a sync inside googleHealthMu.
struct FakeAuth final : GoogleHealthAuth {
  // Has to be set before HTTPClient is called, since that asks the fake for a token; the Fixture
  // constructor does so.
  fake_google::FakeGoogle* fake = nullptr;
  // Atomic because a test changes them while a sync thread or a poller pass may be reading them.
  std::atomic<bool> configured{true}, connected{false};
  // Shows that a poller pass ran even when it found nothing to do and left no other trace.
  std::atomic<int> connectedAsked{0};
  std::optional<Error> connectError;
  googleauth::Token token;
  bool tokenFails = false;
  int disconnects = 0;

  // Guards gated and waiting. The one condition variable serves both directions: the sync
  // announces that it has arrived, and the test announces that the gate is open.
  std::mutex mu;
  std::condition_variable cv;
  bool gated = false, waiting = false;

  bool Configured() override { return configured; }
  Result<> Connect(const Context&) override {
    if (connectError) return *connectError;
    connected = true;
    return {};
  }
  bool Connected() override {
    ++connectedAsked;
    return connected;
  }
  Result<> Disconnect() override {
    ++disconnects;
    connected = false;
    return {};
  }
  Result<std::shared_ptr<platform::HttpClient>> HTTPClient(const Context&) override {
    std::unique_lock lk(mu);
    // Announced before blocking, so a test that sees waiting == true knows the sync already owns
    // googleHealthMu. With the gate open, the wait below returns at once.
    waiting = true;
    cv.notify_all();
    cv.wait(lk, [&] { return !gated; });
    waiting = false;
    return googlehttp::testing::BearerProvider(fake->GrantToken()).HTTPClient(Context::Background());
  }
  Result<googleauth::Token> Token(const Context&) override {
    if (tokenFails) return Error("no token");
    return token;
  }
};

// Builds one daily roll-up point from a YYYY-MM-DD date: "2024-02-06" is cut at fixed offsets into
// year 2024, month 2 and day 6. The count goes in as a string.
Json steps(const std::string& date, const std::string& count) {
  return {{"civilStartTime",
           {{"date",
             {{"year", std::stoi(date.substr(0, 4))},
              {"month", std::stoi(date.substr(5, 2))},
              {"day", std::stoi(date.substr(8, 2))}}}}},
          {"steps", {{"countSum", count}}}};
}

// Polls for work done on another thread, up to 500 times with 10 ms between tries, so it gives up
// after about 5 seconds.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// No Google client, the fake server's endpoints.
struct FakeGoogleServices final : GoogleServices {
  explicit FakeGoogleServices(googlehttp::Endpoints e) : e(std::move(e)) {}
  std::shared_ptr<googleauth::Service> auth() const override { return nullptr; }
  std::shared_ptr<googletasks::Service> tasks() const override { return nullptr; }
  std::shared_ptr<googlecalendar::Service> calendar() const override { return nullptr; }
  std::shared_ptr<googledrive::Service> drive() const override { return nullptr; }
  std::shared_ptr<googledocs::Service> docs() const override { return nullptr; }
  std::shared_ptr<googlepeople::Service> people() const override { return nullptr; }
  std::shared_ptr<googlemeet::Service> meet() const override { return nullptr; }
  std::shared_ptr<googlesheets::Service> sheets() const override { return nullptr; }
  std::shared_ptr<googleslides::Service> slides() const override { return nullptr; }
  Result<> requireGoogleWrite() const override { return {}; }
  const googlehttp::Endpoints& endpoints() const override { return e; }
  void onAccountChange(std::function<void()>) override {}
  googlehttp::Endpoints e;
};

struct Fixture {
  // Declared first and so destroyed last: the log, the settings folder and the vault all live
  // below it.
  base::testing::TempDir tmp{"zz-google-health"};
  fake_google::FakeGoogle fake;
  testing::LogCapture log{tmp / "app.log"};
  std::shared_ptr<automation::ManualClock> clock =
      std::make_shared<automation::ManualClock>(SysTime(date::sys_days(date::year{2024} / 3 / 7)) + 12h);
  std::shared_ptr<Host> host;
  vault::FileService files{{}};
  vault::IntegrationsService integrations{nullptr, nullptr, tmp / "config"};
  std::shared_ptr<FakeAuth> auth = std::make_shared<FakeAuth>();
  // The time that syncs stamp on notes and state. It is separate from the poller clock, so
  // advancing that clock does not move the dates a sync asks for.
  SysTime now = SysTime(date::sys_days(date::year{2024} / 3 / 7)) + 12h;
  std::unique_ptr<FakeGoogleServices> google;
  std::shared_ptr<GoogleHealthConnector> health;

  Fixture() {
    // The connector computes its days in local time, so the zone is pinned to keep the expected
    // dates the same on every machine; tzset makes the change take effect for localtime_r.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_TRUE(fake.Start());
    auth->fake = &fake;
    AppPlatform p{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
                  std::make_shared<NoEvents>()};
    p.log = log.logger;
    AppTimings t;
    t.pollerClock = clock;
    t.pollerTimers = clock;
    host = std::make_shared<Host>(std::move(p), std::move(t));
    fs::create_directories(tmp / "vault");
    GoogleHealthConnector::Deps d;
    d.auth = auth;
    d.now = [this] { return now; };
    auto fast = googlehttp::Timing::Real();
    // Retry waits return immediately but still report a cancelled context, so failing requests do
    // not slow the tests and cancellation keeps working.
    fast.sleep = [](const Context& ctx, std::chrono::milliseconds) { return ctx.Check(); };
    d.timing = fast;
    google = std::make_unique<FakeGoogleServices>(*googlehttp::Endpoints::Loopback(fake.BaseURL()));
    health = std::make_shared<GoogleHealthConnector>(*host, files, integrations, *google, d);
  }
  void openVault() { files.SetVaultPath(tmp / "vault"); }
  fs::path note(const std::string& date) {
    return files.VaultPath() / "Health" / "Sources" / "google_health" / date.substr(0, 4) / (date + ".md");
  }
  std::string stateText() { return base::readWholeFile(tmp / "config" / "google-health.json").value_or("<none>"); }
  // The windows the steps series was read in, as "start..end" dates.
  std::vector<std::string> stepWindows() {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) {
      // Each window is requested once for every data type, so looking at steps alone gives one
      // entry per window.
      if (r["path"] != "/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp") continue;
      auto d = [&](const char* k) {
        const Json& x = r["body"]["range"][k]["date"];
        return fmt::format("{:02d}-{:02d}", x["month"].get<int>(), x["day"].get<int>());
      };
      out.push_back(d("start") + ".." + d("end"));
    }
    return out;
  }
};

TEST(GoogleHealthSync, RefusalsBeforeAnyRead) {
  Fixture f;
  f.auth->configured = false;
  EXPECT_EQ(f.health->SyncHubGoogleHealthStatus(), (GoogleHealthStatus{false, false, "", 0}));
  EXPECT_EQ(f.health->SyncHubGoogleHealthConnect().error().Message(), kGoogleHealthNotSetUp);

  f.auth->configured = true;
  f.auth->connectError = Error("google denied authorization: access_denied");
  EXPECT_EQ(f.health->SyncHubGoogleHealthConnect().error().Message(), "google denied authorization: access_denied");
  // The failed sign-in above left the port unconnected, so the sync is refused before the missing
  // vault matters.
  EXPECT_EQ(f.health->SyncHubGoogleHealthSync().error().Message(), kGoogleHealthNotConnected);

  f.auth->connected = true;
  EXPECT_EQ(f.health->SyncHubGoogleHealthSync().error().Message(), "no vault is open");

  // A sync held inside the lock does not keep a caller that is not
  // connected waiting.
  f.openVault();
  {
    // The gate is closed before the thread starts; otherwise the sync could run through HTTPClient
    // without stopping.
    std::lock_guard lk(f.auth->mu);
    f.auth->gated = true;
  }
  std::thread held([&] { (void)f.health->SyncHubGoogleHealthSync(); });
  {
    std::unique_lock lk(f.auth->mu);
    ASSERT_TRUE(f.auth->cv.wait_for(lk, 5s, [&] { return f.auth->waiting; }));
  }
  // The held sync has already passed its own connection check, so this affects only the next
  // caller. If that check came after the lock, the call below would hang, because the gate is
  // opened only after it returns.
  f.auth->connected = false;
  EXPECT_EQ(f.health->SyncHubGoogleHealthSync().error().Message(), kGoogleHealthNotConnected);
  {
    std::lock_guard lk(f.auth->mu);
    f.auth->gated = false;
  }
  f.auth->cv.notify_all();
  held.join();
  // It had no lastSync: a month, 3 windows of 7 types and the sleep list.
  EXPECT_EQ(f.fake.Requests().size(), 22u);
}

TEST(GoogleHealthSync, ConnectReadsAMonthThenSyncsAWeekAndRewritesOnlyChangedNotes) {
  Fixture f;
  f.openVault();
  ASSERT_TRUE(f.fake.Seed(
      {{"healthRollups",
        {{"steps", {steps("2024-02-06", "100"), steps("2024-03-01", "5000"), steps("2024-03-06", "8123")}}}}}));
  auto connected = f.health->SyncHubGoogleHealthConnect();
  ASSERT_TRUE(connected) << connected.error().Message();
  // Three points were seeded but the count is 2, because the one for 6 February lies before the
  // window.
  EXPECT_EQ(*connected, (GoogleHealthStatus{true, true, "2024-03-07T12:00:00Z", 2}));
  // 30 days are split into windows of 14, 14 and 2 days. The end date is exclusive, so 03-08 is
  // what includes today, 7 March.
  EXPECT_EQ(f.stepWindows(), (std::vector<std::string>{"02-07..02-21", "02-21..03-06", "03-06..03-08"}));
  const std::string first = base::readWholeFile(f.note("2024-03-06")).value_or("");
  EXPECT_NE(first.find("steps: 8123"), std::string::npos) << first;
  EXPECT_NE(first.find("updated_at: \"2024-03-07T12:00:00Z\""), std::string::npos) << first;
  EXPECT_TRUE(fs::exists(f.note("2024-03-01")));
  // 2024-02-06 is 30 days back: outside the month read.
  EXPECT_FALSE(fs::exists(f.note("2024-02-06")));
  EXPECT_EQ(f.stateText(), "{\n  \"lastSync\": \"2024-03-07T12:00:00Z\",\n  \"days\": 2\n}");

  // Nothing changed an hour later: no note is written, days 0, a new lastSync.
  f.fake.Reset();
  f.now += 1h;
  auto again = f.health->SyncHubGoogleHealthSync();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, (GoogleHealthStatus{true, true, "2024-03-07T13:00:00Z", 0}));
  // With a lastSync stored, the window shrinks to seven days, 1 to 7 March, which fits into one
  // request.
  EXPECT_EQ(f.stepWindows(), (std::vector<std::string>{"03-01..03-08"}));
  // The whole text is compared, the old updated_at stamp included, which proves the note was left
  // alone and not rewritten with equal data.
  EXPECT_EQ(base::readWholeFile(f.note("2024-03-06")).value_or(""), first);
  // The days key is gone because a count of 0 is left out of the file.
  EXPECT_EQ(f.stateText(), "{\n  \"lastSync\": \"2024-03-07T13:00:00Z\"\n}");

  // A changed step count rewrites that note alone, stamped anew.
  ASSERT_TRUE(
      f.fake.Seed({{"healthRollups", {{"steps", {steps("2024-03-01", "5000"), steps("2024-03-06", "9000")}}}}}));
  f.now += 1h;
  auto changed = f.health->SyncHubGoogleHealthSync();
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(changed->days, 1);
  const std::string second = base::readWholeFile(f.note("2024-03-06")).value_or("");
  EXPECT_NE(second.find("steps: 9000"), std::string::npos) << second;
  EXPECT_NE(second.find("updated_at: \"2024-03-07T14:00:00Z\""), std::string::npos) << second;
  // The unchanged note still carries the stamp of the first sync, two hours older than the
  // rewritten one.
  EXPECT_NE(base::readWholeFile(f.note("2024-03-01")).value_or("").find("updated_at: \"2024-03-07T12:00:00Z\""),
            std::string::npos);
}

TEST(GoogleHealthSync, AFailedFirstSyncLeavesTheStateEmpty) {
  Fixture f;
  f.openVault();
  // An earlier state is planted so that the empty file checked below can only come from the reset
  // in Connect.
  writeGoogleHealthState(f.integrations, *f.log.logger, {"2024-03-01T00:00:00Z", 3});
  fake_google::Rule r;
  r.path = "/v4/users/me/dataTypes/*";
  r.status = 404;
  r.body = "{}";
  r.times = 16;
  f.fake.Script(r);
  auto got = f.health->SyncHubGoogleHealthConnect();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "google health steps: google health: no data of this type (HTTP 404)");
  // The reset happened and the failed fetch recorded nothing, so the file holds an empty object
  // and not the planted values.
  EXPECT_EQ(f.stateText(), "{}");
  f.fake.Reset();
  // Connect returned an error, yet the sign-in remained, so a plain sync works without connecting
  // again.
  ASSERT_TRUE(f.health->SyncHubGoogleHealthSync());
  EXPECT_EQ(f.stepWindows().size(), 3u);  // 30 days again
}

TEST(GoogleHealthSync, DisconnectRevokesBestEffortAndForgetsTheState) {
  struct Case {
    const char* name;
    googleauth::Token token;
    bool tokenFails;
    int revokeStatus;  // 0: the fake's own answer
    std::string sent;  // the token revoked, "" for no request
    bool logged;
  };
  googleauth::Token both;
  both.AccessToken = "access-1";
  both.RefreshToken = "refresh-1";
  googleauth::Token accessOnly;
  accessOnly.AccessToken = "access-2";
  const std::vector<Case> cases = {
      {"refresh token preferred; 400 is done", both, false, 0, "refresh-1", false},
      {"the access token when there is no other", accessOnly, false, 0, "access-2", false},
      {"500 is logged", both, false, 500, "refresh-1", true},
      {"an empty token sends nothing", {}, false, 0, "", false},
      {"no token: nothing revoked", both, true, 0, "", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.auth->connected = true;
    f.auth->token = c.token;
    f.auth->tokenFails = c.tokenFails;
    // A filled state file lets each case show that disconnecting empties it.
    writeGoogleHealthState(f.integrations, *f.log.logger, {"2024-03-01T00:00:00Z", 3});
    if (c.revokeStatus) {
      fake_google::Rule r;
      r.path = "/revoke";
      r.status = c.revokeStatus;
      f.fake.Script(r);
    }
    EXPECT_TRUE(f.health->SyncHubGoogleHealthDisconnect()) << c.name;
    // The local sign-out happens exactly once in each case, including those where the revoke fails
    // or there is no token to send.
    EXPECT_EQ(f.auth->disconnects, 1) << c.name;
    EXPECT_EQ(f.stateText(), "{}") << c.name;
    auto reqs = f.fake.Requests();
    if (c.sent.empty()) {
      EXPECT_EQ(reqs.size(), 0u) << c.name;
    } else {
      ASSERT_EQ(reqs.size(), 1u) << c.name;
      EXPECT_EQ(reqs[0]["body"], "token=" + c.sent) << c.name;
    }
    // Compares presence in the log with the expected flag, so a case fails both when the message
    // is missing and when it appears unexpectedly.
    EXPECT_EQ(f.log.text().find("google health: revoke failed, deleting the local token anyway") != std::string::npos,
              c.logged)
        << c.name << "\n"
        << f.log.text();
  }
}

TEST(GoogleHealthState, BesideTheIntegrationsFilePrivateAndWrittenWhole) {
  Fixture f;
  const fs::path dir = f.tmp / "config";
  EXPECT_EQ(*googleHealthStatePath(f.integrations), dir / "google-health.json");
  writeGoogleHealthState(f.integrations, *f.log.logger, {"2024-03-07T12:00:00Z", 4});
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The folder did not exist before the write, so its mode comes from the connector: owner access
  // only, and 0600 for the file inside.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "google-health.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = readGoogleHealthState(f.integrations);
  EXPECT_EQ(read.lastSync, "2024-03-07T12:00:00Z");
  EXPECT_EQ(read.days, 4);

  f.auth->connected = true;
  EXPECT_EQ(f.health->SyncHubGoogleHealthStatus(), (GoogleHealthStatus{true, true, "2024-03-07T12:00:00Z", 4}));
  f.auth->connected = false;
  // The file still holds a sync time and a count here; the status leaves them out because the user
  // is not connected.
  EXPECT_EQ(f.health->SyncHubGoogleHealthStatus(), (GoogleHealthStatus{true, false, "", 0}));

  // Covers text that is not JSON, JSON that is not an object, and an object whose fields have the
  // wrong types.
  for (const char* bad : {"not json", "[1]", "{\"lastSync\": 5, \"days\": \"x\"}"}) {
    ASSERT_TRUE(base::atomicWriteFile(dir / "google-health.json", bad, 0600));
    auto s = readGoogleHealthState(f.integrations);
    EXPECT_EQ(s.lastSync, "") << bad;
    EXPECT_EQ(s.days, 0) << bad;
  }

  // A write that cannot land leaves no temporary file behind.
  fs::remove(dir / "google-health.json");
  // A non-empty folder at the target path makes the final rename fail, since a file cannot replace
  // a directory.
  fs::create_directories(dir / "google-health.json" / "in-the-way");
  EXPECT_FALSE(writeSyncHubAtomicJSON(dir / "google-health.json", Json::object()));
  writeGoogleHealthState(f.integrations, *f.log.logger, {"x", 1});
  EXPECT_NE(f.log.text().find("google health: state write"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(base::isAtomicTempName(e.path().filename().string()));
}

// The state file's rename is made durable by a flush of its folder, after
// the rename; a flush that fails is a failed write, logged.
std::vector<std::string> flushedStates;  // the state file as each flush found it
// Stands in for the folder flush as a plain function, which is why it records into a global. It
// notes what the state file holds at that moment, then fails with EIO.
int failingFolderSync(int fd) {
  flushedStates.push_back(base::readWholeFile(*base::descriptorPath(fd) / "google-health.json").value_or("none"));
  errno = EIO;
  return -1;
}

TEST(GoogleHealthState, TheFolderIsFlushedAfterTheRename) {
  Fixture f;
  const fs::path dir = f.tmp / "config";
  const base::FolderSyncFunc real = base::setFolderSyncForTest(&failingFolderSync);
  writeGoogleHealthState(f.integrations, *f.log.logger, {"2024-03-07T12:00:00Z", 4});
  // Put back before the checks, so that the failing flush does not stay active for later tests.
  base::setFolderSyncForTest(real);
  // The flush ran once and already found the new content. Had it come before the rename, the entry
  // would read "none".
  EXPECT_EQ(flushedStates, std::vector<std::string>{"{\n  \"lastSync\": \"2024-03-07T12:00:00Z\",\n  \"days\": 4\n}"});
  EXPECT_NE(f.log.text().find("google health: state write"), std::string::npos);
  EXPECT_NE(f.log.text().find("failed to flush the folder of " + (dir / "google-health.json").string()),
            std::string::npos)
      << f.log.text();
}

TEST(GoogleHealthNotes, OnlyTheStampDifferingIsTheSameRollup) {
  // The indented updated_at line survives because only a key at the very start of a line counts as
  // the stamp.
  EXPECT_EQ(withoutUpdatedAt("a\nupdated_at: 1\nb\n updated_at: 2\n"), "a\nb\n updated_at: 2\n");
  EXPECT_TRUE(sameRollup("x: 1\nupdated_at: 2024\n", "x: 1\nupdated_at: 2025\n"));
  // Here the stamps are equal and the value differs, so the comparison has to look past the stamp
  // to notice the change.
  EXPECT_FALSE(sameRollup("x: 1\nupdated_at: 2024\n", "x: 2\nupdated_at: 2024\n"));
}

TEST(GoogleHealthPoller, PassesNeedAConnectionAndAVaultAndLogTheirFailures) {
  Fixture f;
  ASSERT_TRUE(f.fake.Seed({{"healthRollups", {{"steps", {steps("2024-03-06", "8123")}}}}}));
  HostControl(*f.host).begin(Context::Background());
  f.health->start(Context::Background());
  EXPECT_EQ(f.host->pollersRunning(), 1);
  // The first pass is due 20 seconds after start; the clock gets there in two steps, 19 s and then
  // 1 s.
  f.clock->Advance(19s);
  f.clock->Advance(1s);
  // Not connected: the pass asks and does nothing.
  ASSERT_TRUE(eventually([&] { return f.auth->connectedAsked >= 1; }));
  f.auth->connected = true;
  // Brings the clock to exactly one hour after start, as 20 s have already passed: the hourly
  // passes count from the start, not from the first pass. This one finds a connection but no open
  // vault.
  f.clock->Advance(1h - 20s);
  ASSERT_TRUE(eventually([&] { return f.auth->connectedAsked >= 2; }));
  // Connected with a vault: the week is read.
  f.openVault();
  f.clock->Advance(1h);
  ASSERT_TRUE(eventually([&] { return fs::exists(f.note("2024-03-06")); }));
  // No sync has been recorded yet, but a background pass still asks for one week and not for a
  // month.
  EXPECT_EQ(f.stepWindows(), (std::vector<std::string>{"03-01..03-08"}));
  fake_google::Rule r;
  r.path = "/v4/users/me/dataTypes/steps/dataPoints:dailyRollUp";
  r.status = 400;
  // Makes the next pass fail on the steps request, which should show up in the log and nowhere
  // else.
  f.fake.Script(r);
  f.clock->Advance(1h);
  ASSERT_TRUE(
      eventually([&] { return f.log.text().find("google health: background read failed") != std::string::npos; }));
  EXPECT_NE(f.log.text().find("level=INFO"), std::string::npos) << f.log.text();
  // The pollers are cancelled and waited for before the fixture goes away, because a running pass
  // uses its files, settings and current time.
  HostControl(*f.host).cancelBackground();
  HostControl(*f.host).waitForPollers();
  EXPECT_EQ(f.host->pollersRunning(), 0);
}

}  // namespace
}  // namespace zz::app
