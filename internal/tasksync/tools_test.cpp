/*
 * Checks the five task-sync tools through the JSON text a model would send and receive. The
 * fixture builds a ToolDeps whose callbacks read its own fields, so a test can flip the switch,
 * hide notes or count engines and see the effect on the next call. Each call goes from Tools to
 * the tool's Execute and then to an engine over the fixture's vault, and the tests compare the
 * reply or the exact error message.
 */
#include "internal/tasksync/tools.h"

#include <gtest/gtest.h>

#include "internal/tasksync/engine_test_fixture.h"

namespace zz::tasksync {
namespace {

// The message the stubbed runner gives back; the run test expects to see it word for word in the
// tool's error.
inline constexpr Sentinel ErrInProgress{"a task sync pass is already in progress"};

// The lambdas in deps() capture this, so tools built from them must not outlive the fixture
// object.
class ToolsTest : public EngineTest {
 public:
  bool enabled = true;
  // Counts how often a tool asked for an engine; zero proves that a call was refused before it got
  // that far.
  int engines = 0;
  std::set<std::string> hiddenNotes;
  ToolDeps deps() {
    ToolDeps d;
    d.Enabled = [this] { return enabled; };
    d.DisabledErr = Error("this integration is turned off (Settings → Integrations)");
    d.Engine = [this]() -> Result<Engine> {
      ++engines;
      return Engine(opts);
    };
    // Always fails, so tasksync_run is tested for passing the runner's error on, not for a real
    // pass.
    d.RunSync = [](const Context&) -> Result<RunResult> { return Error(ErrInProgress); };
    d.NoteHiddenFromAI = [this](const std::string& p) { return hiddenNotes.count(p) > 0; };
    return d;
  }
  // Looks a tool up by its name, so the callers do not depend on the list's order. An unknown name
  // fails the test and gives a default Tool.
  static aitools::Tool tool(const std::vector<aitools::Tool>& ts, const std::string& name) {
    for (const auto& t : ts) {
      if (t.Name == name) return t;
    }
    ADD_FAILURE() << name;
    return {};
  }
  // Builds the tool list anew for each call, so nothing can carry over between calls except what
  // the vault and the fixture hold.
  Result<std::string> call(const std::string& name, std::string_view args = "{}") {
    return tool(Tools(deps()), name).Execute(Context::Background(), args);
  }
};

// Names, schemas and descriptions are compared as exact text, in list order, so a change of
// wording or of key order in a schema fails here too.
TEST_F(ToolsTest, RecordsAsTheModelSeesThem) {
  struct Want {
    const char* name;
    bool readOnly;
    const char* schema;
    const char* description;
  } want[] = {
      {"tasksync_list", true, R"({"type":"object","properties":{}})",
       "List tasks from Zedizedu's unified task hub and due/flagged note checklists. PGP-encrypted notes are "
       "excluded."},
      {"tasksync_status", true, R"({"type":"object","properties":{}})",
       "Read connected task sync providers, last sync timestamp, and capability notices without exposing "
       "credentials."},
      {"tasksync_create", false,
       R"({"type":"object","properties":{"input":{"type":"string","description":"Task title with optional due date/time and !high/!flag priority"}},"required":["input"]})",
       "Create a task in Zedizedu's unified task hub (supports natural-language due dates and !high/!medium/!low "
       "priority)."},
      {"tasksync_complete", false,
       R"({"type":"object","properties":{"taskId":{"type":"string"},"completed":{"type":"boolean"}},"required":["taskId","completed"]})",
       "Mark a task completed or incomplete in Zedizedu's unified task hub and propagate on sync."},
      {"tasksync_run", false, R"({"type":"object","properties":{}})",
       "Run one two-way task reconciliation pass across all connected task providers."},
  };
  auto tools = Tools(deps());
  // An assertion, not an expectation: the loop below indexes five entries and must not run on a
  // shorter list.
  ASSERT_EQ(tools.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tools[i].Name, want[i].name);
    EXPECT_EQ(tools[i].ReadOnly, want[i].readOnly) << want[i].name;
    EXPECT_EQ(tools[i].Parameters, want[i].schema) << want[i].name;
    EXPECT_EQ(tools[i].Description, want[i].description) << want[i].name;
  }
}

TEST_F(ToolsTest, SwitchedOffEveryToolIsRefusedBeforeTheVault) {
  enabled = false;
  for (const auto& t : Tools(deps())) {
    // One argument object carries the fields of every tool, so a refusal cannot come from a
    // missing argument.
    auto r = t.Execute(Context::Background(), R"({"input":"x","taskId":"tsk_1","completed":true})");
    ASSERT_FALSE(r) << t.Name;
    EXPECT_EQ(r.error().Message(), "this integration is turned off (Settings → Integrations)");
  }
  EXPECT_EQ(engines, 0);
  ToolDeps bare = deps();
  // Without an error of its own the switch falls back to the kTaskSyncDisabled text.
  bare.DisabledErr.reset();
  auto r = tool(Tools(bare), "tasksync_list").Execute(Context::Background(), "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "task sync integration is disabled");
  // enabled is still false here, but with no Enabled callback it is not consulted and the
  // integration counts as on.
  bare.Enabled = nullptr;
  r = tool(Tools(bare), "tasksync_list").Execute(Context::Background(), "{}");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, "[]");
}

TEST_F(ToolsTest, StatusCreateCompleteAndRun) {
  auto status = call("tasksync_status");
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(*status, R"({"connections":null,"taskCount":0,"lastSyncAt":""})");
  // Asking for the status must not create the state file.
  EXPECT_FALSE(fs::exists(statePath));

  // A missing input is treated like an empty title rather than as malformed arguments.
  auto empty = call("tasksync_create", "{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "task title cannot be empty");

  auto created = call("tasksync_create", R"({"input":"water plants friday !low"})");
  ASSERT_TRUE(created) << created.error().Message();
  auto task = Json::parse(*created);
  EXPECT_EQ(task["title"], "water plants");
  EXPECT_EQ(task["priority"], "low");

  // The text "yes" is not converted to a boolean; the error names the field and the type it got.
  auto asText = call("tasksync_complete", R"({"taskId":")" + task["id"].get<std::string>() + R"(","completed":"yes"})");
  ASSERT_FALSE(asText);
  EXPECT_EQ(asText.error().Message(), "invalid arguments: \"completed\" must be a boolean, got string");
  auto done = call("tasksync_complete", R"({"taskId":")" + task["id"].get<std::string>() + R"(","completed":true})");
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(Json::parse(*done)["completed"], true);
  EXPECT_FALSE(call("tasksync_complete", "not json"));

  connect("conn_t", "todoist");
  status = call("tasksync_status");
  ASSERT_TRUE(status);
  auto s = Json::parse(*status);
  EXPECT_EQ(s["connections"][0]["id"], "conn_t");
  // The one task created above still counts although it is completed, and the refused empty title
  // added none.
  EXPECT_EQ(s["taskCount"], 1);
  // The raw reply is searched, so the token would be found under whatever key it appeared.
  EXPECT_EQ(status->find("token-conn_t"), std::string::npos);

  auto busy = call("tasksync_run");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message(), "a task sync pass is already in progress");
  ToolDeps noRunner = deps();
  noRunner.RunSync = nullptr;
  auto none = tool(Tools(noRunner), "tasksync_run").Execute(Context::Background(), "{}");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "sync runner is not configured");

