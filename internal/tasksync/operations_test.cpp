/*
 * Runs the engine's list, add, toggle, delete, preview and connection calls against notes, a state
 * file and scripted services, and checks both what the caller gets and what is stored. engine()
 * builds a new Engine from the shared opts for each call, so what one call passes to the next goes
 * through the state file, the notes or the services. Several tests put a run() between operations,
 * to show that a sync pass neither undoes nor repeats what the user did.
 */
#include <gtest/gtest.h>

#include <thread>

#include "internal/tasksync/engine_test_fixture.h"

namespace zz::tasksync {
namespace {

class OperationsTest : public EngineTest {
 public:
  // Counts the calls of opts.SaveStateFunc, which shows whether an operation saved. Where the
  // preparation may save too, a test sets it back to 0 before the part it checks.
  int saves = 0;
  void SetUp() override {
    EngineTest::SetUp();
    opts.Zone = nullptr;
    opts.SaveStateFunc = [this](const fs::path& p, const State& s) {
      ++saves;
      return SaveState(p, s);
    };
  }
  Engine engine() { return Engine(opts); }
  std::vector<CanonicalTask> list() {
    auto r = engine().ListTasks(Context::Background());
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : std::vector<CanonicalTask>{};
  }
  std::string addHub(const std::string& text) {
    auto t = engine().QuickAdd(Context::Background(), text);
    EXPECT_TRUE(t) << t.error().Message();
    return t ? t->ID : "";
  }
  static std::vector<std::string> titles(const std::vector<CanonicalTask>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t.Title);
    return out;
  }
};

TEST_F(OperationsTest, ListShowsBadgesSortOrderAndUntrackedLines) {
  connect("conn_a", "todoist");
  connect("conn_b", "todoist");
  connect("conn_g", "google_tasks");
  // Fills the hub directly, which allows links to conn_gone, a connection that has no record.
  ASSERT_TRUE(UpdateState(Context::Background(), statePath, [&](State& s) -> Result<bool> {
    auto put = [&](const std::string& id, const std::string& title, const std::string& due, bool flag, bool done,
                   std::vector<std::string> links) {
      TrackedTask t;
      t.Task = task(title, due);
      t.Task.ID = id;
      t.Task.Flagged = flag;
      t.Task.Completed = done;
      for (const auto& c : links) t.Links[c] = RemoteLink{c, "list", "r-" + id, "", "", "", {}, {}};
      s.Tasks[id] = t;
    };
    put("tsk_1", "unflagged today", "2024-05-15", false, false, {"conn_a", "conn_b", "conn_gone"});
    put("tsk_2", "flagged no date", "", true, false, {"conn_g", "conn_a"});
    put("tsk_3", "early", "2024-01-02", false, false, {"conn_gone"});
    put("tsk_4", "later", "2024-01-10", false, false, {});
    put("tsk_5", "no date", "", false, false, {});
    put("tsk_6", "done", "", true, true, {});
    // Flagged, yet expected last: completion is compared before the flag.
    put("tsk_7", "Zebra", "2024-01-10", false, false, {});
    put("tsk_8", "apple", "2024-01-10", false, false, {});
    return true;
  }));
  // Of these two lines only the dated one is expected in the list; the other does not pass the
  // checklist filter.
  writeNote("Trips/Summer.md", "# Summer\n\n- [ ] Book ferry [due: 2024-06-01]\n- [ ] no date, not flagged\n");
  auto tasks = list();
  // The three tasks due on 2024-01-10 come in byte order of their titles, capitals before small
  // letters: Zebra, apple, later. "flagged no date" leads in spite of its missing date, while the
  // plain "no date" follows the open dated ones.
  EXPECT_EQ(titles(tasks), (std::vector<std::string>{"flagged no date", "early", "Zebra", "apple", "later",
                                                     "unflagged today", "Book ferry", "no date", "done"}));
  std::map<std::string, CanonicalTask> byTitle;
  for (const auto& t : tasks) byTitle[t.Title] = t;
  EXPECT_EQ(byTitle["unflagged today"].SyncedProviders, std::vector<ProviderID>{"todoist"});
  EXPECT_EQ(byTitle["flagged no date"].SyncedProviders, (std::vector<ProviderID>{"google_tasks", "todoist"}));
  EXPECT_TRUE(byTitle["early"].SyncedProviders.empty()) << "its connection was removed";
  const auto& ferry = byTitle["Book ferry"];
  EXPECT_EQ(ferry.ID.substr(0, ferry.ID.find('~')), "note:Trips/Summer.md:3");
  EXPECT_EQ(ferry.ID.size(), std::string("note:Trips/Summer.md:3~").size() + 8);
  EXPECT_EQ(ferry.NoteRef, "Trips/Summer.md");
  EXPECT_EQ(ferry.NoteLine, 3);
  EXPECT_EQ(ferry.CollectionID, "col_primary");

  // A marked line whose task is in the hub lists once, as the hub task.
  writeNote("Trips/Summer.md", "- [ ] Book ferry [due: 2024-06-01] <!-- zariva:tsk_5 -->\n");
  tasks = list();
  // The line lists under the hub task's title, "no date", so its own text must not show up as a
  // second entry.
  EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return t.Title == "Book ferry"; }), 0);
  EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return t.ID == "tsk_5"; }), 1);
}

