// Two-way runs through the engine over a temporary vault, with one Todoist
// connection (the loopback fake over HTTPS) and one Google Tasks connection
// (the adapter over its in-memory client, and over the Google Tasks client
// against the fake Google server).
#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/tasksync/engine.h"
#include "internal/tasksync/google/adapter.h"
#include "internal/tasksync/google/googlefake/tasks_side.h"
#include "internal/tasksync/markdown.h"
#include "internal/tasksync/testsupport/scanner.h"
#include "internal/tasksync/todoist/adapter.h"
#include "internal/tasksync/todoist/todoistfake/todoistfake.h"
#include "internal/vault/note_walker.h"

namespace zz::tasksync {
namespace {

const Context bg = Context::Background();

class OneToken final : public TokenStore {
 public:
  explicit OneToken(std::string t) : token(std::move(t)) {}
  std::string token;
  Result<> DeleteSecret(const std::string&) override { return {}; }
  Result<std::string> LoadSecret(const std::string&) override { return token; }
  Result<> SaveSecret(const std::string&, const std::string&) override { return {}; }
};

std::string errorsOf(const RunResult& r) {
  std::string s;
  for (const auto& e : r.Errors) s += e + "\n";
  return s;
}

class TwoWayTest : public ::testing::TestWithParam<std::string> {
 public:
  todoist::fake::TodoistFake todo;
  std::string project = todo.AddProject("Zarovarazuvu");
  std::unique_ptr<google::fake::TasksSide> gside;
  std::string glist;
  base::testing::TempDir dir;
  fs::path vault = dir / "vault";
  fs::path statePath = vault / zz::vault::kMetaDirName / "tasksync" / "state.json";
  std::shared_ptr<testsupport::DirScanner> scanner = std::make_shared<testsupport::DirScanner>(vault);
  // How far the local clock is off the real one.
  std::chrono::seconds localSkew{0};

  // Puts both connections in the state file before the first run, each already pointing at its
  // remote list, so the tests skip any connecting step.
  void SetUp() override {
    auto side = google::fake::NewSide(GetParam());
    ASSERT_TRUE(side) << side.error().Message();
    gside = std::move(*side);
    glist = gside->DefaultList();
    fs::create_directories(vault);
    ASSERT_TRUE(UpdateState(bg, statePath, [&](State& s) -> Result<bool> {
      s.Connections.push_back(
          {"conn_t", "todoist", "", "col_primary", "", "", project, "Zarovarazuvu", "", "", "", {}});
      s.Connections.push_back({"conn_g", "google_tasks", "", "col_primary", "", "", glist, "My Tasks", "", "", "", {}});
      return true;
    }));
  }

  SysTime now() const { return std::chrono::system_clock::now() + localSkew; }

  // Builds a new engine and new adapters on every call. What one run learned reaches the next
  // through the state file, the note and the services, plus the scanner, which is shared. A failed
  // run is recorded as a test failure and gives an empty result, so the caller carries on.
  RunResult run() {
    EngineOptions o;
    o.StatePath = statePath;
    o.Scanner = scanner;
    o.Tokens = std::make_shared<OneToken>(todo.Token());
    todoist::AdapterOptions a;
    a.CAFile = todo.CAFile();
    a.ConnectToLoopbackPort = todo.Port();
    a.Now = [this] { return now(); };
    o.Providers["todoist"] = std::make_shared<todoist::Adapter>(a);
    o.Providers["google_tasks"] = std::make_shared<google::Adapter>(gside->AdapterClient());
    o.SyncNoteChecklists = true;
    o.Now = [this] { return now(); };
    auto r = Engine(o).RunOnce(bg);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : RunResult{};
  }

