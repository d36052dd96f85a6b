#pragma once
// The frame every loopback fake of an outside service stands on: the
// listeners (cpp-httplib on 127.0.0.1, a taken port stays taken, keep-alive
// raised), a route table, scripted answers (Rule), the request log, and the
// control routes under /__fake/ guarded by a random token (header
// "X-Fake-Token" or query "token"):
//   POST /__fake/reset     the owner's state emptied, no scripts, empty log
//   POST /__fake/seed      body: the owner's state as JSON; replaces it
//   POST /__fake/script    body: one rule or a list of rules (see Rule)
//   GET  /__fake/requests  the request log, oldest first: {method, host,
//                          path, query, rawQuery (as sent), headers, body,
//                          remotePort}
//   GET  /__fake/state     the owner's state as JSON
// A fake owns one FakeFrame, gives it its state hooks and its API handler,
// and adds its listeners.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::testing {

// A scripted answer: the next `times` requests matching method, host (the
// Host header without port; empty matches any) and path (a path ending in
// "*" matches by prefix; method "*" any) get, in place of the real answer,
// `status` with `body` and `headers`, or `bodyBytes` bytes "abc…z" made up
// as they are sent, or a redirect to `redirect` (status 302 unless given);
// or first wait `delayMs` (then answer normally when nothing else is set);
// or send the headers and the first half of the body, then stall for
// `stallMs` before the rest; or have their connection dropped before the
// request body is read ("before") or after it ("after"). The first `skip`
// matching requests pass untouched.
struct Rule {
  std::string method = "*";
  std::string path{};
  int times = 1;
  int status = 0;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  int delayMs = 0;
  std::string drop{};  // "", "before" or "after"
  int skip = 0;
  std::string host{};
  std::string redirect{};
  long long bodyBytes = -1;
  int stallMs = 0;
};
// `who` names the fake in messages ("fake google: a rule needs a path").
Result<Rule> RuleFromJson(const Json& j, std::string_view who = "fake");

// ---- helpers the fakes share ----
std::string RandomHex(std::size_t bytes);
// Compares in constant time.
bool SameText(const std::string& a, const std::string& b);
bool PathMatches(const std::string& pattern, const std::string& path);
std::string PathOf(const std::string& target);
std::vector<std::string> SplitPath(const std::string& p);
// The Host header's name, lower case, without port.
std::string HostOf(const httplib::Request& req);
std::string percentDecode(std::string_view s, bool plusIsSpace, bool& ok);
// An application/x-www-form-urlencoded body; ok turns false on a bad escape.
std::multimap<std::string, std::string> parseForm(const std::string& body, bool& ok);
// Parts of a multipart body: each part's headers (names lower-cased) and body.
struct Part {
  std::map<std::string, std::string> headers;
  std::string body;
};
std::optional<std::vector<Part>> splitMultipart(const std::string& contentType, const std::string& body);

// A route table: "{}" in a pattern captures one segment, "{}:verb" one
// ending in ":verb". Routes with a host answer only requests for it; a host
// "*.example" stands for every one-label name below example.
template <class H>
class RouteTable {
 public:
  struct Route {
    std::string method, host;
    std::vector<std::string> segments;
    H handler;
    bool guarded = true;  // wants the fake's own credential check
  };
  struct Match {
    const Route* route = nullptr;
    std::vector<std::string> args;
    bool pathKnown = false;  // some route has the path, for another method
  };
  void add(std::string method, std::string pattern, H h, bool guarded = true, std::string host = {}) {
    routes_.push_back({std::move(method), std::move(host), SplitPath(pattern), std::move(h), guarded});
  }
  // segs: the path's segments, decoded.
  Match find(const std::string& method, const std::string& host, const std::vector<std::string>& segs) const {
    Match m;
    for (const auto& r : routes_) {
      if (r.segments.size() != segs.size() || !hostMatches(r.host, host)) continue;
      std::vector<std::string> args;
      bool match = true;
      for (std::size_t i = 0; i < segs.size() && match; ++i) {
        const auto& p = r.segments[i];
        if (p == "{}") {
          args.push_back(segs[i]);
        } else if (p.size() > 2 && p.compare(0, 3, "{}:") == 0) {
          auto verb = p.substr(2);
          match = segs[i].size() > verb.size() && segs[i].compare(segs[i].size() - verb.size(), verb.size(), verb) == 0;
          if (match) args.push_back(segs[i].substr(0, segs[i].size() - verb.size()));
        } else {
          match = p == segs[i];
        }
      }
      if (!match) continue;
      m.pathKnown = true;
      if (r.method != method) continue;
      m.route = &r;
      m.args = std::move(args);
      return m;
    }
    return m;
  }

 private:
  static bool hostMatches(const std::string& pattern, const std::string& host) {
    if (pattern.empty() || pattern == host) return true;
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return false;
    const std::size_t label = host.size() > pattern.size() - 1 ? host.size() - (pattern.size() - 1) : 0;
    return label > 0 && host.compare(label, std::string::npos, pattern, 1) == 0 && host.find('.') == label;
  }
  std::vector<Route> routes_;
};

class FakeFrame {
 public:
  struct Hooks {
    std::function<void()> reset;                // empties the owner's state
    std::function<Result<>(const Json&)> seed;  // replaces it (a JSON object)
    std::function<Json()> state;                // shows it
  };
  // An API request that no rule answered, under mu, after it was logged;
  // queryOk is false when the query had a bad escape.
  using ApiHandler = std::function<void(const httplib::Request& req, httplib::Response& res,
                                        const std::multimap<std::string, std::string>& query, bool queryOk)>;

  FakeFrame(std::string name, Hooks hooks, ApiHandler api);
  ~FakeFrame();
  FakeFrame(const FakeFrame&) = delete;
  FakeFrame& operator=(const FakeFrame&) = delete;

  // Serves on 127.0.0.1:port (0: a free one) on a thread of its own and
  // answers the chosen port. A taken port is an error.
  Result<int> Listen(std::unique_ptr<httplib::Server> server, int port);
  void Stop();

  const std::string& Token() const { return token_; }
  // Guards the frame's rules, log and connections and the owner's state;
  // hooks and the API handler run holding it.
  mutable std::mutex mu;

  // The control routes, for tests in this process (they take mu).
  void Reset();
  Result<> Seed(const Json& state);
  void Script(Rule rule);
  Json Requests() const;
  std::size_t Connections() const;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  bool control(const httplib::Request& req, httplib::Response& res);
  httplib::Server::HandlerResponse preRoute(const httplib::Request& req);
  std::optional<Rule> take(const httplib::Request& req, bool dropBefore);
  void answer(const Rule& hit, httplib::Response& res);
  void resetLocked();

  const std::string name_;
  const std::string token_;
  const Hooks hooks_;
  const ApiHandler api_;
  std::vector<Rule> rules_;
  Json log_ = Json::array();
  std::set<std::pair<std::string, int>> connections_;
  std::vector<std::pair<std::unique_ptr<httplib::Server>, std::thread>> servers_;
  std::atomic<bool> stopping_{false};  // ends stalled answers at Stop
};

}  // namespace zz::testing