TEST_F(OperationsTest, TogglesAnUntrackedNoteLine) {
  // The extra blanks and the trailing word show that a toggle changes the box and nothing else on
  // the line.
  const std::string text = "# Summer\n\n- [ ] Book ferry [due: 2024-06-01]   extra\n";
  writeNote("Trips/Summer.md", text);
  auto id = list().at(0).ID;
  auto t = engine().ToggleTask(Context::Background(), id, true);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(note("Trips/Summer.md"), "# Summer\n\n- [x] Book ferry [due: 2024-06-01]   extra\n");
  EXPECT_TRUE(t->Completed);
  EXPECT_EQ(t->NoteRef, "Trips/Summer.md");
  EXPECT_EQ(t->NoteLine, 3);
  EXPECT_EQ(saves, 0) << "the state file is not touched";
  // The returned id names the line as it reads now: it toggles back.
  ASSERT_TRUE(engine().ToggleTask(Context::Background(), t->ID, false));
  EXPECT_EQ(note("Trips/Summer.md"), text);
  // Without the check digits the line number alone is used.
  ASSERT_TRUE(engine().ToggleTask(Context::Background(), "note:Trips/Summer.md:3", true));
  EXPECT_EQ(note("Trips/Summer.md").find("- [x] Book ferry"), text.find("- [ ] Book ferry"));

  // The first id has no colon after the prefix, the second an empty path, the third no digits
  // after the last colon; the fourth is well formed but names a note that is not there.
  struct Refusal {
    const char* id;
    const char* error;
  } refusals[] = {
      {"note:3", "invalid note task id \"note:3\""},
      {"note::3", "invalid note task id \"note::3\""},
      {"note:Trips/Summer.md:x", "invalid note task line \"note:Trips/Summer.md:x\""},
      {"note:Trips/Winter.md:3", "note \"Trips/Winter.md\" not found"},
  };
  for (const auto& r : refusals) {
    auto got = engine().ToggleTask(Context::Background(), r.id, true);
    ASSERT_FALSE(got) << r.id;
    EXPECT_EQ(got.error().Message(), r.error);
  }
  // A line number that is no task line: nothing happens.
  auto none = engine().ToggleTask(Context::Background(), "note:Trips/Summer.md:1", true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ID.empty());
}

