#include "internal/tasksync/todoist/adapter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/tasksync/engine.h"
#include "internal/tasksync/markdown.h"
#include "internal/tasksync/testsupport/scanner.h"
#include "internal/tasksync/todoist/todoistfake/todoistfake.h"
#include "internal/vault/note_walker.h"

namespace zz::tasksync::todoist {
namespace {

using fake::TodoistFake;

const Context bg = Context::Background();

// Runs with the system zone set to a named zone.
class ScopedZone {
 public:
  // The zone belongs to the whole process, so it is put back on scope exit. tzset() makes the C
  // library take up the new TZ value before the next conversion.
  explicit ScopedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    // An unset TZ and an empty one are different settings, so a variable that did not exist before
    // is removed again rather than set to an empty text.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

class TodoistTest : public ::testing::Test {
 public:
  // The order of these members matters: project and conn are initialized from fake, so it has to
  // be declared, and thereby constructed, first.
  TodoistFake fake;
  std::string project = fake.AddProject("Zarovarazuvu");
  Conn conn{"conn_t", "", fake.Token(), "", ""};

  // The base URL is a parameter so that a test can try other hosts. The certificate authority is
  // needed because the fake's certificate is signed by one made for the tests, which no system
  // store knows.
  Adapter adapter(std::string base = kBaseURL) {
    AdapterOptions o;
    o.BaseURL = std::move(base);
    o.CAFile = fake.CAFile();
    o.ConnectToLoopbackPort = fake.Port();
    return Adapter(o);
  }
  // The body of the last request to a route.
  Json lastBody(const std::string& route) {
    // Searched from the newest entry back. Requests answered by an injected fault are in the log
    // too, so the body found may belong to a call that failed. With no request to the route the
    // result is a null Json.
    auto log = fake.Log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->route == route) return Json::parse(it->body);
    }
    return nullptr;
  }
};

CanonicalTask task(const std::string& title) {
  CanonicalTask t;
  t.Title = title;
  return t;
}

// The first table goes out through CreateTask and is checked in the request the fake logged. The
// second feeds toRemoteTask directly, with forms of a task the fake itself does not produce.
TEST_F(TodoistTest, TaskPayloadAndMapping) {
  ScopedZone utc("UTC");
  auto a = adapter();
  struct Case {
    const char* name;
    std::function<void(CanonicalTask&)> set;
    Json want;  // the payload's members besides content and project_id
  } cases[] = {
      {"flagged without priority",
       [](CanonicalTask& t) { t.Flagged = true; },
       {{"priority", 4}, {"due_string", "no date"}}},
      {"date only", [](CanonicalTask& t) { t.DueDate = "2025-03-01"; }, {{"priority", 1}, {"due_date", "2025-03-01"}}},
      {"date and time",
       [](CanonicalTask& t) {
         t.DueDate = "2025-03-01";
         t.DueTime = "18:05";
       },
       {{"priority", 1}, {"due_datetime", "2025-03-01T18:05:00Z"}}},
      {"notes, tags and a low priority",
       [](CanonicalTask& t) {
         t.Notes = "n";
         t.Tags = {"home"};
         t.Priority = "low";
       },
       {{"priority", 2}, {"description", "n"}, {"labels", {"home"}}, {"due_string", "no date"}}},
      {"medium", [](CanonicalTask& t) { t.Priority = "medium"; }, {{"priority", 3}, {"due_string", "no date"}}},
  };
  for (const auto& c : cases) {
    CanonicalTask t = task(c.name);
    c.set(t);
    auto created = a.CreateTask(bg, conn, project, t);
    ASSERT_TRUE(created) << c.name << ": " << created.error().Message();
    // The two members that differ per case or per run are checked and removed first. What remains
    // is compared as a whole, so an extra key in the payload fails the case just as a missing one
    // does.
    Json body = lastBody("create task");
    EXPECT_EQ(body["content"], c.name);
    EXPECT_EQ(body["project_id"], project);
    body.erase("content");
    body.erase("project_id");
    EXPECT_EQ(body, c.want) << c.name;
    // Read back as sent.
    EXPECT_EQ(created->Task.DueDate, t.DueDate) << c.name;
    EXPECT_EQ(created->Task.DueTime, t.DueTime) << c.name;
    // Compared by effective priority because the first case sets only the flag: it goes out as 4
    // and comes back as "high". The flag is then expected exactly on high tasks, whichever of the
    // two was set at the start.
    EXPECT_EQ(created->Task.EffectivePriority(), t.EffectivePriority()) << c.name;
    EXPECT_EQ(created->Task.Flagged, t.EffectivePriority() == "high") << c.name;
  }

  // These cover both names of the done mark (checked and is_completed) and the forms of a due. A
  // time without an offset is taken as it stands, and datetime wins over date: 18:05 at +02:00
  // reads as 16:05 in UTC. A missing priority reads as "none", like priority 1.
  struct Read {
    Json task;
    std::string date, time, priority;
    bool flagged, completed;
  } reads[] = {
      {{{"id", "1"}, {"priority", 4}}, "", "", "high", true, false},
      {{{"id", "1"}, {"priority", 1}, {"checked", true}}, "", "", "none", false, true},
      {{{"id", "1"}, {"is_completed", true}, {"due", {{"date", "2025-03-01T18:05:00"}}}},
       "2025-03-01",
       "18:05",
       "none",
       false,
       true},
      {{{"id", "1"}, {"due", {{"datetime", "2025-03-01T18:05:00+02:00"}, {"date", "2025-03-01"}}}},
       "2025-03-01",
       "16:05",
       "none",
       false,
       false},
      {{{"id", "1"}, {"due", {{"date", "2025-03-01T23:30:00Z"}}}}, "2025-03-01", "23:30", "none", false, false},
      {{{"id", "1"}, {"due", {{"date", "2025-03-01"}}}}, "2025-03-01", "", "none", false, false},
  };
  for (const auto& r : reads) {
    auto got = toRemoteTask(r.task);
    ASSERT_TRUE(got) << r.task.dump();
    EXPECT_EQ(got->Task.DueDate, r.date) << r.task.dump();
    EXPECT_EQ(got->Task.DueTime, r.time) << r.task.dump();
    EXPECT_EQ(got->Task.Priority, r.priority) << r.task.dump();
    EXPECT_EQ(got->Task.Flagged, r.flagged) << r.task.dump();
    EXPECT_EQ(got->Task.Completed, r.completed) << r.task.dump();
  }
}

TEST_F(TodoistTest, DueTimesAreLocalWallTimes) {
  ScopedZone berlin("Europe/Berlin");
  auto a = adapter();
  // Berlin is two hours ahead of UTC in July and one in January, so 09:30 becomes 07:30Z and
  // 08:30Z. The offset must be that of the due date, not of the day the test runs, or one of the
  // two cases fails.
  for (auto [date, utc] : {std::pair{"2025-07-01", "2025-07-01T07:30:00Z"}, {"2025-01-15", "2025-01-15T08:30:00Z"}}) {
    CanonicalTask t = task("Standup");
    t.DueDate = date;
    t.DueTime = "09:30";
    auto created = a.CreateTask(bg, conn, project, t);
    ASSERT_TRUE(created);
    EXPECT_EQ(lastBody("create task")["due_datetime"], utc);
    EXPECT_EQ(created->Task.DueTime, "09:30") << date;
    EXPECT_EQ(created->Task.DueDate, date);
  }
  // An offset of the service's own is read into the system zone.
  auto r = toRemoteTask(Json{{"id", "1"}, {"due", {{"datetime", "2025-03-01T18:05:00+02:00"}}}});
  // 18:05 at +02:00 is 16:05 UTC, and Berlin is still on winter time on 1 March, which gives
  // 17:05.
  EXPECT_EQ(r->Task.DueTime, "17:05");
}

TEST_F(TodoistTest, ListsAndProjects) {
  auto a = adapter();
  // Both projects are added with the same default inbox flag, so the name, matched whatever its
  // case, is what sets the second one apart as primary.
  fake.AddProject("inBOX");
  auto lists = a.ListContainers(bg, conn);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_FALSE((*lists)[0].IsPrimary);
  EXPECT_TRUE((*lists)[1].IsPrimary);
  EXPECT_EQ(a.DefaultContainer(bg, conn)->Title, "inBOX");

  // An existing project is found with the spaces around the title and its case ignored. Without a
  // match the project is created under the title exactly as given, spaces included.
  auto found = a.EnsureContainer(bg, conn, "  zarovarazuvu ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ID, project);
  auto made = a.EnsureContainer(bg, conn, " New list ");
  ASSERT_TRUE(made);
  EXPECT_EQ(lastBody("create project"), Json({{"name", " New list "}}));
  EXPECT_EQ(made->Title, " New list ");

  // Many projects over pages; no primary: the first.
  TodoistFake many;
  for (int i = 0; i < 230; ++i) many.AddProject("p" + std::to_string(i));
  AdapterOptions o;
  o.CAFile = many.CAFile();
  o.ConnectToLoopbackPort = many.Port();
  Adapter b(o);
  Conn c2{"c", "", many.Token(), "", ""};
  EXPECT_EQ(b.ListContainers(bg, c2)->size(), 230u);
  EXPECT_EQ(b.DefaultContainer(bg, c2)->Title, "p0");
  // Two listings of two pages each: 230 projects at 200 a page make 200 and 30, once for
  // ListContainers and once for DefaultContainer.
  EXPECT_EQ(many.RequestCount("projects"), 4u);

  TodoistFake empty;
  o.CAFile = empty.CAFile();
  o.ConnectToLoopbackPort = empty.Port();
  Conn c3{"c", "", empty.Token(), "", ""};
  EXPECT_EQ(Adapter(o).DefaultContainer(bg, c3).error().Message(), "no Todoist projects found on account");

  EXPECT_EQ(a.ValidateToken(bg, " \t").error().Message(), "todoist API token cannot be empty");
  // Surrounding white space is trimmed before the token is used, as the fake compares the header
  // exactly. The three projects are the fixture's, "inBOX" and the " New list " made above.
  auto valid = a.ValidateToken(bg, "  " + fake.Token() + "\n");
  ASSERT_TRUE(valid) << valid.error().Message();
  EXPECT_EQ(valid->size(), 3u);
  EXPECT_EQ(a.ValidateToken(bg, "wrong").error().Message(), "todoist authentication failed (check your API token)");
}

TEST_F(TodoistTest, PullReadsEveryPageAndTheCompletedOnes) {
  auto a = adapter();
  for (int i = 0; i < 450; ++i) fake.AddTask(project, {{"content", "t" + std::to_string(i)}});
  std::string other = fake.AddProject("Other");
  fake.AddTask(other, {{"content", "elsewhere"}});
  std::string closed = fake.AddTask(project, {{"content", "closed"}});
  fake.CloseTask(closed);
  std::string old = fake.AddTask(project, {{"content", "closed long ago"}});
  // With the fake's clock thirty days back, the close below is stamped as a month old. The offset
  // is cleared right after, so later stamps are current again.
  fake.SetClockOffset(-std::chrono::hours(24 * 30));
  fake.CloseTask(old);
  fake.SetClockOffset({});

  // The window starts a day before this time, so it holds the task closed just now but not the one
  // from a month ago: 450 open and 1 completed make 451. Completed tasks follow the open ones,
  // hence back().
  conn.LastSyncAt = FormatRFC3339(std::chrono::system_clock::now() - std::chrono::hours(2));
  auto b = a.PullChanges(bg, conn, project, "");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_FALSE(b->IsIncremental);
  ASSERT_EQ(b->Items.size(), 451u);
  EXPECT_EQ(b->Items.back().Task.Title, "closed");
  EXPECT_TRUE(b->Items.back().Task.Completed);
  // 450 open tasks at 200 a page take three requests: 200, 200 and 50. The task in the other
  // project must not be among them.
  EXPECT_EQ(fake.RequestCount("tasks"), 3u);
  auto log = fake.Log();
  for (const auto& r : log) {
    if (r.route == "tasks") {
      EXPECT_EQ(r.params.at("project_id"), project);
      EXPECT_EQ(r.params.at("limit"), "200");
    }
  }

  // No recent run: the window the service allows, and an incremental batch.
  conn.LastSyncAt = "";
  b = a.PullChanges(bg, conn, project, "");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_TRUE(b->IsIncremental);
  EXPECT_EQ(b->Items.size(), 452u);

  // A failing page fails the pull.
  fake.Inject({"tasks", 500, 1, 1});
  b = a.PullChanges(bg, conn, project, "");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "todoist tasks returned HTTP 500");

  // The order of the cases matters. The raw body stays in force until it is replaced, so that case
  // comes last, and deleting the other project has no bearing on the cases after it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string list;
    std::string error;
  } cases[] = {
      {"no list", [] {}, "", "this connection has no Todoist project"},
      {"revoked", [&] { conn.Secret = "revoked"; }, project, "todoist token expired or revoked; reconnect in Settings"},
      {"project gone", [&] { fake.DeleteProject(other); }, other,
       "the Todoist project of this connection no longer exists -- reconnect in Settings"},
      {"completed listing fails",
       [&] {
         fake.Inject({"completed", 503});
       },
       project, "todoist completed tasks returned HTTP 503"},
      {"not a listing", [&] { fake.SetRawBody("tasks", R"({"unexpected": true})"); }, project,
       "decode Todoist tasks: expected a list or an object with \"results\""},
  };
  for (const auto& c : cases) {
    // The "revoked" case overwrites the secret, so it is restored before each case.
    conn.Secret = fake.Token();
    c.arrange();
    auto r = a.PullChanges(bg, conn, c.list, "");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
    EXPECT_EQ(r.error().Message().find(fake.Token()), std::string::npos);
  }

