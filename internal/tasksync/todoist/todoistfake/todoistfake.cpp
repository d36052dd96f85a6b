#include "internal/tasksync/todoist/todoistfake/todoistfake.h"

#include <httplib.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/process.h"

namespace zz::tasksync::todoist::fake {

namespace {

// The service's JSON type. With a parameter it is not one the server
// library compresses (its brotli at full quality costs more than the
// whole exchange on loopback).
constexpr const char* kJSON = "application/json; charset=utf-8";

// Runs in dir, so the arguments can use bare file names. A failed step throws with the tool's
// output instead of leaving a certificate missing for a later step to trip over.
void runOpenSSL(const std::string& dir, std::vector<std::string> args) {
  auto r =
      platform::NewProcessRunner()->Run(Context::Background(), {"openssl", std::move(args), std::nullopt, dir, ""});
  if (!r || r->exitCode != 0) {
    throw std::runtime_error("openssl failed: " + (r ? r->output : r.error().Message()));
  }
}

Certificates makeCertificates() {
  // A writable array and not a literal, because mkdtemp puts the chosen name into it in place of
  // the X's.
  char tmpl[] = "/tmp/zz-todoist-ca-XXXXXX";
  Certificates c;
  c.dir = ::mkdtemp(tmpl);
  c.caFile = c.dir + "/ca.pem";
  c.certFile = c.dir + "/server.pem";
  c.keyFile = c.dir + "/server.key";
  // Shared by both keys: an elliptic curve key is quick to make, and -nodes leaves it without a
  // passphrase, which nobody could type in during a test.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // With -x509 the request command signs its own result, which makes the authority. The CA:TRUE
  // and keyCertSign extensions mark it as allowed to sign the server's certificate.
  std::vector<std::string> a = {"req", "-x509"};
  a.insert(a.end(), ec.begin(), ec.end());
  a.insert(a.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=zz todoist test CA", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  runOpenSSL(c.dir, a);
  // Without -x509 the same command gives only a key and a signing request, which the authority
  // made above then signs.
  std::vector<std::string> b = {"req"};
  b.insert(b.end(), ec.begin(), ec.end());
  b.insert(b.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=api.todoist.com"});
  runOpenSSL(c.dir, b);
  // Clients check the name they meant to reach against these alternative names, so the real host
  // has to be listed even though the connection goes to 127.0.0.1. The temporary stream closes
  // here, before openssl reads the file.
  std::ofstream(c.dir + "/ext.cnf") << "subjectAltName=DNS:api.todoist.com,IP:127.0.0.1\n"
                                       "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  runOpenSSL(c.dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"});
  return c;
}

// Adds whole months or days to the date part of a due date text.
std::string advanceDue(const std::string& date, const std::string& every) {
  struct tm t {};
  // A text that does not start with a date is returned unchanged.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3) return date;
  // struct tm counts years from 1900 and months from 0.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_hour = 12;
  if (every == "every week") {
    // Days and months may run past their range, as timegm carries them over: 28 March plus 7 is
    // day 35 and becomes 4 April. In the same way 31 January plus a month becomes 3 March in a
    // year without a leap day.
    t.tm_mday += 7;
  } else if (every == "every month") {
    t.tm_mon += 1;
  } else if (every == "every year") {
    t.tm_year += 1;
  } else {
    // Taken for "every day" and also for a text that is none of the known ones, which SetRecurring
    // lets through.
    t.tm_mday += 1;
  }
  time_t tt = timegm(&t);
  struct tm n {};
  gmtime_r(&tt, &n);
  // Whatever follows the ten characters of the date, such as "T18:05:00Z", is kept, so a recurring
  // task keeps its time of day. The date therefore has to be in the padded YYYY-MM-DD form.
  return fmt::format("{:04d}-{:02d}-{:02d}", n.tm_year + 1900, n.tm_mon + 1, n.tm_mday) + date.substr(10);
}

// The due_string values applyFields accepts besides "no date". advanceDue has to know how far each
// of them moves a date.
bool isRecurrence(const std::string& s) {
  return s == "every day" || s == "every week" || s == "every month" || s == "every year";
}

// `since` plus three calendar months.
SysTime plusThreeMonths(SysTime since) {
  time_t tt = std::chrono::system_clock::to_time_t(since);
  struct tm t {};
  gmtime_r(&tt, &t);
  // May pass 11, which timegm carries into the next year: November is 10, plus 3 is 13, which is
  // February.
  t.tm_mon += 3;
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

}  // namespace

const Certificates& Certificates::Get() {
  // A local static is set up once, even with several threads asking, so openssl runs a single time
  // however many fakes a test creates. If it throws, the next call tries again.
  static const Certificates c = makeCertificates();
  return c;
}

// The thread must be joined before this is destroyed, as destroying a joinable std::thread ends
// the program.
struct TodoistFake::Impl {
  std::thread thread;
};

TodoistFake::TodoistFake(std::string token) : token_(std::move(token)), impl_(std::make_unique<Impl>()) {
  const auto& certs = Certificates::Get();
  srv_ = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
  // Without SO_REUSEPORT: a taken port stays taken.
  srv_->set_socket_options([](socket_t sock) {
    int yes = 1;
    // Allows binding a port on which old connections are still winding down.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers go out at once: headers and body are written apart, and
  // Nagle's wait for the client's delayed acknowledgement costs 40 ms each.
  srv_->set_tcp_nodelay(true);
  // A pass sends thousands of requests; the client keeps its connections.
  srv_->set_keep_alive_max_count(1000000);
  // The handler keeps the name as a bare pointer, which is enough for the string literals used
  // below. It also keeps this, so the fake has to stay at its address while the server runs.
  auto route = [this](const char* name) {
    return [this, name](const httplib::Request& req, httplib::Response& res) { handle(name, req, res); };
  };
  // A pattern has to match the whole path, and [^/]+ stops at a slash, so "/tasks/7/close" cannot
  // land in the update route whatever the order. The group in a pattern is the id that handle()
  // reads from the matches.
  srv_->Get(R"(/api/v1/projects)", route("projects"));
  srv_->Get(R"(/api/v1/projects/([^/]+))", route("project"));
  srv_->Post(R"(/api/v1/projects)", route("create project"));
  srv_->Get(R"(/api/v1/tasks/completed/by_completion_date)", route("completed"));
  srv_->Get(R"(/api/v1/tasks)", route("tasks"));
  srv_->Post(R"(/api/v1/tasks)", route("create task"));
  srv_->Post(R"(/api/v1/tasks/([^/]+)/close)", route("close"));
  srv_->Post(R"(/api/v1/tasks/([^/]+)/reopen)", route("reopen"));
  srv_->Post(R"(/api/v1/tasks/([^/]+))", route("update task"));
  srv_->Delete(R"(/api/v1/tasks/([^/]+))", route("delete task"));
  // The older REST API over the same projects and tasks: whole lists, no
  // paging, open tasks only.
  srv_->Get(R"(/rest/v2/projects)", route("rest projects"));
  srv_->Get(R"(/rest/v2/tasks)", route("rest tasks"));
  // Bound before the thread starts, so the port is known once the constructor returns. The wait
  // below then holds until the server is running, so a test's first request finds it ready.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TodoistFake::~TodoistFake() {
  // Stopping makes the listening call return, and only then can the thread be joined. Both come
  // before the members go, because the thread and its handlers use them.
  srv_->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& TodoistFake::CAFile() const { return Certificates::Get().caFile; }

SysTime TodoistFake::Now() const {
  std::lock_guard lk(mu_);
  return std::chrono::system_clock::now() + offset_;
}

void TodoistFake::SetClockOffset(std::chrono::seconds offset) {
  // Only stamps taken from now on are affected. With an offset of minus thirty days, a task closed
  // next counts as completed a month ago, while existing tasks keep their times.
  std::lock_guard lk(mu_);
  offset_ = offset;
}

// A time stamp of the fake's clock, never equal to the one before (a clock
// set back gives earlier ones). Needs mu_.
std::string TodoistFake::stamp() {
  SysTime t = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + offset_);
  // Two changes within one microsecond would get the same text, and a client comparing updated_at
  // would miss the second. So a repeat of .000005 becomes .000006.
  if (t == lastStamp_) t += std::chrono::microseconds(1);
  lastStamp_ = t;
  return FormatRFC3339(std::chrono::time_point_cast<std::chrono::microseconds>(t), false,
                       base::Fraction::kNanosTrimmed);
}

// Builds a task with its defaults but does not store it: the caller puts it into tasks_ and
// taskOrder_ once its fields are accepted. The id is used up either way, and projects draw from
// the same counter. Needs mu_.
Json TodoistFake::makeTask(const std::string& projectID) {
  std::string now = stamp();
  return Json{{"id", std::to_string(nextID_++)},
              {"project_id", projectID},
              {"section_id", nullptr},
              {"parent_id", nullptr},
              {"content", ""},
              {"description", ""},
              {"checked", false},
              {"is_deleted", false},
              {"priority", 1},
              {"labels", Json::array()},
              {"due", nullptr},
              {"added_at", now},
              {"updated_at", now},
              {"completed_at", nullptr}};
}

// Applies the fields of a create or update request. Needs mu_.
bool TodoistFake::applyFields(Json& task, const Json& fields, std::string* error) {
  auto fail = [&](const std::string& e) {
    *error = e;
    return false;
  };
  if (!fields.is_object()) return fail("body must be an object");
  if (fields.contains("content")) {
    if (!fields["content"].is_string()) return fail("content must be a string");
    task["content"] = fields["content"];
  }
  if (fields.contains("description")) {
    if (!fields["description"].is_string()) return fail("description must be a string");
    task["description"] = fields["description"];
  }
  if (fields.contains("priority")) {
    const Json& p = fields["priority"];
    // The type is tested first, since get<int> throws on a value that is not a number.
    if (!p.is_number_integer() || p.get<int>() < 1 || p.get<int>() > 4) return fail("priority must be 1 to 4");
    task["priority"] = p;
  }
  if (fields.contains("labels")) {
    if (!fields["labels"].is_array()) return fail("labels must be a list");
    task["labels"] = fields["labels"];
  }
  // The three forms of a due are applied in this order and each replaces the whole due object. If
  // a request carries several, the last one here wins.
  if (fields.contains("due_string")) {
    std::string s = fields["due_string"].is_string() ? fields["due_string"].get<std::string>() : "";
    if (s == "no date") {
      task["due"] = nullptr;
    } else if (isRecurrence(s)) {
      // A recurrence starts today by the fake's clock, in UTC. The offset is added by hand because
      // Now() takes mu_, which the caller already holds.
      time_t tt = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset_);
      struct tm t {};
      gmtime_r(&tt, &t);
      task["due"] = Json{{"date", fmt::format("{:04d}-{:02d}-{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)},
                         {"timezone", nullptr},
                         {"string", s},
                         {"lang", "en"},
                         {"is_recurring", true}};
    } else {
      return fail("this fake understands only \"no date\" and \"every ...\" as due_string");
    }
  }
  if (fields.contains("due_date")) {
    std::string d = fields["due_date"].is_string() ? fields["due_date"].get<std::string>() : "";
    if (d.size() != 10) return fail("due_date must be YYYY-MM-DD");
    // A plain date sets is_recurring to false, so sending one ends a recurrence even when the date
    // is the same as before.
    task["due"] = Json{{"date", d}, {"timezone", nullptr}, {"string", d}, {"lang", "en"}, {"is_recurring", false}};
  }
  if (fields.contains("due_datetime")) {
    std::string d = fields["due_datetime"].is_string() ? fields["due_datetime"].get<std::string>() : "";
    auto t = ParseRFC3339(d);
    if (!t) return fail("due_datetime must be RFC 3339");
    // Kept in UTC and whole seconds under the key "date", not "datetime":
    // "2025-03-01T18:05:00+02:00" is stored as "2025-03-01T16:05:00Z".
    std::string utc = FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(*t));
    task["due"] = Json{{"date", utc}, {"timezone", "UTC"}, {"string", utc}, {"lang", "en"}, {"is_recurring", false}};
  }
  // Moves on for every accepted request, even one that changes nothing.
  task["updated_at"] = stamp();
  return true;
}

// Listings and their paging follow projectOrder_, which keeps the order of creation, so an id has
// to be in both containers.
std::string TodoistFake::AddProject(const std::string& name, bool inbox) {
  std::lock_guard lk(mu_);
  std::string id = "p" + std::to_string(nextID_++);
  projects_[id] = Json{{"id", id}, {"name", name}, {"inbox_project", inbox}, {"is_archived", false}};
  projectOrder_.push_back(id);
  return id;
}

void TodoistFake::DeleteProject(const std::string& id) {
  // The project's tasks stay in tasks_, and the task listings still return them. The loss shows in
  // the project routes and when a task is created there.
  std::lock_guard lk(mu_);
  projects_.erase(id);
  std::erase(projectOrder_, id);
}

// Puts a task in as if another client had made it: no request is logged. The project is not looked
// up, and fields a request would get a 400 for throw here, so a mistake in a test surfaces at
// once.
std::string TodoistFake::AddTask(const std::string& projectID, const Json& fields) {
  std::lock_guard lk(mu_);
  Json t = makeTask(projectID);
  std::string error;
  if (!applyFields(t, fields, &error)) throw std::invalid_argument(error);
  // Read before the move below leaves t without its contents.
  std::string id = t["id"];
  tasks_[id] = std::move(t);
  taskOrder_.push_back(id);
  return id;
}

// Returns false for an unknown id. A project_id among the fields has no effect here, as
// applyFields does not look at it; over HTTP it is refused.
bool TodoistFake::UpdateTask(const std::string& id, const Json& fields) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  std::string error;
  if (!applyFields(it->second, fields, &error)) throw std::invalid_argument(error);
  return true;
}

// Needs mu_. Closing a recurring task sets neither checked nor completed_at, so it never shows in
// the completed listing: a weekly one due 2025-03-03 simply becomes due 2025-03-10. Reopening just
// clears the done mark and does not move a date back.
void TodoistFake::closeLocked(Json& t, bool close) {
  if (!close) {
    t["checked"] = false;
    t["completed_at"] = nullptr;
  } else if (t["due"].is_object() && t["due"]["is_recurring"].get<bool>()) {
    // A recurring task stays open and moves to its next date.
    t["due"]["date"] = advanceDue(t["due"]["date"].get<std::string>(), t["due"]["string"].get<std::string>());
  } else {
    t["checked"] = true;
    t["completed_at"] = stamp();
  }
  t["updated_at"] = stamp();
}

// Closes without a request, so RequestCount("close") counts only what the client under test sent.
bool TodoistFake::CloseTask(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  closeLocked(it->second, true);
  return true;
}

bool TodoistFake::ReopenTask(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  closeLocked(it->second, false);
  return true;
}

bool TodoistFake::DeleteTask(const std::string& id) {
  std::lock_guard lk(mu_);
  // The id has to leave both containers. One left in taskOrder_ would make the at() lookups of the
  // listings throw.
  if (!tasks_.erase(id)) return false;
  std::erase(taskOrder_, id);
  return true;
}

bool TodoistFake::SetRecurring(const std::string& id, const std::string& every) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  // A recurrence needs a date to move on from, so a task without a due is refused. The present
  // date stays as it is; only the next close moves it.
  if (it == tasks_.end() || !it->second["due"].is_object()) return false;
  it->second["due"]["is_recurring"] = true;
  it->second["due"]["string"] = every;
  it->second["updated_at"] = stamp();
  return true;
}

std::optional<Json> TodoistFake::Task(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  // A copy taken under the lock, so the caller can read it while the server thread changes the
  // original.
  return std::optional<Json>(std::in_place, it->second);
}

// In order of creation and with closed tasks included, unlike the tasks route.
std::vector<Json> TodoistFake::Tasks(const std::string& projectID) const {
  std::lock_guard lk(mu_);
  std::vector<Json> out;
  for (const auto& id : taskOrder_) {
    const Json& t = tasks_.at(id);
    if (t["project_id"] == projectID) out.push_back(t);
  }
  return out;
}

std::vector<Json> TodoistFake::AllTasks() const {
  std::lock_guard lk(mu_);
  std::vector<Json> out;
  for (const auto& id : taskOrder_) out.push_back(tasks_.at(id));
  return out;
}

std::vector<Json> TodoistFake::Projects() const {
  std::lock_guard lk(mu_);
  std::vector<Json> out;
  for (const auto& id : projectOrder_) {
    if (auto it = projects_.find(id); it != projects_.end()) out.push_back(it->second);
  }
  return out;
}

void TodoistFake::Inject(Fault f) {
  std::lock_guard lk(mu_);
  // handle() compares the running count of the route with this sum. After two requests a skip of 1
  // becomes 3: the third request still passes and the fourth gets the fault.
  f.skip += routeCounts_[f.route];  // counted from now on
  faults_.push_back(std::move(f));
}

void TodoistFake::SetLatency(const std::string& route, std::chrono::milliseconds delay) {
  std::lock_guard lk(mu_);
  latency_[route] = delay;
}

void TodoistFake::SetRawBody(const std::string& route, std::string body) {
  std::lock_guard lk(mu_);
  // An empty body is the way to end the override and have the route answer from the stored data
  // again.
  if (body.empty()) {
    rawBodies_.erase(route);
  } else {
    rawBodies_[route] = std::move(body);
  }
}

std::vector<TodoistFake::Request> TodoistFake::Log() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::size_t TodoistFake::RequestCount(const std::string& route) const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  // Counted from the log, so refused and faulted requests are included. routeCounts_, which faults
  // go by, leaves out those with a wrong token.
  for (const auto& r : log_) n += r.route == route;
  return n;
}

std::size_t TodoistFake::ConnectionCount() const {
  std::lock_guard lk(mu_);
  // Counts distinct client ports. Requests over one kept connection share a port and count once.
  return remotePorts_.size();
}

void TodoistFake::handle(const std::string& route, const httplib::Request& req, httplib::Response& res) {
  std::chrono::milliseconds delay{0};
  {
    // The lock is released before the sleep, so a slow route holds up neither the other requests
    // nor the test's own calls.
    std::lock_guard lk(mu_);
    if (auto it = latency_.find(route); it != latency_.end()) delay = it->second;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);

  std::lock_guard lk(mu_);
  remotePorts_.insert(req.remote_port);
  Request logged{req.method, req.path, route, {}, {}, req.body, 0};
  for (const auto& [k, v] : req.params) logged.params[k] = v;
  for (const auto& [k, v] : req.headers) logged.headers.emplace(k, v);
  // Completes the response and logs it, so each path has to call it exactly once. A null body
  // sends none, as for 204.
  auto answer = [&](int status, const Json& body) {
    res.status = status;
    if (!body.is_null()) res.set_content(body.dump(), kJSON);
    logged.status = status;
    log_.push_back(logged);
  };
  auto error = [&](int status, const std::string& text) { answer(status, Json{{"error", text}}); };

  // Checked before the request is counted, so one with a wrong token uses up no fault and no part
  // of its skip.
  if (req.get_header_value("Authorization") != "Bearer " + token_) return error(401, "Unauthorized");
  int n = ++routeCounts_[route];
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in the order they were injected, and the first that applies answers. The
    // request then has no effect on the stored data.
    if (it->route != route || n <= it->skip) continue;
    res.status = it->status;
    res.set_content(it->body, kJSON);
    for (const auto& [k, v] : it->headers) res.set_header(k, v);
    logged.status = it->status;
    log_.push_back(logged);
    // Erasing makes the iterator invalid, which is fine only because the function returns right
    // after.
    if (--it->times <= 0) faults_.erase(it);
    return;
  }
  // Comes after the faults, so an injected failure wins over a raw body for the same route.
  if (auto raw = rawBodies_.find(route); raw != rawBodies_.end()) {
    res.status = 200;
    res.set_content(raw->second, kJSON);
    logged.status = 200;
    log_.push_back(logged);
    return;
  }
  // Entry 0 of the matches is the whole path and entry 1 the id. Routes without a group in their
  // pattern get an empty id.
  const std::string id = req.matches.size() > 1 ? std::string(req.matches[1]) : "";

