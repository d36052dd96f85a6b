#include "internal/macreminders/engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/userdirs.h"
#include "internal/applog/applog.h"
#include "internal/googletasks/testing/fake_client.h"
#include "internal/macreminders/testing/fake_client.h"
#include "internal/macreminders/testing/local_zone.h"
#include "platform/loopback_server.h"
#include "tests/support/fake_gateway.h"
#include "tests/support/fake_model_server.h"

using namespace zz;
using namespace zz::macreminders;
using namespace std::chrono_literals;
using googletasks::Task;
using googletasks::testing::FakeTasksClient;
using macreminders::testing::FakeClient;
using macreminders::testing::LocalZone;
using zz::testing::FakeGateway;
using zz::testing::FakeModelServer;

namespace {

const Context kCtx = Context::Background();
constexpr const char* kList = "Groceries";
constexpr const char* kBulkGet = "/v1/tasks/reminder-mappings/bulk-get";

// Dereferences the parse result unchecked, so it is only for literals known to be valid.
ZonedTime zoned(const char* rfc3339) { return *base::ParseRFC3339Zoned(rfc3339); }

// The ID is left empty, and without a due argument the reminder has no date; passed to
// UpdateReminder, that asks for an existing date to be cleared.
Reminder reminder(std::string name, std::optional<ZonedTime> due = std::nullopt) {
  Reminder r;
  r.Name = std::move(name);
  r.DueDate = due;
  return r;
}

Task task(std::string title, std::string due = "") {
  Task t;
  t.Title = std::move(title);
  t.Due = std::move(due);
  return t;
}

// Google Tasks through the in-memory fake, with the listing open to
// tampering (what the service would say of a task it changed).
struct TamperedTasks final : googletasks::Client {
  std::shared_ptr<FakeTasksClient> fake = std::make_shared<FakeTasksClient>();
  // Applied to the listing alone. Answers to creates and updates come straight from the fake, so a
  // changed Updated value reaches the engine only through loadChanges.
  std::function<void(std::vector<Task>&)> tamper;

  Result<Task> CreateTask(const Context& c, const std::string& l, const Task& t) override {
    return fake->CreateTask(c, l, t);
  }
  Result<googletasks::TaskList> CreateTaskList(const Context& c, const std::string& title) override {
    return fake->CreateTaskList(c, title);
  }
  Result<> DeleteTask(const Context& c, const std::string& l, const std::string& id) override {
    return fake->DeleteTask(c, l, id);
  }
  Result<std::vector<googletasks::TaskList>> ListTaskLists(const Context& c) override { return fake->ListTaskLists(c); }
  Result<std::vector<Task>> ListTasks(const Context& c, const std::string& l) override {
    auto tasks = TRY(fake->ListTasks(c, l));
    if (tamper) tamper(tasks);
    return tasks;
  }
  Result<Task> UpdateTask(const Context& c, const std::string& l, const Task& t) override {
    return fake->UpdateTask(c, l, t);
  }
  Result<Task> UpdateTaskClearingDue(const Context& c, const std::string& l, const Task& t) override {
    return fake->UpdateTaskClearingDue(c, l, t);
  }
};

// Reminders.app through its fake, with a hook before every write.
struct HookedApple final : RemindersClient {
  // Can be swapped during a test, which replaces all of Reminders while engines keep holding the
  // same wrapper.
  std::shared_ptr<FakeClient> fake;
  // Runs before the call is passed on, so whatever it does to the fake, such as refusing
  // permission, already affects that same write.
  std::function<void(const std::string& op)> beforeWrite;
  explicit HookedApple(std::shared_ptr<FakeClient> f) : fake(std::move(f)) {}