  // A body past 4 MiB is cut there and fails to decode.
  fake.SetRawBody("tasks", "[" + std::string(5 << 20, ' ') + "]");
  auto big = a.PullChanges(bg, conn, project, "");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message().rfind("decode Todoist tasks: ", 0), 0u) << big.error().Message();
  // The bare list form is one page.
  fake.SetRawBody("tasks", R"([{"id": "9", "content": "bare"}])");
  auto bare = a.PullChanges(bg, conn, project, "");
  ASSERT_TRUE(bare) << bare.error().Message();
  // The completed tasks still come from the fake's own data and follow the open ones, so the bare
  // task is looked for at the front.
  EXPECT_EQ(bare->Items[0].Task.Title, "bare");
}

TEST_F(TodoistTest, UpdatesKeepRecurrenceAndToggleOnlyWhenNeeded) {
  ScopedZone utc("UTC");
  auto a = adapter();
  std::string id = fake.AddTask(project, {{"content", "Water plants"}, {"due_date", "2025-03-03"}});
  fake.SetRecurring(id, "every week");
  conn.LastSyncAt = FormatRFC3339(std::chrono::system_clock::now());
  auto pulled = a.PullChanges(bg, conn, project, "");
  ASSERT_TRUE(pulled);
  RemoteTask remote = pulled->Items.at(0);
  EXPECT_EQ(remote.Task.Recurrence, "") << "recurrence stays in the service";

  CapabilityNotice notice;
  CanonicalTask hub = remote.Task;
  hub.Title = "Water the plants";
  // The patch names the due date and the open state although only the title differs from what the
  // service has. The adapter has to find out for itself which parts need sending.
  TaskPatch full;
  full.Title = hub.Title;
  full.DueDate = hub.DueDate;
  full.Completed = false;
  auto r = a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice);
  ASSERT_TRUE(r) << r.error().Message();
  Json body = lastBody("update task");
  // In the fake, as applied by applyFields, a due_date replaces the whole due and ends the
  // recurrence. An unchanged date must therefore stay out of the request. A project_id would be
  // refused with 400.
  EXPECT_FALSE(body.contains("due_date") || body.contains("due_datetime") || body.contains("due_string")) << body;
  EXPECT_FALSE(body.contains("project_id"));
  EXPECT_TRUE((*fake.Task(id))["due"]["is_recurring"].get<bool>());
  EXPECT_EQ(fake.RequestCount("close") + fake.RequestCount("reopen"), 0u) << "already open";

  // Completing: closed once, and the recurring task moves a week on.
  full.Completed = true;
  hub.Completed = true;
  r = a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Task.Completed);
  EXPECT_EQ(fake.RequestCount("close"), 1u);
  EXPECT_EQ((*fake.Task(id))["due"]["date"], "2025-03-10");

  // A new due is sent.
  hub.Completed = false;
  full.Completed = false;
  // A date that differs from the pulled one is the case where the due must go out.
  hub.DueDate = "2025-04-01";
  full.DueDate = hub.DueDate;
  r = a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice);
  ASSERT_TRUE(r);
  EXPECT_EQ(lastBody("update task")["due_date"], "2025-04-01");
  EXPECT_EQ(notice.Message, "");

  // Remind with a time gives the plan notice of success.
  hub.Remind = true;
  hub.DueTime = "08:00";
  full.DueTime = "08:00";
  r = a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice);
  ASSERT_TRUE(r);
  EXPECT_EQ(notice.Code, "pro_reminder_info");

  // 403: a failure, with the plan notice.
  fake.Inject({"update task", 403});
  // Cleared first, since the notice still holds the code of the reminder case and would hide a
  // call that sets none.
  notice = {};
  r = a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("update Todoist task HTTP 403 -- ", 0), 0u) << r.error().Message();
  EXPECT_EQ(notice.Code, "plan_limit");
  EXPECT_EQ(notice.Message, "Task synced to Todoist. Timed and location reminders require Todoist Pro.");

  fake.Inject({"update task", 500});
  EXPECT_EQ(a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice).error().Message(),
            "update Todoist task HTTP 500");
  // The fields and the done state travel in separate requests. Here the update is accepted and the
  // close after it fails, so the error names the toggle and not the update.
  fake.Inject({"close", 500});
  full.Completed = hub.Completed = true;
  EXPECT_EQ(a.UpdateTask(bg, conn, project, remote.Ref, hub, full, notice).error().Message(),
            "toggle Todoist task HTTP 500");
  fake.Inject({"create task", 429});
  EXPECT_EQ(a.CreateTask(bg, conn, project, task("x")).error().Message(), "create Todoist task HTTP 429");

  // Deleting: gone already is fine.
  EXPECT_TRUE(a.DeleteTask(bg, conn, project, remote.Ref));
  EXPECT_FALSE(fake.Task(id));
  EXPECT_TRUE(a.DeleteTask(bg, conn, project, remote.Ref));
  fake.Inject({"delete task", 500});
  EXPECT_EQ(a.DeleteTask(bg, conn, project, remote.Ref).error().Message(), "delete Todoist task HTTP 500");
}

