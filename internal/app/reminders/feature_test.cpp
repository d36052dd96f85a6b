// Durable reminders on the scheduler's virtual clock, delivered to the fake
// Google server: the stored forms, the grace delay, refusals, a failed
// delivery and its retry at the next load, damaged files and failed saves,
// vault switches and cancellations.
#include "internal/app/reminders/feature.h"
#include "internal/app/host/host_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/app/host/test_support.h"
#include "internal/automation/clock.h"
#include "internal/automation/scheduler.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

// Adapts the automation scheduler to the JobScheduler interface that the host's timings must
// return, so the fixture's tests run real job timers and a real worker while the clock stays
// manual.
class RealScheduler final : public JobScheduler {
 public:
  explicit RealScheduler(std::unique_ptr<automation::Scheduler> s) : s_(std::move(s)) {}
  void Register(automation::Job job) override { s_->Register(std::move(job)); }
  void Unregister(std::string_view name) override { s_->Unregister(name); }
  bool Stop() override { return s_->Stop(); }

 private:
  std::unique_ptr<automation::Scheduler> s_;
};

// Reads the bytes unchanged, so tests can compare exact file contents. A file that cannot be
// opened reads as an empty string, not as an error.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders and replaces an existing file. The temporary stream closes at the end
// of the statement, so the text can be read as soon as this returns.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Member order matters here. The host's initialiser calls timings(), which copies clock, and it
// also takes events, so both are declared above it; the feature holds a reference to the host and
// therefore comes last and is destroyed first.
struct Reminders : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(google.Start());
    // Seeds exactly one empty list, the one delivered() reads at index 0.
    ASSERT_TRUE(google.Seed({{"taskLists", {{{"id", "inbox"}, {"title", "My Tasks"}, {"tasks", Json::array()}}}}}));
    auto endpoints = *googlehttp::Endpoints::Loopback(google.BaseURL());
    tasks = std::make_shared<googletasks::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(google.GrantToken()), endpoints.Tasks);
    fs::create_directories(vaultA);
    fs::create_directories(vaultB);
    HostControl(host).markReady();
  }
  // Stops the scheduler while the feature, the clock and the fake server still exist, because a
  // job that is still running uses them.
  void TearDown() override { HostControl(host).stopScheduler(); }

  AppTimings timings() {
    AppTimings t;
    // The factory holds its own reference to the clock. The error callback is attached before the
    // scheduler is handed over, so no job can fail unreported; the tests see such failures as
    // "scheduler-error" events.
    t.scheduler = [c = clock](JobErrorCallback onError) -> std::shared_ptr<JobScheduler> {
      // The same manual clock is passed for both clock arguments, so timers move only when a test
      // calls Advance.
      auto s = automation::NewScheduler(1, 8, {c, c, nullptr});
      s->OnJobError(onError);
      return std::make_shared<RealScheduler>(std::move(s));
    };
    return t;
  }
  // The scheduler has to exist before Start, which arms whatever store is open at that moment. A
  // test may open its vault before or after this call.
  void startScheduler() {
    HostControl(host).startScheduler();
    feature.Start(Context::Background());
  }
  // The tasks in the fake's first list.
  Json delivered() const { return google.State()["taskLists"][0]["tasks"]; }
  // Waits for the scheduler's worker to bring the fake to n tasks.
  Json waitDelivered(std::size_t n) {
    // Polls in real time, since the worker runs on its own thread even though the clock is
    // virtual: 300 rounds of 10 ms, about 3 seconds. On a timeout it returns what has arrived, so
    // callers must check the size themselves.
    for (int i = 0; i < 300 && delivered().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return delivered();
  }
  std::size_t waitErrors(std::size_t n) {
    for (int i = 0; i < 300 && events->count("scheduler-error") < n; ++i) std::this_thread::sleep_for(10ms);
    return events->count("scheduler-error");
  }
  // Lets the worker finish what a timer queued, then checks nothing came.
  void settle() { std::this_thread::sleep_for(50ms); }

  base::testing::TempDir dir;
  fs::path vaultA = dir.path() / "a";
  fs::path vaultB = dir.path() / "b";
  fake_google::FakeGoogle google;
  std::shared_ptr<googletasks::Service> tasks;
  // Read again each time the feature asks for the client, so a test can take Google Tasks away and
  // bring it back halfway through.
  bool tasksAvailable = true;
  // All fire times below are to be read against this start, 08:00:00 UTC on 13 November 2026.
  std::shared_ptr<automation::ManualClock> clock =
      std::make_shared<automation::ManualClock>(*ParseRFC3339("2026-11-13T08:00:00Z"));
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  Host host{AppPlatform{nullptr, nullptr, events, {}, {}, nullptr}, timings()};
  RemindersFeature feature{host,
                           {[this] { return tasksAvailable ? tasks : nullptr; }, [this] { return clock->Now(); }}};
};

