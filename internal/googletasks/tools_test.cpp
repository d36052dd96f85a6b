// The Tasks tools of the assistant against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googlehttp/test_support.h"
#include "internal/googletasks/googletasks.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googletasks {
namespace {

using googlehttp::testing::requestsTo;

// Runs the task tools by name with raw JSON arguments, then checks both the text they return and
// the requests that reach the fake server. SetUp starts the fake, seeds one list "l" titled Home,
// points a Service at the fake's base URL with a granted token and indexes the tools by name;
// run() looks a tool up there and executes it. gtest builds a new fixture for each test, so
// recorded requests and created tasks don't carry over from one test to the next.
class TasksTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
    // svc_.
    ASSERT_TRUE(fake_.Start());
    ASSERT_TRUE(fake_.Seed({{"taskLists", {{{"id", "l"}, {"title", "Home"}}}}}));
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/tasks/v1");
    for (auto& t : svc_->Tools()) tools_[t.Name] = t;
  }
  Result<std::string> run(const std::string& tool, std::string_view args) {
    // at() throws on an unknown name, where operator[] would insert an empty Tool and run that.
    return tools_.at(tool).Execute(Context::Background(), args);
  }
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
  std::map<std::string, aitools::Tool> tools_;
};

TEST_F(TasksTools, NamesFlagsAndSchemas) {
  std::vector<std::string> names;
  // Joining the flag to the name lets one comparison fix the names, the read or write flags and
  // the order of the tools.
  for (const auto& t : svc_->Tools()) names.push_back(t.Name + (t.ReadOnly ? " read" : " write"));
  EXPECT_EQ(names, (std::vector<std::string>{"list_task_lists read", "list_tasks read", "create_task write",
                                             "complete_task write"}));
  // The schemas are compared as text, so a change in key order or spacing fails here even when the
  // JSON means the same.
  EXPECT_EQ(tools_["list_task_lists"].Parameters, R"({"type":"object","properties":{}})");
  EXPECT_EQ(
      tools_["list_tasks"].Parameters,
      R"({"type":"object","properties":{"taskListId":{"type":"string","description":"ID of the task list, from list_task_lists."}},"required":["taskListId"]})");
  EXPECT_EQ(
      tools_["create_task"].Parameters,
      R"({"type":"object","properties":{"taskListId":{"type":"string","description":"ID of the task list, from list_task_lists."},"title":{"type":"string","description":"Task title."},"notes":{"type":"string","description":"Optional free-text notes."},"due":{"type":"string","description":"Optional due date, RFC3339 with midnight UTC time (e.g. 2026-09-10T00:00:00.000Z). Google Tasks keeps date precision only."}},"required":["taskListId","title"]})");
  EXPECT_EQ(
      tools_["complete_task"].Parameters,
      R"({"type":"object","properties":{"taskListId":{"type":"string","description":"ID of the task list the task belongs to."},"taskId":{"type":"string","description":"ID of the task to complete, from list_tasks."}},"required":["taskListId","taskId"]})");
}

TEST_F(TasksTools, ArgumentsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* tool;
    const char* args;
    const char* want;
  };
  // A null title and an empty taskId count as missing, just like an absent key. A date without a
  // time is refused as due, and an array, plain text or a number in place of a string is an
  // argument error.
  const std::vector<Case> cases = {
      {"create_task", R"({"taskListId":"l"})", R"(missing required argument "title")"},
      {"create_task", R"({"taskListId":"l","title":null})", R"(missing required argument "title")"},
      {"create_task", R"({"title":"x"})", R"(missing required argument "taskListId")"},
      {"create_task", R"({"taskListId":"l","title":"x","due":"2026-09-10"})",
       "invalid due date (want RFC3339, e.g. 2026-09-10T00:00:00.000Z): "},
      {"list_tasks", R"(["l"])", "invalid arguments: "},
      {"list_tasks", "not json", "invalid arguments: "},
      {"list_tasks", R"({"taskListId":7})", "invalid arguments: "},
      {"complete_task", R"({"taskListId":"l","taskId":""})", R"(missing required argument "taskId")"},
  };
  for (const auto& c : cases) {
    auto r = run(c.tool, c.args);
    ASSERT_FALSE(r) << c.tool << " " << c.args;
    // rfind with position 0 can match only at the start, so want is a prefix and the detail after
    // the colon stays free to change.
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << c.args << " → " << r.error().Message();
  }
  EXPECT_EQ(fake_.Requests().size(), 0u);
}

TEST_F(TasksTools, CallsAndResults) {
  // This tool has no parameters, and arguments that aren't JSON don't make it fail.
  auto lists = run("list_task_lists", "not json at all");
  ASSERT_TRUE(lists) << lists.error().Message();
  EXPECT_EQ(*lists, R"([{"id":"l","title":"Home"}])");
  // The unknown key "other" is ignored, and a list without tasks gives an empty array.
  auto empty = run("list_tasks", R"({"taskListId":"l","other":1})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "[]");
  // Both forms must reach the server as typed; the +02:00 time isn't converted to UTC. The two
  // tasks created here are the ones listed below.
  for (const char* due : {"2026-09-10T00:00:00.000Z", "2026-09-10T15:30:00+02:00"}) {
    auto created = run("create_task", Json{{"taskListId", "l"}, {"title", "Call"}, {"due", due}}.dump());
    ASSERT_TRUE(created) << created.error().Message();
    // Comparing the whole body also shows that no notes key is sent when none was given.
    EXPECT_EQ(requestsTo(fake_.Requests(), "POST").back()["body"], Json({{"title", "Call"}, {"due", due}}));
  }
  auto listed = run("list_tasks", R"({"taskListId":"l"})");
  ASSERT_TRUE(listed);
  const Json tasks = Json::parse(*listed);
  ASSERT_EQ(tasks.size(), 2u);
  const std::string id = tasks[0]["id"];
  for (int i = 0; i < 2; ++i) {  // completing a completed task sends it again
    auto done = run("complete_task", Json{{"taskListId", "l"}, {"taskId", id}}.dump());
    ASSERT_TRUE(done);
    EXPECT_EQ(Json::parse(*done)["status"], "completed");
  }
  EXPECT_EQ(requestsTo(fake_.Requests(), "PATCH").size(), 2u);
  auto gone = run("list_tasks", R"({"taskListId":"gone"})");
  ASSERT_FALSE(gone);
  // The sentinel is checked instead of the text, so callers can tell a missing list from other
  // failures.
  EXPECT_TRUE(gone.error().Is(ErrTaskListNotFound));
}

}  // namespace
}  // namespace zz::googletasks