  // Called for the three writes to reminders only; listing and EnsureList go straight through and
  // do not disturb a test that counts writes.
  void hook(const char* op) {
    if (beforeWrite) beforeWrite(op);
  }
  Result<std::string> CreateReminder(const Context& c, const std::string& l, const Reminder& r) override {
    hook("CreateReminder");
    return fake->CreateReminder(c, l, r);
  }
  Result<> DeleteReminder(const Context& c, const std::string& id) override {
    hook("DeleteReminder");
    return fake->DeleteReminder(c, id);
  }
  Result<> EnsureList(const Context& c, const std::string& l) override { return fake->EnsureList(c, l); }
  Result<std::vector<std::string>> ListLists(const Context& c) override { return fake->ListLists(c); }
  Result<std::vector<Reminder>> ListReminders(const Context& c, const std::string& l) override {
    return fake->ListReminders(c, l);
  }
  Result<> UpdateReminder(const Context& c, const std::string& id, const Reminder& r) override {
    hook("UpdateReminder");
    return fake->UpdateReminder(c, id, r);
  }
};

class EngineTest : public ::testing::Test {
 protected:
  // Both lists exist before the first pass, and googleList holds the ID by which tests reach the
  // Google side directly.
  void SetUp() override {
    googleList = google->fake->AddList(kList);
    apple->AddList(kList);
    // Writes a line first so that the log file exists when its size is taken; file_size fails on a
    // missing file.
    applog::Info("engine test starts");
    logFile_ = *base::AppConfigDir() / "app.log";
    logStart_ = fs::file_size(logFile_);
  }
  // Runs after every test, so each scenario also checks that the key given to the registry client
  // never reaches the log.
  void TearDown() override { EXPECT_EQ(Log().find("zrv_"), std::string::npos) << "the log holds a gateway key"; }

  // What the process log received during the test.
  std::string Log() { return base::readWholeFile(logFile_)->substr(logStart_); }

  std::shared_ptr<mappingClient> registry() {
    // The key starts with the prefix that TearDown searches for; changing one without the other
    // would leave that check with nothing to find.
    return NewHTTPMappingClient(server.BaseURL(), [] { return std::string("zrv_engine_key"); }, nullptr);
  }

  // An engine over the fakes; saves are counted.
  Engine engine(std::shared_ptr<mappingClient> mappings) {
    // Each call builds a fresh engine; what carries over from one pass to the next is the snapshot
    // file and the fakes.
    Engine e(hooked, google, std::move(mappings), snapshotPath, kList, kList);
    // Reads the fixture's clock at call time, so setting it moves the engine and the Reminders
    // fake together.
    e.setClock([this] { return clock; });
    // Installing a writer takes the full-list branch of saveProgress. The engine's own incremental
    // writer runs only where a test builds an Engine without this helper.
    e.setSaveSnapshot([this](const fs::path& p, const std::vector<SyncItem>& items) -> Result<> {
      ++saves;
      // Refuses the next failSaves saves and then lets them through. A refused save still counts
      // in saves and leaves the file as it was.
      if (failSaves > 0) {
        --failSaves;
        return Error("disk full");
      }
      return Save(p, items);
    });
    return e;
  }
  Result<SyncResult> pass() { return engine(registry()).RunOnce(kCtx); }

  std::vector<SyncItem> snapshot() { return *Load(snapshotPath); }
  // Pairs made by a first pass from n reminders.
  void pairs(int n, std::shared_ptr<mappingClient> mappings) {
    // Each reminder gets its own name, and the Google list is expected to add nothing, so exactly
    // n creates must follow.
    for (int i = 0; i < n; ++i) apple->Put(kList, reminder("item " + std::to_string(i)));
    auto r = engine(std::move(mappings)).RunOnce(kCtx);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->Created, n);
  }
  void pairs(int n) { pairs(n, registry()); }
  // Both lists emptied and the snapshot gone.
  void clearBoth() {
    // With the file gone the next pass starts without tracked pairs, so emptying the lists is not
    // taken for deletions.
    fs::remove(snapshotPath);
    for (auto& t : google->fake->Tasks(googleList)) google->fake->Remove(googleList, t.ID);
    // Copies the listing before deleting, as each deletion changes the list being walked. Calls
    // the fake itself, so no hook fires.
    const auto held = *apple->ListReminders(kCtx, kList);
    for (const auto& r : held) ASSERT_TRUE(apple->DeleteReminder(kCtx, r.ID));
  }
  std::string messages(const SyncResult& r) {
    std::string out;
    for (const auto& e : r.Errors) out += e.Message() + "\n";
    return out;
  }

  // Members are initialized in the order of declaration: hooked copies apple, gateway is built on
  // server and snapshotPath on dir, so each must stay below what it uses.
  SysTime clock = *ParseRFC3339("2026-03-01T09:00:00Z");
  std::shared_ptr<FakeClient> apple = std::make_shared<FakeClient>([this] { return clock; });
  std::shared_ptr<HookedApple> hooked = std::make_shared<HookedApple>(apple);
  std::shared_ptr<TamperedTasks> google = std::make_shared<TamperedTasks>();
  FakeModelServer server;
  FakeGateway gateway{server};
  base::testing::TempDir dir{"zz-reminders-engine"};
  fs::path snapshotPath = dir / "sync" / "snapshot.json";
  std::string googleList;
  int saves = 0;
  int failSaves = 0;