TEST(ReminderFields, NotesAndDueFollowTheFireTimesOwnOffset) {
  struct Case {
    std::string fireAt, notes, due;
  };
  const std::vector<Case> cases = {
      {"2026-11-12T15:00:00Z", "Reminder set in Zedizedu for 15:00 on Thu, Nov 12 2026.", "2026-11-12T00:00:00.000Z"},
      {"2026-11-12T16:00:00+01:00", "Reminder set in Zedizedu for 16:00 on Thu, Nov 12 2026.",
       "2026-11-12T00:00:00.000Z"},
      // Already the 13th in UTC: the date is the creator's.
      {"2026-11-12T23:30:00-05:00", "Reminder set in Zedizedu for 23:30 on Thu, Nov 12 2026.",
       "2026-11-12T00:00:00.000Z"},
      {"2027-03-01T07:05:00+13:00", "Reminder set in Zedizedu for 07:05 on Mon, Mar 1 2027.",
       "2027-03-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    // The parsed time keeps its offset, which the last case depends on: 07:05 at +13:00 on March 1
    // is 18:05 UTC on February 28, yet both the notes and the due date must say March 1.
    const auto f = reminderTaskFields(*base::ParseRFC3339Zoned(c.fireAt));
    EXPECT_EQ(f.notes, c.notes) << c.fireAt;
    EXPECT_EQ(f.due, c.due) << c.fireAt;
  }
}

// All three times lie before the clock's 08:00 UTC start, even 23:30 at -05:00, which is 04:30 UTC
// on the 13th. Each is therefore due after the grace delay, not at once.
TEST_F(Reminders, APastTimeIsStoredAsGivenAndDeliveredTenSecondsLater) {
  startScheduler();
  feature.reloadDurableReminders(vaultA);
  struct Case {
    std::string given, stored;
  };
  // Storing drops fractions of a second, whether zero or not, and keeps the offset as it was given
  // instead of converting to UTC.
  const std::vector<Case> cases = {{"2026-11-12T15:00:00.000Z", "2026-11-12T15:00:00Z"},
                                   {"2026-11-12T16:00:00+01:00", "2026-11-12T16:00:00+01:00"},
                                   {"2026-11-12T23:30:00.25-05:00", "2026-11-12T23:30:00-05:00"}};
  for (const auto& c : cases) {
    auto r = feature.ReminderCreate("  call Ann \n", c.given);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->fireAt, c.stored);
    EXPECT_EQ(r->text, "call Ann");
    EXPECT_EQ(r->id.size(), 16u);
    EXPECT_EQ(r->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(r->createdAt, FormatRFC3339(clock->Now(), true));
  }
  // Compact, in creation order, mode 0644.
  const fs::path file = vaultA / zz::vault::kMetaDirName / "reminders.json";
  const Json saved = Json::parse(readText(file));
  // Dumping the parsed file again gives the same bytes only if it was written in DumpJson's own
  // form, without extra whitespace.
  EXPECT_EQ(readText(file), DumpJson(saved));
  ASSERT_EQ(saved["reminders"].size(), 3u);
  EXPECT_EQ(saved["reminders"][1]["fireAt"], "2026-11-12T16:00:00+01:00");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves out the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Nine seconds and then one more bracket the ten-second grace: nothing may arrive at 9,
  // everything is due at 10.
  clock->Advance(9s);
  settle();
  EXPECT_TRUE(delivered().empty());
  clock->Advance(1s);
  const Json got = waitDelivered(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["title"], "call Ann");
  EXPECT_EQ(got[1]["notes"], "Reminder set in Zedizedu for 16:00 on Thu, Nov 12 2026.");
  EXPECT_EQ(got[2]["due"], "2026-11-12T00:00:00.000Z");
  // The task reaches the server before the reminder is removed from the store, so seeing three
  // tasks does not yet mean the list is empty. Hence the second wait.
  for (int i = 0; i < 300 && !feature.reminders().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(feature.reminders().empty());
  // Removing the last reminder leaves a file with an empty list; the file itself is not deleted.
  EXPECT_EQ(readText(file), R"({"reminders":[]})");
  EXPECT_EQ(events->count("scheduler-error"), 0u);
}

// No scheduler is started here: creating, listing and cancelling must work without one. The first
// three checks run before a vault is opened, so there is no store to ask.
TEST_F(Reminders, RefusalsSayWhy) {
  EXPECT_TRUE(feature.RemindersListAll().empty());
  EXPECT_EQ(feature.ReminderCreate("x", "2026-11-12T15:00:00Z").error().Message(), "no vault is open");
  EXPECT_EQ(feature.ReminderCancel("abc").error().Message(), "no vault is open");

  feature.reloadDurableReminders(vaultA);
  EXPECT_EQ(feature.ReminderCreate(" \t\n ", "2026-11-12T15:00:00Z").error().Message(), "reminder text is empty");
  // A time without an offset does not name one instant and is refused. Only the start of the
  // message is compared, as the parser's own reason follows it.
  const auto noOffset = feature.ReminderCreate("x", "2026-11-12T15:00:00");
  ASSERT_FALSE(noOffset);
  EXPECT_TRUE(noOffset.error().Message().starts_with(R"(invalid reminder time "2026-11-12T15:00:00": )"))
      << noOffset.error().Message();
  EXPECT_EQ(feature.ReminderCancel("nope").error().Message(), R"(no reminder with id "nope")");

  auto r = feature.ReminderCreate("x", "2026-12-01T09:00:00Z");
  ASSERT_TRUE(r);
  // The id matches exactly: the tool trims, the store does not.
  EXPECT_FALSE(feature.ReminderCancel(" " + r->id));
  EXPECT_TRUE(feature.ReminderCancel(r->id));
  // A second cancel gets the same answer as an id that was never stored.
  EXPECT_EQ(feature.ReminderCancel(r->id).error().Message(), "no reminder with id \"" + r->id + "\"");
  EXPECT_TRUE(feature.RemindersListAll().empty());
}

TEST_F(Reminders, TimesThatPassedWhileClosedFireTenSecondsAfterArming) {
  // Against the 08:00 start, the first entry is days overdue, the second is due in one hour, and
  // the third has a time that does not parse but is otherwise a complete entry, so the file still
  // loads.
  writeText(
      vaultA / zz::vault::kMetaDirName / "reminders.json",
      R"({"reminders":[{"id":"00000000000000aa","text":"missed","fireAt":"2026-11-01T10:00:00Z","createdAt":"2026-10-31T10:00:00+01:00"},)"
      R"({"id":"00000000000000bb","text":"later","fireAt":"2026-11-13T09:00:00Z","createdAt":"2026-10-31T10:00:00+01:00"},)"
      R"({"id":"00000000000000cc","text":"bad","fireAt":"tomorrow","createdAt":"2026-10-31T10:00:00+01:00"}]})");
  // Opened before the scheduler exists: nothing is armed until it starts.
  feature.reloadDurableReminders(vaultA);
  // The grace counts from arming, not from opening the vault. Arming happens at 08:00:30, so the
  // overdue reminder is due at 08:00:40.
  clock->Advance(30s);
  startScheduler();
  clock->Advance(9s);
  settle();
  EXPECT_TRUE(delivered().empty());
  clock->Advance(1s);
  ASSERT_EQ(waitDelivered(1).size(), 1u);
  EXPECT_EQ(delivered()[0]["title"], "missed");

  // The future one at its own time; the unreadable one never, but stays.
  clock->Advance(1h - 40s - 1s);
  settle();
  EXPECT_EQ(delivered().size(), 1u);
  clock->Advance(1s);
  ASSERT_EQ(waitDelivered(2).size(), 2u);
  EXPECT_EQ(delivered()[1]["title"], "later");
  // Waits for the delivered reminder's removal, which follows its delivery; the entry with the
  // unreadable time must be the one left.
  for (int i = 0; i < 300 && feature.reminders().size() != 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(feature.reminders().size(), 1u);
  EXPECT_EQ(feature.reminders()[0].text, "bad");
}

// Follows one reminder through a failed delivery: the error is reported once, the reminder stays
// stored, and loading the vault again gives it another try.
TEST_F(Reminders, WithoutTasksTheReminderStaysAndIsDeliveredAfterTheNextLoad) {
  startScheduler();
  tasksAvailable = false;
  feature.reloadDurableReminders(vaultA);
  // Five seconds ahead of the clock, so it fires at its own time and the grace does not apply.
  ASSERT_TRUE(feature.ReminderCreate("water the plants", "2026-11-13T08:00:05Z"));
  clock->Advance(5s);
  ASSERT_EQ(waitErrors(1), 1u);
  const auto err = events->named("scheduler-error")[0].second;
  EXPECT_EQ(err["job"].get<std::string>().rfind(kReminderJobPrefix, 0), 0u);
  EXPECT_EQ(err["error"],
            R"(reminder "water the plants": google tasks is unavailable (no Google account connected); will retry )"
            "next launch");
  // Not armed again within this load.
  clock->Advance(1h);
  // Gives a wrongly repeated job the chance to run, so that the count of one below means
  // something.
  settle();
  EXPECT_EQ(events->count("scheduler-error"), 1u);
  EXPECT_EQ(feature.reminders().size(), 1u);

  // Reconnected: opening another vault and this one again loads it again.
  tasksAvailable = true;
  // Each switch builds a new store from the vault's file. It is now 09:00:05 on the clock and the
  // fire time is long past, so the reminder is due ten seconds after this reload, at 09:00:15.
  feature.reloadDurableReminders(vaultB);
  feature.reloadDurableReminders(vaultA);
  clock->Advance(9s);
  settle();
  EXPECT_TRUE(delivered().empty());
  clock->Advance(1s);
  ASSERT_EQ(waitDelivered(1).size(), 1u);
  EXPECT_EQ(delivered()[0]["title"], "water the plants");
}

TEST_F(Reminders, ADamagedFileIsKeptAsideAndAFailedSaveChangesNothing) {
  const fs::path state = vaultA / zz::vault::kMetaDirName;
  // Cut off in the middle of a string, so parsing fails. Loading alone leaves the file where it
  // is; the first save below moves it aside.
  writeText(state / "reminders.json", R"({"reminders":[{"id":"1","text":"cut off)");
  feature.reloadDurableReminders(vaultA);
  EXPECT_TRUE(feature.RemindersListAll().empty());
  auto first = feature.ReminderCreate("new", "2026-12-01T09:00:00Z");
  ASSERT_TRUE(first) << first.error().Message();
  std::vector<fs::path> aside;
  // The suffix is taken from the system clock, not the manual one, so the test can match only the
  // fixed part of the name.
  for (const auto& e : fs::directory_iterator(state)) {
    if (e.path().filename().string().starts_with("reminders.json.corrupt-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readText(aside[0]), R"({"reminders":[{"id":"1","text":"cut off)");
  EXPECT_EQ(Json::parse(readText(state / "reminders.json"))["reminders"].size(), 1u);

  // The state folder becomes a file: neither change reaches the disk, and
  // memory stays as the disk has it.
  fs::remove_all(state);
  // A plain file in the folder's place makes every save fail, even for a user whom permission bits
  // would not stop.
  writeText(state, "not a folder");
  EXPECT_TRUE(
      feature.ReminderCreate("lost", "2026-12-01T09:00:00Z").error().Message().starts_with("persist reminder: "));
  EXPECT_TRUE(feature.ReminderCancel(first->id).error().Message().starts_with("persist reminder removal: "));
  // The failed add was taken back and the failed removal was undone, so exactly the first reminder
  // remains.
  ASSERT_EQ(feature.RemindersListAll().size(), 1u);
  EXPECT_EQ(feature.RemindersListAll()[0].id, first->id);
}

// Records what the feature asks of the scheduler.
struct RecordingScheduler final : JobScheduler {
  // Keeps only the name and drops the job, so nothing is ever run and the calls can be compared as
  // plain text in order.
  void Register(automation::Job job) override { calls.push_back("register " + job.Name); }
  void Unregister(std::string_view name) override { calls.push_back("unregister " + std::string(name)); }
  bool Stop() override { return true; }
  std::vector<std::string> calls;
};

TEST(RemindersSwitch, TheOldVaultsJobsGoBeforeTheNewOnesAreArmed) {
  base::testing::TempDir dir;
  for (const auto& [v, id] : {std::pair{"a", "000000000000000a"}, std::pair{"b", "000000000000000b"}}) {
    writeText(dir.path() / v / zz::vault::kMetaDirName / "reminders.json",
              std::string(R"({"reminders":[{"id":")") + id +
                  R"(","text":"t","fireAt":"2030-01-01T00:00:00Z","createdAt":"2026-01-01T00:00:00Z"}]})");
  }
  auto sched = std::make_shared<RecordingScheduler>();
  AppTimings t;
  // Ignores the error callback and returns the one shared recorder, which the test reads
  // afterwards.
  t.scheduler = [sched](JobErrorCallback) { return sched; };
  Host host{AppPlatform{}, t};
  RemindersFeature feature{host, {}};
  HostControl(host).startScheduler();
  feature.reloadDurableReminders(dir.path() / "a");
  feature.reloadDurableReminders(dir.path() / "b");
  // An empty path means that no vault is open: the last vault's job must go and no new one may
  // follow.
  feature.reloadDurableReminders({});
  EXPECT_TRUE(feature.RemindersListAll().empty());
  EXPECT_EQ(sched->calls,
            (std::vector<std::string>{
                "register durable-reminder:000000000000000a", "unregister durable-reminder:000000000000000a",
                "register durable-reminder:000000000000000b", "unregister durable-reminder:000000000000000b"}));
}

// Calls fireReminder directly, without a scheduler, to stand in for a job that was already queued
// when its reminder was cancelled.
TEST_F(Reminders, ADeliveryQueuedBeforeItsCancelDoesNothing) {
  feature.reloadDurableReminders(vaultA);
  auto r = feature.ReminderCreate("x", "2026-11-13T08:00:00Z");
  ASSERT_TRUE(r);
  // Loaded before the cancel, so this copy still holds the reminder in memory. The next copy is
  // loaded after it and finds the file without the reminder; swapping these lines would break the
  // test.
  auto store = std::make_shared<ReminderStore>(vaultA / zz::vault::kMetaDirName / "reminders.json");
  ASSERT_TRUE(feature.ReminderCancel(r->id));
  auto stale = std::make_shared<ReminderStore>(vaultA / zz::vault::kMetaDirName / "reminders.json");
  // A reminder that is gone counts as success, so no error is reported for it.
  EXPECT_TRUE(feature.fireReminder(Context::Background(), stale, *r));
  EXPECT_TRUE(delivered().empty());
  // Still stored in another copy: delivered and removed.
  EXPECT_TRUE(feature.fireReminder(Context::Background(), store, *r));
  EXPECT_EQ(delivered().size(), 1u);
  EXPECT_TRUE(store->list().empty());
}

}  // namespace
}  // namespace zz::app