TEST_F(OperationsTest, ATransientToggleAfterAnInsertedLine) {
  writeNote("List.md", "- [ ] first task [flag]\n- [ ] second task [flag]\n");
  auto tasks = list();
  std::string firstID;
  for (const auto& t : tasks) {
    if (t.Title == "first task") firstID = t.ID;
  }
  writeNote("List.md", "- [ ] inserted [flag]\n- [ ] first task [flag]\n- [ ] second task [flag]\n");
  auto refused = engine().ToggleTask(Context::Background(), firstID, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the note changed; reload the task list");
  EXPECT_EQ(note("List.md"), "- [ ] inserted [flag]\n- [ ] first task [flag]\n- [ ] second task [flag]\n");
  // An id without the check digits names a line by number, whatever it holds.
  ASSERT_TRUE(engine().ToggleTask(Context::Background(), "note:List.md:1", true));
  EXPECT_EQ(note("List.md"), "- [x] inserted [flag]\n- [ ] first task [flag]\n- [ ] second task [flag]\n");
}

TEST_F(OperationsTest, ToggleOfAHubTaskRewritesItsLineKeepingRemindAndOwner) {
  writeNote("Work.md", "- [ ] Ship it [due: 2024-05-20] [remind] [owner: Kim]\n");
  run();
  const std::string id = hub("Ship it").Task.ID;
  ASSERT_FALSE(id.empty());
  saves = 0;
  auto t = engine().ToggleTask(Context::Background(), id, true);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_TRUE(t->Completed);
  EXPECT_EQ(t->CompletedAt, nowRFC3339(opts));
  // [remind] and [owner: Kim] must come through the rewrite unchanged and in their places.
  EXPECT_EQ(note("Work.md"), "- [x] Ship it [due: 2024-05-20] [remind] [owner: Kim] <!-- zariva:" + id + " -->\n");
  EXPECT_EQ(saves, 1);
  // The base hash must match the line just written, or the next toggle would take the engine's own
  // rewrite for an edit by the user.
  EXPECT_EQ(hub("Ship it").NoteBaseHash, noteLineHash(hub("Ship it").Task));
  t = engine().ToggleTask(Context::Background(), id, false);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->CompletedAt.empty());
  EXPECT_EQ(note("Work.md"), "- [ ] Ship it [due: 2024-05-20] [remind] [owner: Kim] <!-- zariva:" + id + " -->\n");

  // A title edited in the note since the last run is not overwritten: the
  // line gets the new flag, the edit reaches the hub in the next run.
  writeNote("Work.md", "- [ ] Ship it today [due: 2024-05-20] [remind] [owner: Kim] <!-- zariva:" + id + " -->\n");
  ASSERT_TRUE(engine().ToggleTask(Context::Background(), id, true));
  EXPECT_EQ(note("Work.md"),
            "- [x] Ship it today [due: 2024-05-20] [remind] [owner: Kim] <!-- zariva:" + id + " -->\n");
  run();
  EXPECT_TRUE(hub("Ship it today").Task.Completed);

  auto missing = engine().ToggleTask(Context::Background(), "tsk_nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "task \"tsk_nope\" not found");
}

