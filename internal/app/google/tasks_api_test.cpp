// The Tasks operations of GoogleAPI: the tasks gate before the service,
// and the link operations' rewritten notes, against the fake Google server.
#include "internal/app/google/tasks_api.h"

#include <gtest/gtest.h>

#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using googlehttp::testing::requestsTo;
using googletasks::Task;

// The service is built in SetUp but handed to the frame only by serve(), so a test can also run
// with no service installed.
class TasksOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    // One list, l, with one task, t. Its notes are padded with spaces.
    ASSERT_TRUE(fake_.Seed(
        {{"taskLists",
          {{{"id", "l"}, {"title", "Home"}, {"tasks", {{{"id", "t"}, {"title", "Plan"}, {"notes", "  keep  "}}}}}}}}));
    svc_ = std::make_shared<googletasks::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()), fake_.BaseURL() + "/tasks/v1");
  }
  void serve() {
    GoogleClients s;
    s.tasks = svc_;
    frame_.setServices(s);
  }
  // The UI's copy of the seeded task: the id matches, so an update reaches t, while the notes are
  // the test's own.
  Task task(std::string notes) {
    Task t;
    t.ID = "t";
    t.Title = "Plan";
    t.Notes = std::move(notes);
    return t;
  }
  // All PATCH requests since the start, in the order sent, so index 1 is the second update.
  std::vector<Json> patches() { return requestsTo(fake_.Requests(), "PATCH"); }

  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<googletasks::Service> svc_;
  bool tasksWrite_ = true;
  // The lambda reads tasksWrite_ whenever the frame asks, so a test can switch the gate after
  // construction.
  GoogleAPI frame_{{[this] {
                      vault::PermissionsConfig p;
                      p.tasksWriteAllowed = tasksWrite_;
                      return p;
                    },
                    {}}};
  GoogleTasksApi api_{frame_};
};

TEST_F(TasksOperations, TheGateAnswersFirstAndListingsHaveNone) {
  tasksWrite_ = false;
  const std::string gate = "cloud tasks write access is turned off (Settings → Permissions & Privacy)";
  // The calls return different types, so each value is turned into Json to fit one table. They all
  // run while the table is built, before the loop checks them.
  std::vector<std::pair<const char*, Result<Json>>> writes = {
      {"CreateList", api_.GoogleTasksCreateList(ctx_, "x").transform([](auto v) { return Json(v); })},
      {"CreateTask", api_.GoogleTasksCreateTask(ctx_, "l", task("")).transform([](auto v) { return Json(v); })},
      {"UpdateTask", api_.GoogleTasksUpdateTask(ctx_, "l", task("")).transform([](auto v) { return Json(v); })},
      {"CompleteTask", api_.GoogleTasksCompleteTask(ctx_, "l", "t").transform([](auto v) { return Json(v); })},
      {"DeleteTask", api_.GoogleTasksDeleteTask(ctx_, "l", "t").transform([] { return Json(); })},
      {"LinkNote", api_.GoogleTasksLinkNote(ctx_, "l", task(""), "n.md").transform([](auto v) { return Json(v); })},
      {"LinkEvent",
       api_.GoogleTasksLinkEvent(ctx_, "l", task(""), "primary", "e").transform([](auto v) { return Json(v); })},
      {"UnlinkEvent", api_.GoogleTasksUnlinkEvent(ctx_, "l", task("")).transform([](auto v) { return Json(v); })},
  };
  for (const auto& [name, r] : writes) {
    ASSERT_FALSE(r) << name;  // no service either: the gate's text comes first
    EXPECT_EQ(r.error().Message(), gate) << name;
  }
  auto lists = api_.GoogleTasksListLists(ctx_);
  ASSERT_FALSE(lists);
  // The gate is still off, yet the listing fails for lack of a service: it got past the point
  // where the changes were stopped.
  EXPECT_EQ(lists.error().Message(), "google tasks is unavailable in this session");

  serve();
  EXPECT_TRUE(api_.GoogleTasksListLists(ctx_));
  auto listed = api_.GoogleTasksListTasks(ctx_, "l");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  // With a service now present the link operations must still be refused, and the empty PATCH list
  // below shows that nothing slipped out.
  EXPECT_FALSE(api_.GoogleTasksLinkNote(ctx_, "l", task(""), "n.md"));
  EXPECT_FALSE(api_.GoogleTasksLinkEvent(ctx_, "l", task(""), "primary", "e"));
  EXPECT_FALSE(api_.GoogleTasksUnlinkEvent(ctx_, "l", task("")));
  EXPECT_TRUE(patches().empty());
}

TEST_F(TasksOperations, LinksRewriteTheNotesAndAlwaysSend) {
  serve();
  auto linked =
      api_.GoogleTasksLinkEvent(ctx_, "l", task("Call\n[zariva:event=old:e1]\n\n[zariva:note=n.md]"), "primary", "e2");
  ASSERT_TRUE(linked) << linked.error().Message();
  EXPECT_EQ(linked->Notes, "Call\n\n\n[zariva:note=n.md]\n\n[zariva:event=primary:e2]");
  ASSERT_TRUE(linked->EventRef());
  EXPECT_EQ(linked->EventRef()->EventID, "e2");

  // These notes have no event marker to remove, but the update is sent all the same, with the
  // notes trimmed to keep.
  auto unlinked = api_.GoogleTasksUnlinkEvent(ctx_, "l", task("  keep  "));
  ASSERT_TRUE(unlinked);
  auto sent = patches();
  // One update from the link and one from the unlink.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["body"]["notes"], "keep");

  // Each of the three characters a reference may not contain, one at a time.
  for (const char* bad : {"a]b.md", "a\nb.md", "a\rb.md"}) {
    auto r = api_.GoogleTasksLinkNote(ctx_, "l", task(""), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "note reference must not contain ']' or a line break");
  }
  // Still the two from before: the bad references were refused without a request.
  EXPECT_EQ(patches().size(), 2u);
  auto note = api_.GoogleTasksLinkNote(ctx_, "l", task("x"), "Projects/Plan.md");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->NoteRef(), "Projects/Plan.md");

  // A task without an id is refused with an error of its own, because there is nothing to address
  // the update to.
  auto noId = api_.GoogleTasksUpdateTask(ctx_, "l", Task{});
  ASSERT_FALSE(noId);
  EXPECT_EQ(noId.error().Message(), "task ID is required to update a task");
  EXPECT_TRUE(api_.GoogleTasksDeleteTask(ctx_, "l", "t"));
  // The second delete finds no task, and the server's 404 comes back as an error and is not taken
  // for success.
  auto gone = api_.GoogleTasksDeleteTask(ctx_, "l", "t");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Message().find("HTTP 404"), std::string::npos);
}

}  // namespace
}  // namespace zz::app