 private:
  fs::path logFile_;
  std::uintmax_t logStart_ = 0;
};

}  // namespace

// Three reminders and two tasks with nothing in common must give five pairs, each registered, and
// a second pass must find nothing to do.
TEST_F(EngineTest, AFirstPassCopiesBothWaysAndSavesAfterEachCreate) {
  for (const char* n : {"Milk", "Eggs", "Bread"}) apple->Put(kList, reminder(n));
  google->fake->Add(googleList, task("Soap", "2026-04-02T00:00:00.000Z"));
  google->fake->Add(googleList, task("Rice"));

  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Created, 5);
  EXPECT_TRUE(r->Errors.empty()) << messages(*r);
  EXPECT_EQ(saves, 6);  // one per create, one at the end

  auto items = snapshot();
  ASSERT_EQ(items.size(), 5u);
  for (const auto& it : items) {
    // A new entry starts at version 0 and takes the version that the registry answers, here 1 for
    // a first registration.
    EXPECT_EQ(it.MappingVersion, 1) << it.Apple.Name;
    EXPECT_EQ(gateway.ReminderMappings()[it.GoogleTaskID].appleReminderId, it.AppleID);
  }
  EXPECT_EQ(google->fake->Tasks(googleList).size(), 5u);
  // Entries follow the order of the changes, three reminders first and then the tasks, so index 3
  // is Soap.
  auto soap = apple->Find(items[3].AppleID);
  ASSERT_TRUE(soap && soap->DueDate);
  // Compares the calendar day and not the instant, because the reminder's date may carry the
  // offset of the local zone.
  EXPECT_EQ(googletasks::DueDateOnly(*soap->DueDate), "2026-04-02T00:00:00.000Z");

  saves = 0;
  auto again = pass();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Skipped, 5);
  EXPECT_EQ(again->Created + again->Updated + again->Deleted, 0);
  // Without a create there is no progress save, which leaves just the one at the end.
  EXPECT_EQ(saves, 1);
}

TEST_F(EngineTest, TheDeletionGuardHoldsBackMostOfTheSyncedItems) {
  struct Case {
    int deletes, tracked;
    // The cases sit on the limits: 9 stays below the minimum of ten, 19 is one short of twice 10,
    // and 20 is exactly twice 10 and passes.
    bool held;
  } cases[] = {{9, 10, false}, {10, 19, true}, {10, 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.deletes << " of " << c.tracked);
    clearBoth();
    pairs(c.tracked);
    auto before = snapshot();
    // Deletes on the Reminders side only, so each one becomes a deletion to carry over to Google.
    for (int i = 0; i < c.deletes; ++i) ASSERT_TRUE(apple->DeleteReminder(kCtx, before[i].AppleID));

    auto r = pass();
    ASSERT_TRUE(r) << r.error().Message();
    if (c.held) {
      EXPECT_EQ(r->Deleted, 0);
      // Held deletions and unchanged pairs both count as skipped: 10 + 9 = 19.
      EXPECT_EQ(r->Skipped, c.tracked);
      ASSERT_FALSE(r->Errors.empty());
      // The guard's notice is added after the per-item errors and the save notice, so it is the
      // last one.
      EXPECT_TRUE(r->Errors.back().Is(ErrDeletesHeldBack));
      EXPECT_EQ(r->Errors.back().Message(), std::string(ErrDeletesHeldBack.text) + " (10 of 19 synced items)");
      // The held pairs stay in the snapshot. Were they dropped, the tasks left in Google would
      // look new and come back as reminders.
      EXPECT_EQ(snapshot().size(), before.size());
      EXPECT_EQ(google->fake->Tasks(googleList).size(), std::size_t(c.tracked));
    } else {
      EXPECT_EQ(r->Deleted, c.deletes);
      EXPECT_TRUE(r->Errors.empty()) << messages(*r);
      // 9 of 10 leaves one task and 10 of 20 leaves ten, and the snapshot shrinks by the same
      // number.
      EXPECT_EQ(google->fake->Tasks(googleList).size(), std::size_t(c.tracked - c.deletes));
      EXPECT_EQ(snapshot().size(), std::size_t(c.tracked - c.deletes));
    }
  }
}

