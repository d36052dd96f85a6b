// zedizedu-fake-todoist [--token T]: the Todoist-shaped fake for node and
// browser tests. Prints {"port": N, "caFile": "...", "control": M} on one
// line, then serves until SIGINT or SIGTERM, or until the process that
// started it ends. The service answers HTTPS on
// port N (for the API host, through the test host's connect-to); the
// control port M takes plain HTTP on loopback:
//   GET  /tasks, /projects         every task or project as the API sends it
//   POST /projects {name, inbox}   a project made in the service -> {id}
//   POST /tasks {projectId, ...}   a task made in the service -> {id}
//   POST /close/ID, /reopen/ID, /delete/ID
//   POST /update/ID {fields}       a task changed in the service
//   POST /fault {route, status, skip, times}
//                                  the route answers `status` once `skip`
//                                  more requests went through, `times` times
//   POST /latency {route, ms}      each request of the route waits so long
//   GET  /count/ROUTE              requests of the route so far
//   GET  /connections              connections the requests came over so far

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/json.h"
#include "internal/tasksync/todoist/todoistfake/todoistfake.h"
#include "tests/support/parent_watch.h"

namespace {

using zz::Json;
using zz::tasksync::todoist::fake::TodoistFake;

void reply(httplib::Response& res, const Json& j, int status = 200) {
  res.status = status;
  res.set_content(zz::DumpJson(j), "application/json");
}

void serveControl(httplib::Server& srv, TodoistFake& fake) {
  srv.Get("/tasks", [&](const httplib::Request&, httplib::Response& res) { reply(res, Json(fake.AllTasks())); });
  srv.Get("/projects", [&](const httplib::Request&, httplib::Response& res) { reply(res, Json(fake.Projects())); });
  srv.Post("/projects", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = zz::ParseJson(req.body);
    if (!j || !j->is_object()) return reply(res, {{"error", "bad body"}}, 400);
    reply(res, {{"id", fake.AddProject(j->value("name", "Inbox"), j->value("inbox", false))}});
  });
  srv.Post("/tasks", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = zz::ParseJson(req.body);
    if (!j || !j->is_object()) return reply(res, {{"error", "bad body"}}, 400);
    Json fields = *j;
    const std::string project = fields.value("projectId", "");
    fields.erase("projectId");
    reply(res, {{"id", fake.AddTask(project, fields)}});
  });
  srv.Post(R"(/(close|reopen|delete)/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string op = req.matches[1], id = req.matches[2];
    bool ok = op == "close" ? fake.CloseTask(id) : op == "reopen" ? fake.ReopenTask(id) : fake.DeleteTask(id);
    reply(res, {{"ok", ok}}, ok ? 200 : 404);
  });
  srv.Post(R"(/update/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = zz::ParseJson(req.body);
    if (!j || !j->is_object()) return reply(res, {{"error", "bad body"}}, 400);
    try {
      bool ok = fake.UpdateTask(req.matches[1], *j);
      reply(res, {{"ok", ok}}, ok ? 200 : 404);
    } catch (const std::invalid_argument& e) {
      reply(res, {{"error", e.what()}}, 400);
    }
  });
  srv.Post("/fault", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = zz::ParseJson(req.body);
    if (!j || !j->is_object()) return reply(res, {{"error", "bad body"}}, 400);
    TodoistFake::Fault f;
    f.route = j->value("route", "");
    f.status = j->value("status", 500);
    f.skip = j->value("skip", 0);
    f.times = j->value("times", 1);
    fake.Inject(f);
    reply(res, {{"ok", true}});
  });
  srv.Post("/latency", [&](const httplib::Request& req, httplib::Response& res) {
    auto j = zz::ParseJson(req.body);
    if (!j || !j->is_object()) return reply(res, {{"error", "bad body"}}, 400);
    fake.SetLatency(j->value("route", ""), std::chrono::milliseconds(j->value("ms", 0)));
    reply(res, {{"ok", true}});
  });
  srv.Get("/connections", [&](const httplib::Request&, httplib::Response& res) {
    reply(res, {{"count", fake.ConnectionCount()}});
  });
  srv.Get(R"(/count/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    reply(res, {{"count", fake.RequestCount(req.matches[1])}});
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string token = "test-token";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      token = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zedizedu-fake-todoist [--token T]\n");
      return 2;
    }
  }
  zz::testing::StopSignals stop;  // before the servers' threads start

  TodoistFake fake(token);
  httplib::Server control;
  serveControl(control, fake);
  const int controlPort = control.bind_to_any_port("127.0.0.1");
  if (controlPort <= 0) {
    std::fprintf(stderr, "zedizedu-fake-todoist: cannot listen\n");
    return 1;
  }
  std::thread serving([&] { control.listen_after_bind(); });
  std::printf("%s\n",
              zz::DumpJson(Json{{"port", fake.Port()}, {"caFile", fake.CAFile()}, {"control", controlPort}}).c_str());
  std::fflush(stdout);
  stop.Wait();
  control.stop();
  serving.join();
  return 0;
}