TEST_F(TodoistTest, RefusesOtherHosts) {
  // Plain HTTP to the right host, a host that merely begins with the right name, another host and
  // another scheme. Each has to be refused before a connection is made, which the log size below
  // confirms.
  for (const char* base : {"http://api.todoist.com/api/v1", "https://api.todoist.com.evil.example/api/v1",
                           "https://example.com/api/v1", "ftp://api.todoist.com/api/v1"}) {
    auto a = adapter(base);
    auto r = a.ListContainers(bg, conn);
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().Message().rfind("refusing untrusted Todoist host \"", 0), 0u) << r.error().Message();
  }
  // Host names are compared without regard to case, so this spelling is accepted and makes the one
  // request in the log.
  EXPECT_EQ(adapter("https://API.Todoist.COM/api/v1").ListContainers(bg, conn)->size(), 1u);
  auto log = fake.Log();
  EXPECT_EQ(log.size(), 1u) << "only the allowed host was reached";
  EXPECT_EQ(log[0].headers.find("Authorization")->second, "Bearer " + fake.Token());
}

// ---- Through the engine, over a temporary vault.

class TodoistSyncTest : public TodoistTest {
 public:
  base::testing::TempDir dir;
  fs::path vault = dir / "vault";
  fs::path statePath = vault / zz::vault::kMetaDirName / "tasksync" / "state.json";
  std::shared_ptr<testsupport::DirScanner> scanner = std::make_shared<testsupport::DirScanner>(vault);