// Loses first the Google list and then the Reminders list. Each time the surviving side must keep
// its two items and the empty side must get them back.
TEST_F(EngineTest, AListRecreatedOnEitherSideIsRefilledNotMirroredAsDeletes) {
  pairs(2);
  // The Google list goes: a new one is made and filled from Reminders.
  google->fake->DeleteList(googleList);
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Warnings.size(), 1u);
  EXPECT_EQ(r->Warnings[0],
            "A synced list was missing and has been recreated (Reminders: false, Google Tasks: true). Its items were "
            "restored from the other side instead of being deleted.");
  EXPECT_EQ(r->Created, 2);
  EXPECT_EQ(r->Deleted, 0);
  // Still two: refilling Google must not also copy the new tasks back as further reminders.
  EXPECT_EQ(apple->ListReminders(kCtx, kList)->size(), 2u);
  auto lists = *google->fake->ListTaskLists(kCtx);
  // The recreated list is the last one listed. Its ID is used from here on, because googleList
  // names the deleted list.
  ASSERT_EQ(lists.back().Title, kList);
  EXPECT_EQ(google->fake->Tasks(lists.back().ID).size(), 2u);

  // The Reminders list goes (a machine whose Reminders have no such list).
  apple = std::make_shared<FakeClient>([this] { return clock; });
  // Engines reach Reminders through hooked, so replacing apple alone would leave them on the old
  // fake.
  hooked->fake = apple;
  r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Warnings.size(), 1u);
  EXPECT_NE(r->Warnings[0].find("(Reminders: true, Google Tasks: false)"), std::string::npos);
  EXPECT_EQ(r->Deleted, 0);
  EXPECT_EQ(apple->ListReminders(kCtx, kList)->size(), 2u);
  EXPECT_EQ(google->fake->Tasks(lists.back().ID).size(), 2u);
  EXPECT_NE(Log().find("a synced list was recreated"), std::string::npos);
}

TEST_F(EngineTest, AConflictGoesToTheSideModifiedLast) {
  pairs(1);
  const SyncItem pair = snapshot()[0];
  // Changes both halves of the pair so that Diff reports a conflict. The clock fixes the Apple
  // time at 10:00:00, and the listing is altered to show the given Google time.
  auto editBoth = [&](const std::string& appleName, const std::string& googleName, const char* googleUpdated) {
    clock = *ParseRFC3339("2026-03-02T10:00:00Z");
    ASSERT_TRUE(apple->UpdateReminder(kCtx, pair.AppleID, reminder(appleName)));
    google->fake->Edit(googleList, pair.GoogleTaskID, [&](Task& t) { t.Title = googleName; });
    google->tamper = [googleUpdated](std::vector<Task>& ts) {
      // Overwrites what the fake stamped on its own edit, since the outcome depends on the exact
      // distance between the two times.
      for (auto& t : ts) t.Updated = googleUpdated;
    };
  };

  // The same instant on both sides: Google wins.
  editBoth("apple 1", "google 1", "2026-03-02T10:00:00Z");
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Conflicts, 1);
  EXPECT_EQ(r->Updated, 1);
  // The winner's title must have been written to the losing side, not merely recorded.
  EXPECT_EQ(apple->Find(pair.AppleID)->Name, "google 1");
  EXPECT_NE(Log().find("winner=google"), std::string::npos);

  // Reminders a second later: Reminders wins.
  editBoth("apple 2", "google 2", "2026-03-02T09:59:59Z");
  r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Conflicts, 1);
  EXPECT_EQ(google->fake->Get(googleList, pair.GoogleTaskID)->Title, "apple 2");

  // Google's time unreadable: deferred, nothing counted, the entry kept.
  editBoth("apple 3", "google 3", "");
  // Holds the names of the round before, the baseline that a deferred conflict must leave alone.
  const auto before = snapshot();
  r = pass();
  ASSERT_TRUE(r);
  // Skipped stays 0 too: a deferred conflict counts neither as resolved nor as unchanged.
  EXPECT_EQ(r->Conflicts + r->Updated + r->Skipped, 0);
  EXPECT_EQ(snapshot()[0].Apple.Name, before[0].Apple.Name);
  EXPECT_EQ(apple->Find(pair.AppleID)->Name, "apple 3");
  EXPECT_NE(Log().find("deferring resolution to a later pass"), std::string::npos);
}

