/*
 * Gives tests one view of Google Tasks over two back ends, chosen by name in NewSide. The memory
 * side forwards to a fake client it shares with the adapter and reads that client's call log. The
 * server side hands the adapter a real service client and rebuilds its calls from the HTTP
 * requests the fake server logged. There the user's task edits go through a second client, while
 * list deletion and reads use the server's state directly. Its Start must succeed before anything
 * else is called on it, which NewSide sees to.
 */
#include "internal/tasksync/google/googlefake/tasks_side.h"

#include "base/url_escape.h"
#include "internal/googlehttp/test_support.h"
#include "internal/googletasks/testing/fake_client.h"
#include "tests/fake_google/fake_google.h"

namespace zz::tasksync::google::fake {

// Searches a fresh snapshot of the list, so the result is a copy that later changes in the service
// do not touch.
std::optional<Task> TasksSide::Get(const std::string& listID, const std::string& id) {
  for (auto& t : Tasks(listID)) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

namespace {

// Empty pieces are kept, so a leading slash gives an empty first segment.
// "/tasks/v1/lists/L1/tasks/T1" splits into seven, with the list id at index 4 and the task id at
// index 6; Calls depends on these positions.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out(1);
  for (char ch : path) {
    if (ch == '/') {
      out.emplace_back();
    } else {
      out.back().push_back(ch);
    }
  }
  return out;
}

class MemorySide final : public TasksSide {
 public:
  std::shared_ptr<Client> AdapterClient() override { return c_; }
  // Needs a listing that succeeds and holds at least one list.
  std::string DefaultList() override { return c_->ListTaskLists(Context::Background())->front().ID; }
  std::string AddList(const std::string& title) override { return c_->AddList(title); }
  void DeleteList(const std::string& id) override { c_->DeleteList(id); }
  std::string Add(const std::string& listID, const Task& t) override { return c_->Add(listID, t); }
  bool Edit(const std::string& listID, const std::string& id, const std::function<void(Task&)>& change) override {
    return c_->Edit(listID, id, change);
  }
  bool Remove(const std::string& listID, const std::string& id) override { return c_->Remove(listID, id); }
  std::vector<TaskList> Lists() override { return *c_->ListTaskLists(Context::Background()); }
  std::vector<Task> Tasks(const std::string& listID) override { return c_->Tasks(listID); }
  std::vector<Call> Calls() override {
    std::vector<Call> out;
    for (auto& c : c_->Calls()) {
      // List listings in a row count as one call: ListTaskLists twice, then CreateTask, gives two
      // entries. A listing after another operation is a new entry.
      if (c.op != "ListTaskLists" || out.empty() || out.back().op != c.op) out.push_back({c.op, c.listID, c.task, {}});
    }
    return out;
  }

 private:
  std::shared_ptr<googletasks::testing::FakeTasksClient> c_ = std::make_shared<googletasks::testing::FakeTasksClient>();
};

// The user's changes go through a second Google Tasks client with a token
// of its own (another device of the account), so the adapter's calls are
// the requests that carry the adapter's token.
class FakeGoogleSide final : public TasksSide {
 public:
  // Seeds one list so that DefaultList has something to return, and grants two tokens so that
  // Calls can tell the adapter's requests from the user's. A failing step returns early with both
  // clients still null.
  Result<> Start() {
    TRY(fake_.Start());
    TRY(fake_.Seed({{"taskLists", {{{"id", "my-tasks"}, {"title", "My Tasks"}}}}}));
    adapterToken_ = fake_.GrantToken();
    client_ = googletasks::NewServiceClient(service(adapterToken_));
    user_ = service(fake_.GrantToken());
    return {};
  }

  std::shared_ptr<Client> AdapterClient() override { return client_; }
  std::string DefaultList() override { return Lists().front().ID; }

  std::string AddList(const std::string& title) override {
    auto l = user_->CreateTaskList(bg_, title);
    // An empty id reports a failed call, here and in Add.
    return l ? l->ID : "";
  }
  // The Client port has no operation for deleting a list, so the state is read, filtered and
  // seeded back. Tasks are nested in their list and go with it.
  void DeleteList(const std::string& id) override {
    Json state = fake_.State();
    Json kept = Json::array();
    for (const auto& l : state["taskLists"]) {
      if (l.value("id", "") != id) kept.push_back(l);
    }
    state["taskLists"] = kept;
    (void)fake_.Seed(state);
  }
  std::string Add(const std::string& listID, const Task& t) override {
    auto made = user_->CreateTask(bg_, listID, t);
    return made ? made->ID : "";
  }
  bool Edit(const std::string& listID, const std::string& id, const std::function<void(Task&)>& change) override {
    auto have = Get(listID, id);
    if (!have) return false;
    Task t = *have;
    change(t);
    // An update skips empty fields, so removing a due date needs its own operation. It is chosen
    // only when the task had a due date and the change emptied it; if it was empty before, the
    // plain update does.
    bool clearing = t.Due.empty() && !have->Due.empty();
    auto r = clearing ? user_->UpdateTaskClearingDue(bg_, listID, t) : user_->UpdateTask(bg_, listID, t);
    return bool(r);
  }
  bool Remove(const std::string& listID, const std::string& id) override {
    return bool(user_->DeleteTask(bg_, listID, id));
  }

  std::vector<TaskList> Lists() override {
    std::vector<TaskList> out;
    for (const auto& l : fake_.State().value("taskLists", Json::array())) out.push_back(l.get<TaskList>());
    return out;
  }
  std::vector<Task> Tasks(const std::string& listID) override {
    Json lists = fake_.State().value("taskLists", Json::array());
    for (const auto& l : lists) {
      // "@default" matches by address, so only the first element of this local copy answers to it,
      // whatever its id. An unknown list gives the same empty result as a list without tasks.
      if (l.value("id", "") != listID && !(listID == "@default" && &l == &lists.front())) continue;
      return l.value("tasks", Json::array()).get<std::vector<Task>>();
    }
    return {};
  }

  std::vector<Call> Calls() override {
    std::vector<Call> out;
    const std::string bearer = "Bearer " + adapterToken_;
    for (const auto& r : fake_.Requests()) {
      if (r["headers"].value("authorization", "") != bearer) continue;
      // Three pages of a listing become one Call with three requests. This takes the pages to
      // follow each other in the log, with no other adapter request in between.
      if (r["query"].contains("pageToken") && !out.empty()) {  // a later page of one listing
        out.back().requests.push_back(r);
        continue;
      }
      auto segs = segments(r.value("path", ""));  // "", "tasks", "v1", ...
      std::string method = r.value("method", "");
      Call c;
      // Ids are percent-encoded in the path; one that does not decode is kept as it stands.
      if (segs.size() >= 5 && segs[3] == "lists") c.listID = base::PathUnescape(segs[4]).value_or(segs[4]);
      bool onTask = segs.size() == 7;
      // Must come before the tests on method alone, which would take a GET of the account's lists
      // for ListTasks.
      if (segs.size() >= 4 && segs[3] == "users") {
        c.op = method == "GET" ? "ListTaskLists" : "CreateTaskList";
      } else if (method == "GET") {
        c.op = "ListTasks";
      } else if (method == "POST") {
        c.op = "CreateTask";
      } else if (method == "PATCH" && onTask) {
        const Json& body = r["body"];
        // A null due means "remove it", a missing one "leave it". The contains test must come
        // first, because reading a missing key of a const Json is undefined.
        c.op = body.contains("due") && body["due"].is_null() ? "UpdateTaskClearingDue" : "UpdateTask";
      } else if (method == "DELETE" && onTask) {
        c.op = "DeleteTask";
      } else {
        // A request of no known shape is still reported, under its method and path, so that a test
        // can notice it.
        c.op = method + " " + r.value("path", "");
      }
      if (r["body"].is_object()) {
        Json body = r["body"];
        // The removal is already recorded in op, so the null is dropped from this copy before
        // conversion to a Task. The logged request stored below still has it.
        if (body.contains("due") && body["due"].is_null()) body.erase("due");
        c.task = body.get<Task>();
      }
      // A DELETE, for example, names its task only in the path.
      if (onTask && c.task.ID.empty()) c.task.ID = base::PathUnescape(segs[6]).value_or(segs[6]);
      c.requests.push_back(r);
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  std::shared_ptr<googletasks::Service> service(const std::string& token) {
    return std::make_shared<googletasks::Service>(std::make_shared<googlehttp::testing::BearerProvider>(token),
                                                  fake_.BaseURL() + "/tasks/v1");
  }

  const Context bg_ = Context::Background();
  // Declared before the clients, so the side releases its hold on them before the server is
  // destroyed.
  fake_google::FakeGoogle fake_;
  std::string adapterToken_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<googletasks::Service> user_;
};

}  // namespace

Result<std::unique_ptr<TasksSide>> NewSide(const std::string& kind) {
  if (kind == "memory") return std::unique_ptr<TasksSide>(std::make_unique<MemorySide>());
  if (kind == "fake-google") {
    auto side = std::make_unique<FakeGoogleSide>();
    // On failure the half-started side is destroyed here and only the error is returned.
    TRY(side->Start());
    return std::unique_ptr<TasksSide>(std::move(side));
  }
  return Error("unknown Google Tasks side \"" + kind + "\"");
}

}  // namespace zz::tasksync::google::fake