  void writeNote(const std::string& rel, const std::string& text) { std::ofstream(vault / rel) << text; }
  std::string note(const std::string& rel) { return *base::readWholeFile(vault / rel); }
  // Finds the first task with this title, open or closed, or gives an empty string, which the
  // tests read as deleted. It matches the current title, so after a rename has synced the new one
  // must be used.
  std::string todoID(const std::string& content) {
    for (const auto& t : todo.Tasks(project)) {
      if (t["content"] == content) return t["id"];
    }
    return "";
  }
  std::string googleID(const std::string& title) {
    for (const auto& t : gside->Tasks(glist)) {
      if (t.Title == title) return t.ID;
    }
    return "";
  }
  // The note's task line with this title.
  std::optional<ParsedNoteTask> line(const std::string& title) {
    for (auto& p : ExtractNoteTasks("n.md", note("n.md"))) {
      if (p.Task.Title == title) return p;
    }
    return std::nullopt;
  }
};

TEST_P(TwoWayTest, ChangesTravelEveryWay) {
  writeNote("n.md",
            "# Week\n- [ ] Pay rent [due: 2025-06-01]\n- [ ] Call Ann [due: 2025-06-02]\n"
            "- [ ] Book flights [flag]\n- [ ] Buy milk [flag]\n");
  auto r = run();
  ASSERT_TRUE(r.Errors.empty()) << errorsOf(r);
  EXPECT_EQ(r.Created, 4 + 4 + 4);
  EXPECT_EQ(todo.Tasks(project).size(), 4u);
  EXPECT_EQ(gside->Tasks(glist).size(), 4u);
  EXPECT_EQ(gside->Get(glist, googleID("Pay rent"))->Notes, "[zariva:note=n.md]");

  // In Todoist: a title edit and a cleared due; in Google: a title edit with
  // a completion, and a cleared due.
  todo.UpdateTask(todoID("Pay rent"), {{"content", "Pay the rent"}});
  todo.UpdateTask(todoID("Call Ann"), {{"due_string", "no date"}});
  gside->Edit(glist, googleID("Book flights"), [](google::Task& t) {
    t.Title = "Book the flights";
    t.Status = "completed";
  });
  gside->Edit(glist, googleID("Pay rent"), [](google::Task& t) { t.Due.clear(); });
  r = run();
  ASSERT_TRUE(r.Errors.empty()) << errorsOf(r);

  auto rent = line("Pay the rent");
  ASSERT_TRUE(rent) << note("n.md");
  EXPECT_EQ(rent->Task.DueDate, "") << "Google's cleared due reached the note";
  EXPECT_EQ(gside->Get(glist, googleID("Pay the rent"))->Due, "");
  // A missing due key and a null one both count as cleared.
  EXPECT_FALSE((*todo.Task(todoID("Pay the rent"))).contains("due") &&
               (*todo.Task(todoID("Pay the rent")))["due"].is_object());

  auto ann = line("Call Ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->Task.DueDate, "");
  EXPECT_EQ(gside->Get(glist, googleID("Call Ann"))->Due, "");

  auto flights = line("Book the flights");
  ASSERT_TRUE(flights);
  EXPECT_TRUE(flights->Task.Completed);
  // Must hold before the next line, which dereferences the task looked up by this id.
  ASSERT_FALSE(todoID("Book the flights").empty());
  EXPECT_TRUE((*todo.Task(todoID("Book the flights")))["checked"].get<bool>());

  // A further run changes nothing anywhere.
  auto before = note("n.md");
  r = run();
  // None of the counters can hide behind another, as the sum is zero only when all four are. This
  // catches a run that takes its own earlier writes for new changes.
  EXPECT_EQ(r.Created + r.Updated + r.Deleted + r.Linked, 0) << errorsOf(r);
  EXPECT_EQ(note("n.md"), before);

  // The same field in a service and in the note: the service's value, and
  // the note's text kept aside.
  std::string text = note("n.md");
  // Swaps only the 8 characters of "Buy milk", leaving the rest of the line and the note as the
  // last run wrote them.
  text.replace(text.find("Buy milk"), 8, "Buy oat milk");
  writeNote("n.md", text);
  gside->Edit(glist, googleID("Buy milk"), [](google::Task& t) { t.Title = "Buy soy milk"; });
  r = run();
  ASSERT_TRUE(r.Errors.empty()) << errorsOf(r);
  EXPECT_TRUE(line("Buy soy milk")) << note("n.md");
  EXPECT_FALSE(todoID("Buy soy milk").empty());
  auto st = LoadState(statePath);
  // Exactly one conflict in the whole test so far: the earlier edits to different fields of "Pay
  // rent" merged without leaving a record.
  ASSERT_EQ(st->Conflicts.size(), 1u);
  EXPECT_EQ(st->Conflicts[0].SupersededText, "Buy oat milk");
  EXPECT_EQ(st->Conflicts[0].Provider, "google_tasks");

  // A deletion in a service: through the guard, the other copy goes, and
  // nothing comes back.
  gside->Remove(glist, googleID("Call Ann"));
  r = run();
  EXPECT_EQ(r.Deleted, 1) << errorsOf(r);
  EXPECT_TRUE(todoID("Call Ann").empty());
  // The line is still in the note, so further runs must not take it for a new task and create it
  // in the services again.
  for (int i = 0; i < 2; ++i) {
    r = run();
    EXPECT_EQ(r.Created, 0) << errorsOf(r);
  }
  EXPECT_TRUE(todoID("Call Ann").empty());
  EXPECT_TRUE(googleID("Call Ann").empty());
  EXPECT_TRUE(line("Call Ann")) << "the line stays as it is";
}

// A closed task leaves the open listing, much as a deleted one does. The engine has to tell the
// two apart even when the clocks disagree.
TEST_P(TwoWayTest, ClockSkewNeverTurnsCompletionsIntoDeletions) {
  std::string text = "- [ ] One [flag]\n- [ ] Two [flag]\n- [ ] Three [flag]\n- [ ] Four [flag]\n";
  writeNote("n.md", text);
  auto r = run();
  ASSERT_TRUE(r.Errors.empty()) << errorsOf(r);

  // Each step sets both clocks, so no skew carries over. "One" closes three hours ahead of the
  // local clock, "Two" three hours behind it, at a time before the previous run, and "Three" with
  // the local clock two hours slow.
  struct Step {
    const char* task;
    std::chrono::hours service, local;
  } steps[] = {
      {"One", std::chrono::hours(3), std::chrono::hours(0)},
      {"Two", std::chrono::hours(-3), std::chrono::hours(0)},
      {"Three", std::chrono::hours(0), std::chrono::hours(-2)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.task);
    todo.SetClockOffset(s.service);
    // The offset is set first so that the closing happens on the skewed clock.
    todo.CloseTask(todoID(s.task));
    localSkew = s.local;
    r = run();
    EXPECT_EQ(r.Deleted, 0) << errorsOf(r);
    EXPECT_TRUE(r.Errors.empty()) << errorsOf(r);
    EXPECT_TRUE(line(s.task)->Task.Completed) << note("n.md");
    EXPECT_EQ(gside->Get(glist, googleID(s.task))->Status, "completed");
    // Repeats the run under the same skew, as a misread time could also show up only once the
    // completion is already in the state.
    r = run();
    EXPECT_EQ(r.Deleted + r.Created, 0) << errorsOf(r);
  }
  // Tasks() includes closed tasks, so three completed and one untouched still make four.
  EXPECT_EQ(todo.Tasks(project).size(), 4u);
  EXPECT_EQ(gside->Tasks(glist).size(), 4u);
  EXPECT_EQ(LoadState(statePath)->Tasks.size(), 4u);
}

// The name function is needed because test names may not contain a hyphen, as "fake-google" does.
INSTANTIATE_TEST_SUITE_P(GoogleClients, TwoWayTest, ::testing::Values("memory", "fake-google"),
                         [](const auto& info) { return info.param == "memory" ? "Memory" : "FakeGoogle"; });

}  // namespace
}  // namespace zz::tasksync