// Two reminders without a due date go out in one pass, and only the one whose task had a date may
// use the clearing call.
TEST_F(EngineTest, ADueDateRemovedInRemindersClearsGooglesOnlyWhenItHadOne) {
  apple->Put(kList, reminder("dated", zoned("2026-03-31T23:30:00+02:00")));
  apple->Put(kList, reminder("undated"));
  ASSERT_TRUE(pass());
  auto items = snapshot();
  ASSERT_TRUE(items[0].Google.Due);
  ASSERT_FALSE(items[1].Google.Due);
  // The name stays the same, so the missing due date is the only edit; the second reminder is
  // renamed to give it one as well.
  ASSERT_TRUE(apple->UpdateReminder(kCtx, items[0].AppleID, reminder("dated")));
  ASSERT_TRUE(apple->UpdateReminder(kCtx, items[1].AppleID, reminder("undated, renamed")));

  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Updated, 2);
  std::vector<std::string> ops;
  for (const auto& c : google->fake->Calls()) {
    // rfind from position 0 tests for a prefix, so both update calls are collected and creates are
    // left out.
    if (c.op.rfind("Update", 0) == 0) ops.push_back(c.op + " " + c.task.Title);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"UpdateTaskClearingDue dated", "UpdateTask undated, renamed"}));
  EXPECT_TRUE(google->fake->Get(googleList, items[0].GoogleTaskID)->Due.empty());
}

TEST_F(EngineTest, DueDatesKeepTheirCalendarDay) {
  struct DueCase {
    const char* at;
    const char* want;
  } due[] = {{"2026-05-01T23:30:00+02:00", "2026-05-01T00:00:00.000Z"},
             {"2026-05-01T01:00:00-05:00", "2026-05-01T00:00:00.000Z"},
             {"2026-03-31T23:30:00-10:00", "2026-03-31T00:00:00.000Z"}};
  // The day is read in the offset of the time itself. 23:30 at -10:00 on 31 March is 09:30 UTC on
  // 1 April and must still give 31 March.
  for (const auto& c : due) EXPECT_EQ(googletasks::DueDateOnly(zoned(c.at)), c.want) << c.at;

  // One zone behind UTC and one ahead, so a day shifted in either direction would show.
  for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    LocalZone local(zone);
    Task t = task("from google", "2026-03-31T00:00:00.000Z");
    t.Status = "completed";
    Reminder r = reminderFromTask(t);
    EXPECT_TRUE(r.Completed);
    const std::string id = *apple->CreateReminder(kCtx, kList, r);
    auto held = apple->Find(id);
    ASSERT_TRUE(held && held->DueDate);
    // The first 19 characters are date and time without the offset, so the same text is expected
    // in both zones: midnight local time.
    EXPECT_EQ(base::FormatRFC3339Zoned(*held->DueDate).substr(0, 19), "2026-03-31T00:00:00");

    Reminder late = *held;
    // Asks for the offset on the day in question, as it changes with daylight saving time.
    const long off = base::LocalOffsetSeconds(*ParseRFC3339("2026-03-31T12:00:00Z"));
    // Half past eleven at night, local time. In Los Angeles, at -7 hours, that is 06:30 UTC on 1
    // April; in Tokyo, at +9, it is 14:30 UTC on 31 March. Both must map to 31 March.
    late.DueDate = ZonedTime{*ParseRFC3339("2026-03-31T23:30:00Z") - std::chrono::seconds(off), off};
    Task back = taskFromReminder(late);
    EXPECT_EQ(back.Due, "2026-03-31T00:00:00.000Z");
    EXPECT_EQ(back.Status, "completed");
  }
  // A due text that is not a timestamp gives a reminder without a date, not an error.
  EXPECT_FALSE(reminderFromTask(task("x", "31 March")).DueDate);
}

