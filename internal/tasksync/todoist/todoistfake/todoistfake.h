#pragma once
// A Todoist-shaped service for tests and the test host: HTTPS on 127.0.0.1
// with a certificate made when the first fake starts (by the openssl
// command), the bearer token checked, routes under /api/v1 for projects and
// tasks with cursor paging, the listing of completed tasks, recurring tasks,
// the older /rest/v2 listings of the same projects and open tasks, a clock
// of its own, injected statuses and latency, and a request log.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/timefmt.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace zz::tasksync::todoist::fake {

// A certificate authority and a certificate for api.todoist.com, made once
// per process in a temporary folder.
struct Certificates {
  std::string dir, caFile, certFile, keyFile;
  static const Certificates& Get();
};

class TodoistFake {
 public:
  explicit TodoistFake(std::string token = "test-token");
  ~TodoistFake();
  TodoistFake(const TodoistFake&) = delete;
  TodoistFake& operator=(const TodoistFake&) = delete;

  int Port() const { return port_; }
  const std::string& CAFile() const;
  const std::string& Token() const { return token_; }

  // ---- The service side. Tasks are JSON objects as the API sends them.
  std::string AddProject(const std::string& name, bool inbox = false);
  void DeleteProject(const std::string& id);
  // A task made in the service; fields as the create request takes them
  // (content, description, priority, labels, due_date, due_datetime,
  // due_string). Returns its id.
  std::string AddTask(const std::string& projectID, const Json& fields);
  // Changes a task as an update request would.
  bool UpdateTask(const std::string& id, const Json& fields);
  // Closes (a recurring task moves to its next date instead), reopens or
  // deletes a task.
  bool CloseTask(const std::string& id);
  bool ReopenTask(const std::string& id);
  bool DeleteTask(const std::string& id);
  // Makes a task recur: "every day", "every week", "every month", "every year".
  bool SetRecurring(const std::string& id, const std::string& every);
  std::optional<Json> Task(const std::string& id) const;
  // Open and closed tasks of a project, in creation order.
  std::vector<Json> Tasks(const std::string& projectID) const;
  // Every task and every project, in creation order.
  std::vector<Json> AllTasks() const;
  std::vector<Json> Projects() const;

  // ---- The fake's own clock: the system clock plus an offset.
  void SetClockOffset(std::chrono::seconds offset);
  SysTime Now() const;

  // ---- Faults. Routes: "projects", "project", "create project", "tasks",
  // "completed", "create task", "update task", "close", "reopen",
  // "delete task", "rest projects", "rest tasks". The fault answers
  // `status` once `skip` more requests of the route went through, for
  // `times` requests.
  struct Fault {
    std::string route;
    int status = 500;
    int skip = 0;
    int times = 1;
    std::string body = R"({"error":"injected"})";
    std::vector<std::pair<std::string, std::string>> headers{};  // Retry-After, Location, …
  };
  void Inject(Fault f);
  void SetLatency(const std::string& route, std::chrono::milliseconds delay);
  // Answers the route with this raw body (status 200) from now on; an
  // empty body ends that.
  void SetRawBody(const std::string& route, std::string body);

  struct Request {
    std::string method, path, route;
    std::map<std::string, std::string> params;
    std::multimap<std::string, std::string> headers;
    std::string body;
    int status = 0;
  };
  std::vector<Request> Log() const;
  std::size_t RequestCount(const std::string& route) const;
  // The connections requests came over so far (by the caller's port).
  std::size_t ConnectionCount() const;

 private:
  struct Impl;
  void handle(const std::string& route, const httplib::Request& req, httplib::Response& res);
  std::string stamp();
  // Need mu_.
  Json makeTask(const std::string& projectID);
  void closeLocked(Json& task, bool close);
  bool applyFields(Json& task, const Json& fields, std::string* error);

  const std::string token_;
  std::unique_ptr<httplib::SSLServer> srv_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  // Guards everything below. Leaf lock.
  mutable std::mutex mu_;
  std::set<int> remotePorts_;
  std::map<std::string, Json> projects_;
  std::vector<std::string> projectOrder_;
  std::map<std::string, Json> tasks_;
  std::vector<std::string> taskOrder_;
  long nextID_ = 6000000;
  std::chrono::seconds offset_{0};
  SysTime lastStamp_{};
  std::vector<Fault> faults_;
  std::map<std::string, int> routeCounts_;
  std::map<std::string, std::chrono::milliseconds> latency_;
  std::map<std::string, std::string> rawBodies_;
  std::vector<Request> log_;
};

}  // namespace zz::tasksync::todoist::fake