  // Keeps one secret in memory and ignores the connection it is asked for. Tests change it between
  // runs to make the token invalid.
  class Tokens final : public TokenStore {
   public:
    std::string secret;
    Result<> DeleteSecret(const std::string&) override { return {}; }
    Result<std::string> LoadSecret(const std::string&) override { return secret; }
    Result<> SaveSecret(const std::string&, const std::string& s) override {
      secret = s;
      return {};
    }
  };
  std::shared_ptr<Tokens> tokens = std::make_shared<Tokens>();

  void SetUp() override {
    fs::create_directories(vault);
    tokens->secret = fake.Token();
    // The connection has to be in the state file before the first run, since run() hands the
    // engine no connection, just the path of this file. It ties the state to the fixture's
    // project.
    ASSERT_TRUE(UpdateState(bg, statePath, [&](State& s) -> Result<bool> {
      s.Connections.push_back({"conn_t", "todoist", "", "col_primary", "", "", project, "Z", "", "", "", {}});
      return true;
    }));
  }
  // Engine and adapter are new each time, as after a restart, so nothing kept inside them can
  // carry a test. Trouble with a connection shows up in Errors while the run itself succeeds; a
  // failed run is recorded as a test failure and yields an empty result.
  RunResult run() {
    EngineOptions o;
    o.StatePath = statePath;
    o.Scanner = scanner;
    o.Tokens = tokens;
    o.Providers["todoist"] = std::make_shared<Adapter>([&] {
      AdapterOptions a;
      a.CAFile = fake.CAFile();
      a.ConnectToLoopbackPort = fake.Port();
      return a;
    }());
    o.SyncNoteChecklists = true;
    auto r = Engine(o).RunOnce(bg);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : RunResult{};
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next run reads it.
  void writeNote(const std::string& rel, const std::string& text) { std::ofstream(vault / rel) << text; }
  std::string note(const std::string& rel) { return *base::readWholeFile(vault / rel); }
};

std::string errorsOf(const RunResult& r) {
  std::string s;
  for (const auto& e : r.Errors) s += e + "\n";
  return s;
}

TEST_F(TodoistSyncTest, ClosedIsNotDeletedAndDeletedIs) {
  writeNote("n.md",
            "- [ ] Buy milk [flag]\n- [ ] Call Ann [due: 2025-06-01]\n- [ ] Pay rent [flag]\n"
            "- [ ] Read [flag]\n");
  auto r = run();
  // The count is twice the four checklist items, while the fake ends up with four tasks, as the
  // size of ids confirms.
  ASSERT_EQ(r.Created, 8) << errorsOf(r);
  std::map<std::string, std::string> ids;
  for (const auto& t : fake.Tasks(project)) ids[t["content"]] = t["id"];
  ASSERT_EQ(ids.size(), 4u);
  // A closed task drops out of the listing of open tasks, just as a deleted one does, but turns up
  // among the completed ones. It must therefore arrive as an update that ticks the box in the
  // note.
  fake.CloseTask(ids["Buy milk"]);
  r = run();
  EXPECT_EQ(r.Deleted, 0) << errorsOf(r);
  EXPECT_EQ(r.Updated, 1);
  EXPECT_NE(note("n.md").find("- [x] Buy milk [flag] <!--"), std::string::npos) << note("n.md");
  EXPECT_EQ(LoadState(statePath)->Tasks.size(), 4u);
  // The tick just written to the note must not come back as a change of its own, so this run has
  // nothing to do.
  r = run();
  EXPECT_EQ(r.Updated + r.Deleted + r.Created, 0) << errorsOf(r);

  // This task is in neither listing afterwards, and that is what makes it a deletion: the state
  // goes from four tasks to three.
  fake.DeleteTask(ids["Call Ann"]);
  r = run();
  EXPECT_EQ(r.Deleted, 1) << errorsOf(r);
  EXPECT_EQ(LoadState(statePath)->Tasks.size(), 3u);
}

TEST_F(TodoistSyncTest, AFailingPageDeletesNothing) {
  for (int i = 0; i < 450; ++i) fake.AddTask(project, {{"content", "t" + std::to_string(i)}});
  auto r = run();
  ASSERT_EQ(r.Created, 450) << errorsOf(r);
  // The first page brings 200 of the 450 tasks. Taken for the full list, it would make the other
  // 250 look deleted, so the pull has to end in an error with the state untouched.
  fake.Inject({"tasks", 500, 1, 1});
  r = run();
  EXPECT_EQ(errorsOf(r), "todoist tasks returned HTTP 500\n");
  EXPECT_EQ(r.Deleted + r.Skipped, 0);
  auto st = LoadState(statePath);
  EXPECT_EQ(st->Tasks.size(), 450u);
  EXPECT_EQ(st->Connections[0].AuthError, "todoist tasks returned HTTP 500");

  tokens->secret = "revoked";
  r = run();
  EXPECT_EQ(LoadState(statePath)->Connections[0].AuthError, "todoist token expired or revoked; reconnect in Settings");
  // The valid token has to be back before the project goes. Otherwise the fake would answer 401
  // and the run would report the token again.
  tokens->secret = fake.Token();
  fake.DeleteProject(project);
  r = run();
  EXPECT_EQ(errorsOf(r), "the Todoist project of this connection no longer exists -- reconnect in Settings\n");
  EXPECT_EQ(LoadState(statePath)->Tasks.size(), 450u);
}

}  // namespace
}  // namespace zz::tasksync::todoist