// The two sides treat a missing partner differently: Reminders reporting it gone counts as done,
// while the same answer from Google is an error that keeps the entry for another pass.
TEST_F(EngineTest, DeletingWhatIsAlreadyGone) {
  pairs(2);
  const auto items = snapshot();
  // A task deleted in Google, whose reminder is gone by the time it is
  // deleted: done.
  ASSERT_TRUE(google->fake->Remove(googleList, items[0].GoogleTaskID));
  // The task of a reminder deleted in Reminders turns out gone from Google.
  ASSERT_TRUE(apple->DeleteReminder(kCtx, items[1].AppleID));
  // ...and the user deletes the first reminder while the pass runs.
  hooked->beforeWrite = [&](const std::string& op) {
    // Removes the reminder just before the engine's own call, which then finds nothing to delete.
    if (op == "DeleteReminder") (void)apple->DeleteReminder(kCtx, items[0].AppleID);
  };
  // Makes the next task deletion fail although the fake still holds the task, so the task has to
  // be removed by hand further down.
  google->fake->FailNext("DeleteTask", Error::Tagged(googletasks::ErrNotFound, "google tasks: task not found"));

  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  // Counts the reminder that was already gone; the failed task deletion appears in Errors instead.
  EXPECT_EQ(r->Deleted, 1);
  ASSERT_EQ(r->Errors.size(), 1u);
  EXPECT_EQ(r->Errors[0].Message().rfind("delete google task \"" + items[1].GoogleTaskID + "\": ", 0), 0u);
  auto left = snapshot();
  // The entry of the failed deletion must survive, or the task still in Google would be taken for
  // a new one.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].GoogleTaskID, items[1].GoogleTaskID);

  // Now gone from Google too: both sides gone, the entry is dropped.
  ASSERT_TRUE(google->fake->Remove(googleList, items[1].GoogleTaskID));
  r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Deleted, 1);
  EXPECT_TRUE(r->Errors.empty());
  EXPECT_TRUE(snapshot().empty());
}

TEST_F(EngineTest, ThePairRegistryDecidesWhetherADeleteMayGoAhead) {
  pairs(2);
  const auto items = snapshot();
  // Another device took the first pair over.
  gateway.SetReminderMapping(items[0].GoogleTaskID, {"their-reminder", 2});
  for (const auto& it : items) ASSERT_TRUE(apple->DeleteReminder(kCtx, it.AppleID));
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  // The first pair's deletion is refused because both reminder ID and version differ from the
  // local record; the second still matches and goes through.
  EXPECT_EQ(r->Deleted, 1);
  // Empty although one task survives: a refused deletion gives up the pair as well.
  EXPECT_TRUE(snapshot().empty());
  EXPECT_TRUE(google->fake->Get(googleList, items[0].GoogleTaskID));
  EXPECT_FALSE(google->fake->Get(googleList, items[1].GoogleTaskID));
  EXPECT_NE(Log().find("shared mapping diverged"), std::string::npos);
  // The survivor is new again in the next pass.
  r = pass();
  ASSERT_TRUE(r);
  // The task is no longer tracked, so it is copied to Reminders as a new item.
  EXPECT_EQ(r->Created, 1);

  // Pairs never registered are deleted without asking.
  clearBoth();
  // Without a registry the pair keeps version 0, although the later pass does have one.
  pairs(1, nullptr);
  ASSERT_EQ(snapshot()[0].MappingVersion, 0);
  // Counted beforehand, since earlier passes in this test already made such requests.
  const auto asked = server.Requests(kBulkGet).size();
  ASSERT_TRUE(apple->DeleteReminder(kCtx, snapshot()[0].AppleID));
  r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Deleted, 1);
  EXPECT_EQ(server.Requests(kBulkGet).size(), asked);
}

TEST_F(EngineTest, ARefusedPermissionEndsThePassKeepingEveryOldEntry) {
  pairs(4);
  const auto before = snapshot();
  for (int i = 0; i < 4; ++i) {
    google->fake->Edit(googleList, before[i].GoogleTaskID, [i](Task& t) { t.Title = "edited " + std::to_string(i); });
  }
  int writes = 0;
  hooked->beforeWrite = [&](const std::string&) {
    // The refusal takes hold before the third write is passed on, so that write fails after two
    // have succeeded.
    if (++writes == 3) apple->RefusePermission();
  };
  // The engine's own writer, as the application runs it.
  auto r = Engine(hooked, google, registry(), snapshotPath, kList, kList).RunOnce(kCtx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("mac reminders sync aborted (Reminders.app access denied): update apple reminder", 0),
            0u)
      << r.error().Message();
  // The cause must still be recognizable beneath the added text, so that a caller can react to the
  // refused permission.
  EXPECT_TRUE(r.error().Is(ErrNotAuthorized));
  const SyncResult* partial = r.error().As<SyncResult>();
  ASSERT_TRUE(partial);
  // The counters of the work already done travel with the error as its detail.
  EXPECT_EQ(partial->Updated, 2);
  auto after = snapshot();
  // Two updated entries from kept plus the old third and fourth, which saveProgress adds starting
  // from the change that failed.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].Google.Name, "edited 0");
  // The third edit never reached Reminders, so its old state is kept and the edit is found again
  // next time.
  EXPECT_EQ(after[2].Google.Name, before[2].Google.Name);
  EXPECT_EQ(after[3].AppleID, before[3].AppleID);
}