  // An unreadable state file is the status's error.
  writeNote(".zedizedu/tasksync/state.json", "{not json");
  auto unreadable = call("tasksync_status");
  ASSERT_FALSE(unreadable);
  // Compares the kind of error, not its text, so added context does not break the check.
  EXPECT_TRUE(unreadable.error().Is(ErrStateUnreadable));
}

// The list that reaches the model leaves out the tasks of notes it must not
// read, hub tasks and untracked lines alike; the user's own list keeps them.
TEST_F(ToolsTest, ListHidesTasksOfNotesTheModelMustNotSee) {
  writeNote("Open.md", "- [ ] visible line [flag]\n");
  writeNote("Private/Diary.md", "- [ ] secret line [flag]\n");
  writeNote("Health.md", "---\nsensitivity: health\n---\n- [ ] take pills [flag]\n");
  // The order matters: the three notes written so far become hub tasks, while Tagged.md comes
  // after the pass and stays an untracked line, so both kinds are covered.
  run();  // takes the lines into the hub
  writeNote("Tagged.md", "#private\n- [ ] tagged line [flag]\n");
  hiddenNotes = {"Private/Diary.md", "Health.md", "Tagged.md"};
  // This task comes from no note, so the filter has no reason to drop it.
  ASSERT_TRUE(Engine(opts).QuickAdd(Context::Background(), "hub only"));

  auto listed = call("tasksync_list");
  ASSERT_TRUE(listed) << listed.error().Message();
  std::set<std::string> seen;
  for (const auto& t : Json::parse(*listed)) seen.insert(t["title"].get<std::string>());
  EXPECT_EQ(seen, (std::set<std::string>{"visible line", "hub only"}));
  // Searches the whole reply, since a hidden note could also leak through a field other than the
  // title.
  for (const char* word : {"secret", "pills", "tagged"}) EXPECT_EQ(listed->find(word), std::string::npos) << word;
  auto all = Engine(opts).ListTasks(Context::Background());
  ASSERT_TRUE(all);
  // Four note lines and the hub-only task: the engine's own list is not filtered.
  EXPECT_EQ(all->size(), 5u);
}

}  // namespace
}  // namespace zz::tasksync