  // Paging: a cursor is "c:" and the offset of the next entry.
  auto page = [&](const std::vector<const Json*>& all, const char* key) {
    int limit = 50;
    if (req.has_param("limit")) limit = std::atoi(req.get_param_value("limit").c_str());
    if (limit < 1 || limit > 200) return error(400, "limit must be 1 to 200");
    std::size_t offset = 0;
    if (req.has_param("cursor")) {
      std::string c = req.get_param_value("cursor");
      if (c.rfind("c:", 0) != 0) return error(400, "invalid cursor");
      offset = std::strtoul(c.c_str() + 2, nullptr, 10);
    }
    Json items = Json::array();
    for (std::size_t i = offset; i < all.size() && items.size() < static_cast<std::size_t>(limit); ++i) {
      items.push_back(*all[i]);
    }
    // With 450 entries and a limit of 200 the cursors are "c:200" and "c:400", and the third page
    // has 50 entries and a null cursor. An offset past the end gives an empty last page. The list
    // is built anew for each request, so a change between two pages shifts what follows.
    std::size_t next = offset + items.size();
    Json out = {{key, items}, {"next_cursor", next < all.size() ? Json("c:" + std::to_string(next)) : Json(nullptr)}};
    answer(200, out);
  };

  if (route == "projects") {
    // Pointers into the stored data are enough, since the lock is held until the page has been
    // written out.
    std::vector<const Json*> all;
    for (const auto& p : projectOrder_) all.push_back(&projects_.at(p));
    return page(all, "results");
  }
  if (route == "rest projects") {
    // The older API answers with a bare list and names some fields differently, such as
    // is_inbox_project. The order value is taken before the entry is added, so it counts from 1.
    Json out = Json::array();
    for (const auto& pid : projectOrder_) {
      const Json& p = projects_.at(pid);
      out.push_back({{"id", p["id"]},
                     {"parent_id", nullptr},
                     {"order", out.size() + 1},
                     {"color", "charcoal"},
                     {"name", p["name"]},
                     {"comment_count", 0},
                     {"is_shared", false},
                     {"is_favorite", false},
                     {"is_inbox_project", p["inbox_project"]},
                     {"is_team_inbox", false},
                     {"view_style", "list"},
                     {"url", "https://app.todoist.com/app/project/" + pid}});
    }
    return answer(200, out);
  }
  if (route == "rest tasks") {
    std::string project = req.has_param("project_id") ? req.get_param_value("project_id") : "";
    Json out = Json::array();
    for (const auto& tid : taskOrder_) {
      const Json& t = tasks_.at(tid);
      // Completed tasks are left out, so is_completed is false in each entry sent. Without a
      // project_id the tasks of all projects are listed.
      if (t["checked"].get<bool>()) continue;
      if (!project.empty() && t["project_id"] != project) continue;
      out.push_back({{"id", t["id"]},
                     {"project_id", t["project_id"]},
                     {"section_id", t["section_id"]},
                     {"content", t["content"]},
                     {"description", t["description"]},
                     {"is_completed", t["checked"]},
                     {"labels", t["labels"]},
                     {"parent_id", t["parent_id"]},
                     {"order", out.size() + 1},
                     {"priority", t["priority"]},
                     {"due", t["due"]},
                     {"url", "https://app.todoist.com/app/task/" + tid},
                     {"comment_count", 0},
                     {"created_at", t["added_at"]},
                     {"creator_id", "1"},
                     {"assignee_id", nullptr},
                     {"assigner_id", nullptr},
                     {"duration", nullptr}});
    }
    return answer(200, out);
  }
  if (route == "project") {
    auto it = projects_.find(id);
    if (it == projects_.end()) return error(404, "Project not found");
    return answer(200, it->second);
  }
  if (route == "create project") {
    // With exceptions switched off, malformed JSON gives a discarded value that is not an object,
    // so it ends in the 400 below. A missing name reads as null and is refused by the same test.
    auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["name"].is_string()) return error(400, "name is required");
    std::string pid = "p" + std::to_string(nextID_++);
    projects_[pid] = Json{{"id", pid}, {"name", body["name"]}, {"inbox_project", false}, {"is_archived", false}};
    projectOrder_.push_back(pid);
    return answer(200, projects_[pid]);
  }
  if (route == "tasks") {
    std::string project = req.has_param("project_id") ? req.get_param_value("project_id") : "";
    std::vector<const Json*> all;
    for (const auto& t : taskOrder_) {
      const Json& task = tasks_.at(t);
      if (task["checked"].get<bool>()) continue;
      if (!project.empty() && task["project_id"] != project) continue;
      all.push_back(&task);
    }
    return page(all, "results");
  }
  if (route == "completed") {
    if (!req.has_param("since") || !req.has_param("until")) return error(400, "since and until are required");
    auto since = ParseRFC3339(req.get_param_value("since"));
    auto until = ParseRFC3339(req.get_param_value("until"));
    if (!since || !until || *until < *since) return error(400, "invalid date range");
    // Calendar months, not a number of days: a window from 15 January may run to 15 April at the
    // same second.
    if (*until > plusThreeMonths(*since)) return error(400, "The date range must not exceed 3 months");
    std::string project = req.has_param("project_id") ? req.get_param_value("project_id") : "";
    std::vector<const Json*> all;
    for (const auto& t : taskOrder_) {
      const Json& task = tasks_.at(t);
      if (!task["checked"].get<bool>() || !task["completed_at"].is_string()) continue;
      if (!project.empty() && task["project_id"] != project) continue;
      auto at = ParseRFC3339(task["completed_at"].get<std::string>());
      // Both ends of the window are included.
      if (!at || *at < *since || *at > *until) continue;
      all.push_back(&task);
    }
    // This listing comes under "items", where the open tasks and the projects use "results". A
    // client has to read both keys.
    return page(all, "items");
  }
  if (route == "create task") {
    auto body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["content"].is_string()) return error(400, "content is required");
    std::string project = body.value("project_id", "");
    // A task without a project goes to the oldest one still there. With no projects at all the
    // lookup below fails and gives 404.
    if (project.empty() && !projectOrder_.empty()) project = projectOrder_.front();
    if (!projects_.count(project)) return error(404, "Project not found");
    Json t = makeTask(project);
    std::string err;
    // The task is stored only after its fields are accepted, so a refused request leaves nothing
    // behind.
    if (!applyFields(t, body, &err)) return error(400, err);
    std::string tid = t["id"];
    tasks_[tid] = t;
    taskOrder_.push_back(tid);
    return answer(200, t);
  }
  // The routes left from here on all name a task in their path, so one lookup and one 404 serve
  // them all.
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return error(404, "Task not found");
  Json& t = it->second;
  if (route == "update task") {
    auto body = Json::parse(req.body, nullptr, false);
    std::string err;
    // contains() is false for anything but an object, so a malformed body passes this test and is
    // refused by applyFields.
    if (body.contains("project_id")) return error(400, "project_id cannot be changed by an update");
    if (!applyFields(t, body, &err)) return error(400, err);
    return answer(200, t);
  }
  if (route == "close" || route == "reopen") {
    closeLocked(t, route == "close");
    return answer(204, nullptr);
  }
  if (route == "delete task") {
    // From here on t refers to a task that no longer exists. The id is a copy of its own, so it
    // can still be used to clear the order list.
    tasks_.erase(it);
    std::erase(taskOrder_, id);
    return answer(204, nullptr);
  }
  error(404, "Not found");
}

}  // namespace zz::tasksync::todoist::fake