TEST_F(EngineTest, ADueDateReminderCannotClearStaysAndThePushCounts) {
  apple->Put(kList, reminder("dated", zoned("2026-03-31T09:00:00+01:00")));
  ASSERT_TRUE(pass());
  const SyncItem pair = snapshot()[0];
  // Removes the date in Google only, which makes the engine ask Reminders to clear its own.
  google->fake->Edit(googleList, pair.GoogleTaskID, [](Task& t) { t.Due.clear(); });
  apple->RefuseDueDateClear();
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Updated, 1);
  EXPECT_TRUE(r->Errors.empty()) << messages(*r);
  EXPECT_NE(Log().find("could not clear the Apple reminder's due date"), std::string::npos);
  // The snapshot must record the date that Reminders still holds; recording none would send it
  // back to Google as an edit on the next pass.
  ASSERT_TRUE(snapshot()[0].Apple.Due);
  // The next pass sees nothing to do.
  r = pass();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Skipped, 1);
  EXPECT_EQ(r->Updated, 0);
}

TEST_F(EngineTest, AnUnreachableRegistryLetsCreatesAndDeletesGoAhead) {
  pairs(1);
  int port = 0;
  {
    // Port 0 lets the system choose a free port. The listener closes at the end of the block,
    // which leaves a port number with nobody answering.
    auto s = platform::LoopbackServer::Listen(0, "/", [](const platform::LoopbackRequest&) {
      return platform::LoopbackReply{};
    });
    ASSERT_TRUE(s);
    port = (*s)->Port();
  }
  auto down = NewHTTPMappingClient("http://127.0.0.1:" + std::to_string(port), [] { return std::string("zrv_k1"); },
                                   nullptr);
  // This pair was registered and has version 1, so its deletion does ask the registry and meets
  // the failure.
  ASSERT_TRUE(apple->DeleteReminder(kCtx, snapshot()[0].AppleID));
  apple->Put(kList, reminder("new"));
  auto r = engine(down).RunOnce(kCtx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Deleted, 1);
  EXPECT_EQ(r->Created, 1);
  // Registration failed, so the new pair is saved at 0 and its deletion will later go ahead
  // without a check.
  EXPECT_EQ(snapshot()[0].MappingVersion, 0);
  EXPECT_NE(Log().find("gateway mapping check failed before delete, proceeding with the local delete anyway"),
            std::string::npos);
  EXPECT_NE(Log().find("failed to register mapping with the gateway"), std::string::npos);
}

TEST_F(EngineTest, RefusedProgressSavesAreReportedOnce) {
  for (const char* n : {"a", "b", "c"}) apple->Put(kList, reminder(n));
  // Four saves follow, one for each create and one at the end. The first two are refused, and the
  // last still writes all three pairs.
  failSaves = 2;
  auto r = pass();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Created, 3);
  int notices = 0;
  for (const auto& e : r->Errors) {
    if (!e.Is(ErrProgressNotSaved)) continue;
    ++notices;
    // One notice stands for both failures, giving their number and the last cause.
    EXPECT_EQ(e.Message(), std::string(ErrProgressNotSaved.text) + " (2 failed, last: disk full)");
  }
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(snapshot().size(), 3u);

  // A refused final save fails the pass, with its result.
  apple->Put(kList, reminder("d"));
  // One create and the final save make two, so both are refused and the pass has nothing left to
  // succeed with.
  failSaves = 2;
  r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "save mac reminders sync snapshot: disk full");
  ASSERT_TRUE(r.error().As<SyncResult>());
  // The create did happen, so the result must reach the caller even though the pass failed.
  EXPECT_EQ(r.error().As<SyncResult>()->Created, 1);
}
