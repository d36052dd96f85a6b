// zedizedu-testhost: the application's back end without the window. It
// builds the same App with scripted dialogs and a recording URL opener over
// the HOME and XDG tree it is given, serves the embedded UI through the same
// content-security middleware on 127.0.0.1, and dispatches the same bound
// tables over HTTP:
//   POST /__bridge/call     X-Bridge-Token, {"o","m","a"} → {"ok":true,"r"} | {"ok":false,"e"}
//   GET  /__bridge/events   ?token=, server-sent events {"n","a"}
//   GET  /__bridge/names    ?token=, the bound names of each object
//   GET  /__bridge/types    ?token=, the JSON kinds of each operation's arguments and result:
//                           {"App":{"<Name>":{"args":["string",…],"optional":1,"result":"object"},…},"GoogleAPI":{…}}
//   GET  /__bridge/standins ?token=, the operations bound as stand-ins of services this build
//                           lacks: {"App":{"<Name>":{"min","max","answer":{"ok","r"|"e"}},…},…}
// and, for the tests, with the token too (X-Bridge-Token or ?token=):
//   POST /__test/dialogs    {"answers":[…]} queued for the next native dialogs; with
//                           "hold":true a question dialog then waits for an answer
//                           to be queued (as an open dialog waits for the user),
//                           "hold":false ends that
//   GET  /__test/dialogs    the dialogs shown: [{"kind","title","defaultFilename",
//                           "filters":[{"displayName","pattern"}],"message","buttons",
//                           "defaultButton","cancelButton","showHiddenFiles",
//                           "canCreateFolders"}]
//   GET  /__test/calls      the ordered log of operations called
//   GET  /__test/opened-urls the URLs handed to the system
//   GET  /__test/app-windows the URLs an app window was asked for (none is started)
//   POST /__test/emit       {"n":"<name>","a":[…]} emitted through App as the back end would
// Each connection is served on its own thread, so open event streams never
// hold up calls; request bodies over 64 MiB are refused (413).
// Each --peer NAME=URL[,CA] sends the outside service NAME to the loopback
// fake at URL instead, trusting the certificate authority CA when given
// (--peer google=http://127.0.0.1:PORT for the fake Google server,
// --peer todoist=https://127.0.0.1:PORT,CA for the Todoist fake,
// --peer synchub=https://127.0.0.1:PORT,CA for the sync hub connectors'
// fake, which must name its CA). The older
// --google-base URL and --todoist-port PORT --todoist-ca CA name the same
// two peers; --cloudkit-base URL names the "cloudkit" peer (the fake
// CloudKit) and --cloudkit-callback-port N the port of the CloudKit
// sign-in's callback (the "cloudkit_callback" peer). --mcp-lan PORT names
// the "mcp_lan" peer: a home network whose ".local" MCP servers are all the
// one listening on 127.0.0.1:PORT. --reminders fake puts
// Reminders.app in memory (a fresh Mac's one empty list, "Reminders"), as
// this platform has no script runner. --clipper-ports A-B has the web
// clipper's loopback server bind the first free port from A to B instead of
// 47800 to 47809; 0-0 any free port (the "clipper" listener).
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "embed/embed.h"
#include "internal/app/app.h"
#include "internal/app/clipper/feature.h"
#include "internal/app/csp.h"
#include "internal/bridge/bridge.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/randhex/randhex.h"
#include "tests/support/parent_watch.h"

namespace fs = std::filesystem;
using zz::Json;

