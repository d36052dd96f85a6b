// The Tasks client against the fake Google server.
#include <gtest/gtest.h>

#include "internal/googlehttp/test_support.h"
#include "internal/googletasks/googletasks.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googletasks {
namespace {

using googlehttp::testing::requestsTo;

// Runs the real client over HTTP against a fake server that is started anew for each test. A test
// seeds the server's state, calls svc_, and then reads log() to check what was sent.
class TasksAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be running before the client is built, because the client takes its token
    // and base URL from it.
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/tasks/v1");
  }
  void seed(const Json& state) { ASSERT_TRUE(fake_.Seed(state)); }
  Json log() const { return fake_.Requests(); }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
};

TEST_F(TasksAgainstFake, ListingsReadEveryPageWithTheirQuery) {
  Json tasks = Json::array();
  // With 100 tasks to a page, 250 tasks make pages of 100, 100 and 50, hence the three GETs
  // expected below.
  for (int i = 0; i < 250; ++i) {
    Json t = {{"id", "t" + std::to_string(i)}, {"title", "task " + std::to_string(i)}};
    // Completed and hidden tasks are mixed in, and the listing must return them with the rest.
    if (i % 7 == 0) t["status"] = "completed";
    if (i % 11 == 0) t["hidden"] = true;
    tasks.push_back(t);
  }
  seed({{"taskLists", {{{"id", "big"}, {"title", "Big"}, {"tasks", tasks}}, {{"id", "empty"}, {"title", "Empty"}}}}});
  auto all = svc_->ListTasks(ctx_, "big");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 250u);
  EXPECT_EQ(all->front().ID, "t0");
  EXPECT_EQ(all->back().ID, "t249");
  auto gets = requestsTo(log(), "GET", "/tasks/v1/lists/big/tasks");
  ASSERT_EQ(gets.size(), 3u);
  // The first request has no pageToken; the later ones repeat the same query with the token added.
  EXPECT_EQ(gets[0]["query"], Json({{"maxResults", "100"}, {"showHidden", "true"}}));
  EXPECT_EQ(gets[1]["query"], Json({{"maxResults", "100"}, {"pageToken", "page-100"}, {"showHidden", "true"}}));
  EXPECT_EQ(gets[2]["query"]["pageToken"], "page-200");

  // A list without tasks gives an empty result, not an error.
  auto none = svc_->ListTasks(ctx_, "empty");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto lists = svc_->ListTaskLists(ctx_);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ((*lists)[1].Title, "Empty");
  EXPECT_EQ(requestsTo(log(), "GET", "/tasks/v1/users/@me/lists")[0]["query"], Json({{"maxResults", "100"}}));
}

TEST_F(TasksAgainstFake, APeerThatRepeatsItsPageTokenDoesNotLoopForever) {
  fake_.Script(
      {"GET", "/tasks/v1/users/@me/lists", 10, 200, R"({"items":[{"id":"l","title":"L"}],"nextPageToken":"again"})"});
  auto lists = svc_->ListTaskLists(ctx_);
  ASSERT_TRUE(lists);
  // The first request has no token and is told "again"; the second sends "again" and is told the
  // same. The listing ends there without an error, so the one scripted item is returned twice,
  // from two requests.
  EXPECT_EQ(lists->size(), 2u);
  EXPECT_EQ(requestsTo(log(), "GET").size(), 2u);
}

TEST_F(TasksAgainstFake, NotFoundAnswers) {
  seed({{"taskLists", {{{"id", "l"}, {"title", "L"}}}}});
  // For an unknown list the caller gets the fixed sentence and none of the server's text.
  auto gone = svc_->ListTasks(ctx_, "deleted");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(),
            "google tasks: task list not found (it was deleted, or belongs to another Google account); do not retry "
            "with this list id");
  // The list exists but the task does not, so the general ErrNotFound applies and the server's own
  // text stays in the message.
  auto missing = svc_->CompleteTask(ctx_, "l", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
  // rfind with position 0 is a "starts with" test, as the JSON that follows the brace is not
  // compared in full.
  EXPECT_EQ(missing.error().Message().rfind("google tasks API returned HTTP 404: {", 0), 0u)
      << missing.error().Message();
  EXPECT_NE(missing.error().Message().find("Task not found."), std::string::npos);
}