TEST_F(OperationsTest, QuickAddAndRefusalsThatWriteNothing) {
  auto blank = engine().QuickAdd(Context::Background(), " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "task title cannot be empty");
  // Neither id is in the state, so both deletes succeed without saving.
  EXPECT_TRUE(engine().DeleteTask(Context::Background(), "tsk_unknown"));
  EXPECT_TRUE(engine().DeleteTask(Context::Background(), "note:Trips/Summer.md:3"));
  EXPECT_EQ(saves, 0);
  // Three calls so far and still no file: the blank add stops before updateState, and the deletes
  // tell it not to save.
  EXPECT_FALSE(fs::exists(statePath));

  // With no zone set in opts, zoneOf takes the machine's own. At noon UTC it is 15 May in zones
  // from twelve hours behind to just short of twelve ahead, so "tomorrow" is 16 May in all of
  // those.
  clock = *ParseRFC3339("2024-05-15T12:00:00Z");
  auto t = engine().QuickAdd(Context::Background(), "  Call Ann tomorrow 3pm !high #work ");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(t->Title, "Call Ann");
  EXPECT_EQ(t->DueDate, "2024-05-16");
  EXPECT_EQ(t->CollectionID, "col_primary");
  EXPECT_EQ(t->ID.size(), 36u);
  EXPECT_EQ(t->UpdatedAt, nowRFC3339(opts));
  auto st = state();
  ASSERT_EQ(st.Tasks.count(t->ID), 1u);
  // A quick add only writes to the hub: links come with a later run, and there is no note line
  // behind the task.
  EXPECT_TRUE(st.Tasks[t->ID].Links.empty());
  EXPECT_TRUE(st.Tasks[t->ID].Task.NoteRef.empty());
}

TEST_F(OperationsTest, DeleteKeepsTheNoteLineAndTheTaskStaysGone) {
  connect("conn_t", "todoist");
  writeNote("Garden.md", "- [ ] Water plants [flag]\n");
  run();
  const std::string id = hub("Water plants").Task.ID;
  const std::string line = note("Garden.md");
  ASSERT_EQ(todo->Tasks("list").size(), 1u);
  ASSERT_TRUE(engine().DeleteTask(Context::Background(), id));
  EXPECT_EQ(note("Garden.md"), line);
  EXPECT_TRUE(todo->Tasks("list").empty());
  // The line is still in the note, so this run must neither take it in again nor create a new copy
  // in the service.
  auto r = run();
  EXPECT_EQ(r.Created, 0) << errorsOf(r);
  EXPECT_TRUE(state().Tasks.empty());
  EXPECT_TRUE(todo->Tasks("list").empty());
}

TEST_F(OperationsTest, DeleteAgainstAFailingOrMissingRemote) {
  connect("conn_t", "todoist");
  addHub("Pay bills");
  run();
  const std::string id = hub("Pay bills").Task.ID;
  // The first DeleteTask call fails. Nothing was deleted before it, so the engine saves nothing:
  // task, link and badge stay, and the delete can be tried again.
  todo->FailOn("DeleteTask", 1, Error("delete Todoist task HTTP 500"));
  auto failed = engine().DeleteTask(Context::Background(), id);
  ASSERT_FALSE(failed);
  // Searched for rather than compared, because DeleteTask wraps the message in its own.
  EXPECT_NE(failed.error().Message().find("HTTP 500"), std::string::npos) << failed.error().Message();
  auto tasks = list();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].SyncedProviders, std::vector<ProviderID>{"todoist"});
  EXPECT_EQ(hub("Pay bills").Links.count("conn_t"), 1u);

  // Gone in the service already: the delete succeeds and nothing returns.
  todo->Remove(remoteID("Pay bills"));
  ASSERT_TRUE(engine().DeleteTask(Context::Background(), id));
  EXPECT_TRUE(list().empty());
  int creates = todo->CallCount("CreateTask");
  auto r = run();
  EXPECT_EQ(r.Created, 0) << errorsOf(r);
  EXPECT_EQ(todo->CallCount("CreateTask"), creates);
  EXPECT_TRUE(state().Tasks.empty());
}

TEST_F(OperationsTest, PreviewCountsWithoutSaving) {
  opts.SyncNoteChecklists = true;
  addHub("Buy milk");
  // The open line and the hub task have the same key, and so does the remote "buy milk " in spite
  // of its case and trailing blank. One of the two pairs with it (linked 1) and the other remains
  // (push 1). "Remote only" is the import; "Old" and "finished" are completed and do not count.
  writeNote("Shop.md", "- [ ] Buy milk [flag]\n- [x] Old [flag]\n");
  todo->Add("list", task("buy milk "));
  auto done = task("finished");
  done.Completed = true;
  todo->Add("list", done);
  todo->Add("list", task("Remote only"));
  saves = 0;
  Conn conn{"conn_new", "", "tok", "", ""};
  // No connection conn_new is stored: the preview works with the one passed in, so it can be shown
  // before connecting.
  auto plan = engine().PreviewConnection(Context::Background(), "todoist", "Todoist", "", conn);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->LinkedCount, 1);
  EXPECT_EQ(plan->PushCount, 1);
  EXPECT_EQ(plan->ImportCount, 1);
  EXPECT_EQ(plan->DeleteCount, 0);
  EXPECT_EQ(plan->ConnectionID, "conn_new");
  EXPECT_EQ(plan->AccountLabel, "Todoist");
  EXPECT_EQ(saves, 0);
  auto none = engine().PreviewConnection(Context::Background(), "ticktick", "", "", conn);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "provider \"ticktick\" is not registered");
}