namespace {

// One event-stream client's pending events.
struct Subscriber {
  // Guards queue and closed. Leaf lock, taken after Broker::mu_.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

// Fans emitted events out to every connected event stream without waiting.
class Broker : public zz::platform::EventSink {
 public:
  void Emit(std::string name, Json args) override {
    const std::string line = zz::DumpJson(Json{{"n", name}, {"a", args}});
    std::lock_guard lk(mu_);
    for (auto& s : subs_) {
      std::lock_guard sl(s->mu);
      if (s->queue.size() < kCap) s->queue.push_back(line);
      s->cv.notify_one();
    }
  }
  std::shared_ptr<Subscriber> Subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lk(mu_);
    subs_.push_back(s);
    return s;
  }
  void Unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lk(mu_);
    subs_.remove(s);
  }
  void CloseAll() {
    std::lock_guard lk(mu_);
    for (auto& s : subs_) {
      std::lock_guard sl(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }

 private:
  static constexpr std::size_t kCap = 10000;
  // Guards subs_. Taken before any Subscriber::mu.
  std::mutex mu_;
  std::list<std::shared_ptr<Subscriber>> subs_;
};

// Serves each connection on a thread of its own (at most kMax at once; the
// accept loop waits past that), so however many event streams stay open,
// calls are still answered.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return running_ < kMax; });
    ++running_;
    std::thread([this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;
      std::lock_guard done(mu_);
      --running_;
      cv_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return running_ == 0; });
  }

 private:
  static constexpr int kMax = 1024;
  // Guards running_; leaf lock.
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// The server with a listen queue long enough for many connections opened at
// once (the library's own is 5).
class Server final : public httplib::Server {
 public:
  void lengthenListenQueue() { ::listen(svr_sock_, 1024); }
};

class FakeWindow : public zz::platform::WindowControl {
 public:
  void Fullscreen() override { full_ = true; }
  void Unfullscreen() override { full_ = false; }
  bool IsFullscreen() const override { return full_; }