TEST_F(TasksAgainstFake, UpdatesSendWhatTheyMust) {
  seed({{"taskLists",
         {{{"id", "l"},
           {"title", "L"},
           {"tasks", {{{"id", "t"}, {"title", "Old"}, {"due", "2026-09-10T00:00:00.000Z"}, {"notes", "n"}}}}}}}});
  Task t;
  t.ID = "t";
  t.Title = "New";
  // The link fields are filled in to show that they never reach a request body.
  t.WebViewLink = "https://tasks.google.com/t";
  t.Links = {{"email", "mail", "https://mail"}};
  auto kept = svc_->UpdateTask(ctx_, "l", t);
  ASSERT_TRUE(kept) << kept.error().Message();
  // Due was empty in the task and so was not sent; the seeded date survives.
  EXPECT_EQ(kept->Due, "2026-09-10T00:00:00.000Z");
  // Set only for the second update, so the first body shows that empty notes are left out.
  t.Notes = "zz";
  auto cleared = svc_->UpdateTaskClearingDue(ctx_, "l", t);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->Due, "");
  auto patches = requestsTo(log(), "PATCH", "/tasks/v1/lists/l/tasks/t");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(DumpJson(patches[0]["body"]), R"({"id":"t","title":"New"})");
  // The clearing update sorts its keys, which puts "due" first. The plain update keeps the order
  // in which the record is written.
  EXPECT_EQ(DumpJson(patches[1]["body"]), R"({"due":null,"id":"t","notes":"zz","title":"New"})");

  // The record's own key order shows here: title before notes. The id is sent too, since only the
  // link fields are stripped.
  auto created = svc_->CreateTask(ctx_, "@default", t);
  ASSERT_TRUE(created);
  EXPECT_EQ(DumpJson(requestsTo(log(), "POST", "/tasks/v1/lists/@default/tasks")[0]["body"]),
            R"({"id":"t","title":"New","notes":"zz"})");

  // An unchanged request count proves that the missing id is caught before anything is sent.
  const std::size_t before = log().size();
  for (bool clear : {false, true}) {
    Task noId;
    auto r = clear ? svc_->UpdateTaskClearingDue(ctx_, "l", noId) : svc_->UpdateTask(ctx_, "l", noId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "task ID is required to update a task");
  }
  EXPECT_EQ(log().size(), before);
}

TEST_F(TasksAgainstFake, CompleteCreateListAndDelete) {
  seed({{"taskLists", {{{"id", "l"}, {"title", "L"}, {"tasks", {{{"id", "t"}, {"title", "T"}}}}}}}});
  auto done = svc_->CompleteTask(ctx_, "l", "t");
  ASSERT_TRUE(done);
  // The status is read from the reply, so this also shows that the server applied the patch.
  EXPECT_TRUE(done->IsCompleted());
  EXPECT_EQ(DumpJson(requestsTo(log(), "PATCH")[0]["body"]), R"({"status":"completed"})");
  auto list = svc_->CreateTaskList(ctx_, "Errands");
  ASSERT_TRUE(list);
  // The id comes from the server; the request body checked below holds the title alone.
  EXPECT_FALSE(list->ID.empty());
  EXPECT_EQ(DumpJson(requestsTo(log(), "POST", "/tasks/v1/users/@me/lists")[0]["body"]), R"({"title":"Errands"})");
  EXPECT_TRUE(svc_->DeleteTask(ctx_, "l", "t"));
  // Deleting twice is not silently accepted: the second call meets a 404 and reports ErrNotFound.
  auto again = svc_->DeleteTask(ctx_, "l", "t");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrNotFound));
}

TEST(TasksService, ProviderAndPathErrors) {
  auto provider = std::make_shared<googlehttp::testing::BearerProvider>("x");
  provider->failWith(Error("not signed in"));
  Service svc(provider, "http://127.0.0.1:1/tasks/v1");
  auto r = svc.ListTaskLists(Context::Background());
  ASSERT_FALSE(r);
  // The text is the provider's own behind the client's name, so the sign-in failure is what
  // surfaces, not a connection error from the address above.
  EXPECT_EQ(r.error().Message(), "google tasks: not signed in");
}

}  // namespace
}  // namespace zz::googletasks