TEST_F(OperationsTest, ConnectionsAreSavedInPlaceAndRemovedWithTheirLinksAndSecrets) {
  connect("conn_t", "todoist");
  connect("conn_g", "google_tasks");
  addHub("Linked");
  run();
  // Same id as an existing connection, with the collection left empty: the record must be replaced
  // at position 0 and get the primary collection.
  ConnectionRecord rec{"conn_t", "todoist", "", "", "Todoist", "", "p2", "Other", "", "", "", {}};
  ASSERT_TRUE(engine().UpsertConnection(Context::Background(), rec));
  auto st = state();
  ASSERT_EQ(st.Connections.size(), 2u);
  EXPECT_EQ(st.Connections[0].ID, "conn_t");
  EXPECT_EQ(st.Connections[0].RemoteListID, "p2");
  EXPECT_EQ(st.Connections[0].CollectionID, "col_primary");
  ASSERT_TRUE(engine().Disconnect(Context::Background(), "conn_t"));
  st = state();
  ASSERT_EQ(st.Connections.size(), 1u);
  EXPECT_EQ(hub("Linked").Links.count("conn_t"), 0u);
  EXPECT_EQ(hub("Linked").Links.count("conn_g"), 1u);
  EXPECT_EQ(tokens->secrets.count("conn_t"), 0u);
  EXPECT_TRUE(engine().Disconnect(Context::Background(), "conn_unknown"));
}

// Quick adds and toggles made while a pass holds the state lock wait for
// it: none of them is lost to the pass's final save, and the pass's own
// changes stay.
TEST_F(OperationsTest, OperationsDuringARunAreKept) {
  connect("conn_t", "todoist");
  std::vector<std::string> toToggle;
  for (int i = 0; i < 20; ++i) toToggle.push_back(addHub("toggle me " + std::to_string(i)));
  todo->Add("list", task("from the service"));
  std::vector<std::thread> users;
  std::atomic<int> failures{0};
  todo->SetCallHook([&](const std::string& op) {
    // Starts the threads once, at the first pull, when the run already holds the state lock. They
    // cannot be joined in here: the run would wait for threads that wait for its lock.
    if (op != "PullChanges" || !users.empty()) return;
    for (int i = 0; i < 50; ++i) {
      users.emplace_back([&, i] {
        if (!engine().QuickAdd(Context::Background(), "added " + std::to_string(i))) ++failures;
      });
    }
    for (const auto& id : toToggle) {
      users.emplace_back([&, id] {
        if (!engine().ToggleTask(Context::Background(), id, true)) ++failures;
      });
    }
  });
  auto r = run();
  for (auto& u : users) u.join();
  // The hook refers to local variables of this test, so it is removed before they go.
  todo->SetCallHook(nullptr);
  EXPECT_EQ(failures.load(), 0);
  auto st = state();
  int added = 0, ticked = 0;
  for (const auto& [id, t] : st.Tasks) {
    if (t.Task.Title.starts_with("added ")) ++added;
    if (t.Task.Title.starts_with("toggle me ") && t.Task.Completed) ++ticked;
  }
  EXPECT_EQ(added, 50);
  EXPECT_EQ(ticked, 20);
  EXPECT_EQ(hub("from the service").Links.count("conn_t"), 1u) << "the run's import stays";
  EXPECT_EQ(hub("toggle me 3").Links.count("conn_t"), 1u) << "the run's pushes stay";
  // The 20 pushed tasks plus the one import; the 50 quick adds came too late for this run.
  EXPECT_EQ(r.Created, 21);
}

}  // namespace
}  // namespace zz::tasksync