 private:
  std::atomic<bool> full_{false};
};

bool tokensEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void sendJson(httplib::Response& res, const Json& j, int status = 200) {
  res.status = status;
  res.set_content(zz::DumpJson(j), "application/json");
}

void sendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

int usage() {
  std::cerr << "usage: zedizedu-testhost --home DIR [--port N] [--peer NAME=URL[,CA]]..."
               " [--google-base http://127.0.0.1:PORT] [--todoist-port PORT --todoist-ca FILE]\n"
               " [--cloudkit-base http://127.0.0.1:PORT] [--cloudkit-callback-port N] [--mcp-lan PORT]"
               " [--reminders fake]\n"
               " [--clipper-ports A-B]\n"
               "  (--peer synchub=https://127.0.0.1:PORT,CA sends every sync hub connector to its fake)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  int port = 0;
  zz::app::TestPeers peers;
  // Only loopback fakes: the test host never sends anything to a service.
  auto added = [](const zz::Result<>& ok) {
    if (!ok) std::cerr << "zedizedu-testhost: " << ok.error().Message() << "\n";
    return static_cast<bool>(ok);
  };
  auto addPeer = [&](const std::string& spec) { return added(peers.add(spec)); };
  int todoistPort = 0;
  std::string todoistCA;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a == "--peer" && i + 1 < argc) {
      if (!addPeer(argv[++i])) return usage();
    } else if (a == "--google-base" && i + 1 < argc) {
      // The Google clients take only a plain-HTTP base.
      const std::string base = argv[++i];
      if (auto e = zz::googlehttp::Endpoints::Loopback(base); !e) {
        std::cerr << "zedizedu-testhost: " << e.error().Message() << "\n";
        return usage();
      }
      if (!addPeer("google=" + base)) return usage();
    } else if (a == "--cloudkit-base" && i + 1 < argc) {
      if (!addPeer(std::string("cloudkit=") + argv[++i])) return usage();
    } else if (a == "--cloudkit-callback-port" && i + 1 < argc) {
      const int callback = std::atoi(argv[++i]);
      if (callback <= 0 || callback > 65535) return usage();
      if (!addPeer("cloudkit_callback=http://127.0.0.1:" + std::to_string(callback))) return usage();
    } else if (a == "--mcp-lan" && i + 1 < argc) {
      const int lan = std::atoi(argv[++i]);
      if (lan <= 0 || lan > 65535) return usage();
      if (!addPeer("mcp_lan=http://127.0.0.1:" + std::to_string(lan))) return usage();
    } else if (a == "--todoist-port" && i + 1 < argc) {
      todoistPort = std::atoi(argv[++i]);
      if (todoistPort <= 0 || todoistPort > 65535) return usage();
    } else if (a == "--todoist-ca" && i + 1 < argc) {
      todoistCA = argv[++i];
    } else if (a == "--reminders" && i + 1 < argc) {
      // Reminders.app in memory: this platform has no script runner.
      if (std::string(argv[++i]) != "fake") return usage();
      peers.useFake("reminders");
    } else if (a == "--clipper-ports" && i + 1 < argc) {
      if (!added(peers.listenOn(std::string(zz::app::kClipperListener), argv[++i]))) return usage();
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      if (port <= 0 || port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (home.empty() || (todoistPort > 0) != !todoistCA.empty()) return usage();
  if (todoistPort > 0 && !added(peers.add("todoist", "https://127.0.0.1:" + std::to_string(todoistPort), todoistCA))) {
    return usage();
  }
  std::error_code ec;
  fs::create_directories(home, ec);
  home = fs::absolute(home).string();
  // The whole tree before any thread starts.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);

  // SIGTERM and SIGINT are taken by sigwait below, in no other thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A host whose test runner went (killed by a time-out) stops as on SIGTERM.
  zz::testing::StopWithParent(SIGTERM);

  auto dialogs = std::make_shared<zz::platform::ScriptedDialogs>();
  auto urls = std::make_shared<zz::platform::RecordingUrlOpener>();
  auto broker = std::make_shared<Broker>();
  FakeWindow window;
  auto apps = std::make_shared<zz::platform::RecordingAppLauncher>();
  zz::app::AppPlatform platform{dialogs, urls, broker};
  platform.apps = apps;
  platform.peers = std::move(peers);
  auto app = zz::app::NewApp(std::move(platform));
  zz::bridge::Bridge bridge;
  app->bind(bridge, window);
  if (auto ok = bridge.Check(); !ok) {
    std::cerr << "zedizedu-testhost: " << ok.error().Message() << "\n";
    return 1;
  }
  std::mutex callsMu;  // guards calls; leaf lock
  Json calls = Json::array();
  bridge.observer = [&](const std::string& o, const std::string& m, const Json& a) {
    std::lock_guard lk(callsMu);
    calls.push_back(Json{{"o", o}, {"m", m}, {"a", a}});
  };
  auto token = zz::randhex::Generate(16);
  if (!token) {
    std::cerr << "zedizedu-testhost: " << token.error().Message() << "\n";
    return 1;
  }

  auto [ctx, cancel] = zz::Context::WithCancel(zz::Context::Background());
  app->startup(ctx);
  app->markReady();

  auto lookup = [](std::string_view path) -> std::optional<std::string_view> {
    const zz::embed::File* f = zz::embed::FindUIFile(path);
    if (!f) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(f->data.data()), f->data.size());
  };
  zz::platform::AssetHandler assets = zz::app::cspMiddleware(app->assets(zz::platform::NewFileServer(lookup)));

  Server svr;
  // Event streams hold their connection's thread for as long as they are open.
  svr.new_task_queue = [] { return new ThreadPerConnection(); };
  svr.set_payload_max_length(64u << 20);
  // A reply's header and body go out at once, not 40 ms apart behind the
  // peer's delayed acknowledgement.
  svr.set_tcp_nodelay(true);
  // Replaces cpp-httplib's SO_REUSEPORT, so a taken port stays taken.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  std::string origin;

  // Requests from another page's origin never reach the back end.
  auto foreignOrigin = [&](const httplib::Request& req) {
    return req.has_header("Origin") && req.get_header_value("Origin") != origin;
  };
  auto tokenOk = [&](const std::string& t) { return tokensEqual(t, *token); };
  // The test endpoints drive dialogs and events: the token, by header or query.
  auto testRefused = [&](const httplib::Request& req) {
    return foreignOrigin(req) ||
           !(tokenOk(req.get_header_value("X-Bridge-Token")) || tokenOk(req.get_param_value("token")));
  };

  svr.Post("/__bridge/call", [&](const httplib::Request& req, httplib::Response& res) {
    if (foreignOrigin(req) || !tokenOk(req.get_header_value("X-Bridge-Token"))) return sendText(res, 403, "forbidden");
    if (zz::base::JsonNestingDepth(req.body, zz::platform::kMaxCallNesting) > zz::platform::kMaxCallNesting) {
      return sendJson(res, Json{{"ok", false}, {"e", zz::platform::kCallTooDeep}});
    }
    auto body = zz::ParseJson(req.body);
    // A call too large to decode is refused with the reason, as the window refuses it.
    if (!body && body.error().Is(zz::base::ErrJsonTooLarge)) {
      return sendJson(res, Json{{"ok", false}, {"e", body.error().Message()}});
    }
    if (!body || !body->is_object() || !body->contains("o") || !(*body)["o"].is_string() || !body->contains("m") ||
        !(*body)["m"].is_string()) {
      return sendText(res, 400, "bad request");
    }
    Json args = body->contains("a") ? (*body)["a"] : Json::array();
    if (!args.is_array()) return sendText(res, 400, "bad request");
    auto done = std::make_shared<std::promise<std::string>>();
    auto fut = done->get_future();
    bridge.Dispatch((*body)["o"].get<std::string>(), (*body)["m"].get<std::string>(), std::move(args),
                    [done](std::string env) { done->set_value(std::move(env)); });
    // The answer is handed over, not copied: it can be tens of megabytes.
    res.body = fut.get();
    res.set_header("Content-Type", "application/json");
  });

  svr.Get("/__bridge/names", [&](const httplib::Request& req, httplib::Response& res) {
    if (foreignOrigin(req) || !tokenOk(req.get_param_value("token"))) return sendText(res, 403, "forbidden");
    Json names = Json::object();
    for (const auto& [object, ops] : bridge.Bound()) names[object] = zz::base::ArrayOf(ops);
    sendJson(res, names);
  });

  svr.Get("/__bridge/types", [&](const httplib::Request& req, httplib::Response& res) {
    if (foreignOrigin(req) || !tokenOk(req.get_param_value("token"))) return sendText(res, 403, "forbidden");
    sendJson(res, bridge.Types());
  });

  svr.Get("/__bridge/standins", [&](const httplib::Request& req, httplib::Response& res) {
    if (foreignOrigin(req) || !tokenOk(req.get_param_value("token"))) return sendText(res, 403, "forbidden");
    sendJson(res, bridge.StandIns());
  });

  svr.Get("/__bridge/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (foreignOrigin(req) || !tokenOk(req.get_param_value("token"))) return sendText(res, 403, "forbidden");
    auto sub = broker->Subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lk(sub->mu);
          sub->cv.wait_for(lk, std::chrono::seconds(1), [&] { return sub->closed || !sub->queue.empty(); });
          if (sub->closed) {
            sink.done();
            return true;
          }
          std::string out;
          while (!sub->queue.empty()) {
            out += "data: " + sub->queue.front() + "\n\n";
            sub->queue.pop_front();
          }
          lk.unlock();
          if (out.empty()) out = ": keep-alive\n\n";
          return sink.write(out.data(), out.size());
        },
        [broker, sub](bool) { broker->Unsubscribe(sub); });
  });

  svr.Post("/__test/dialogs", [&](const httplib::Request& req, httplib::Response& res) {
    if (testRefused(req)) return sendText(res, 403, "forbidden");
    auto body = zz::ParseJson(req.body);
    if (!body || !body->is_object() || !body->contains("answers") || !(*body)["answers"].is_array()) {
      return sendText(res, 400, "bad request");
    }
    std::vector<std::string> answers;
    for (const auto& a : (*body)["answers"]) {
      if (!a.is_string()) return sendText(res, 400, "bad request");
      answers.push_back(a.get<std::string>());
    }
    auto hold = body->find("hold");
    if (hold != body->end() && !hold->is_boolean()) return sendText(res, 400, "bad request");
    // The answers first: a held question let go finds its answer waiting.
    dialogs->Queue(answers);
    if (hold != body->end()) dialogs->HoldQuestions(hold->get<bool>());
    sendJson(res, Json{{"queued", answers.size()}});
  });

  svr.Get("/__test/dialogs", [&](const httplib::Request& req, httplib::Response& res) {
    if (testRefused(req)) return sendText(res, 403, "forbidden");
    Json shown = Json::array();
    for (const auto& d : dialogs->Shown()) {
      Json filters = Json::array();
      for (const auto& f : d.filters) filters.push_back({{"displayName", f.displayName}, {"pattern", f.pattern}});
      shown.push_back({{"kind", d.kind},
                       {"title", d.title},
                       {"defaultFilename", d.defaultFilename},
                       {"filters", filters},
                       {"message", d.message},
                       {"buttons", d.buttons},
                       {"defaultButton", d.defaultButton},
                       {"cancelButton", d.cancelButton},
                       {"showHiddenFiles", d.showHiddenFiles},
                       {"canCreateFolders", d.canCreateFolders}});
    }
    sendJson(res, shown);
  });

  svr.Post("/__test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    if (testRefused(req)) return sendText(res, 403, "forbidden");
    auto body = zz::ParseJson(req.body);
    if (!body || !body->is_object() || !body->contains("n") || !(*body)["n"].is_string()) {
      return sendText(res, 400, "bad request");
    }
    Json args = body->contains("a") ? (*body)["a"] : Json::array();
    if (!args.is_array()) return sendText(res, 400, "bad request");
    app->host().emitArgs((*body)["n"].get<std::string>(), std::move(args));
    sendJson(res, Json{{"ok", true}});
  });

  svr.Get("/__test/calls", [&](const httplib::Request& req, httplib::Response& res) {
    if (testRefused(req)) return sendText(res, 403, "forbidden");
    std::lock_guard lk(callsMu);
    sendJson(res, calls);
  });

  svr.Get("/__test/opened-urls", [&](const httplib::Request& req, httplib::Response& res) {
    if (testRefused(req)) return sendText(res, 403, "forbidden");
    sendJson(res, zz::base::ArrayOf(urls->Opened()));
  });

  svr.Get("/__test/app-windows", [&](const httplib::Request& req, httplib::Response& res) {
    if (testRefused(req)) return sendText(res, 403, "forbidden");
    sendJson(res, zz::base::ArrayOf(apps->AppWindows()));
  });

  auto serveAsset = [&](const httplib::Request& req, httplib::Response& res) {
    zz::platform::AssetRequest ar;
    ar.method = req.method;
    ar.path = req.path;
    for (const auto& [k, v] : req.headers) ar.headers.Set(k, v);
    zz::platform::AssetResponse r = assets(ar);
    res.status = r.status;
    for (const auto& [k, v] : r.headers.All()) res.set_header(k, v);
    if (!r.file.empty()) {
      std::ifstream in(r.file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) return sendText(res, 404, "404 page not found");
      res.set_content(bytes, r.contentType.c_str());
      return;
    }
    const std::string_view body = r.Body();
    res.set_content(body.data(), body.size(), r.contentType.c_str());
  };
  svr.Get(R"(/.*)", serveAsset);

  int bound = port > 0 ? (svr.bind_to_port("127.0.0.1", port) ? port : -1) : svr.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "zedizedu-testhost: cannot listen on 127.0.0.1" << (port > 0 ? ":" + std::to_string(port) : "")
              << "\n";
    return 1;
  }
  svr.lengthenListenQueue();
  origin = "http://127.0.0.1:" + std::to_string(bound);
  std::thread server([&] { svr.listen_after_bind(); });
  std::cout << zz::DumpJson(Json{{"port", bound}, {"token", *token}}) << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  app->shutdown(ctx);
  cancel();
  broker->CloseAll();
  svr.stop();
  server.join();
  return 0;
}
