/*
 * Runs local HTTP servers whose answers a test can script, and holds the parsing helpers the fakes
 * share. A request passes preRoute, which may drop it, then dispatch, which sends control paths to
 * control and others through take. A matching rule can delay, drop or answer the request;
 * otherwise the fake's own handler api_ does. The mutex mu guards the rules, the log and the
 * connection set, and is held while the hooks and api_ run, so these must not call the public
 * methods that lock it.
 */
#include "tests/support/fake_frame.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::testing {

namespace {

// Closes the connection a request came on, from under the server: finds its
// socket by the two ports and shuts it down with a reset.
void dropConnection(int localPort, int remotePort) {
  // The server does not hand out its socket, so the process's open descriptors are searched
  // through Linux's /proc.
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    // Skips the standard streams, and also "." and "..", which atoi reads as 0.
    if (fd <= 2) continue;
    sockaddr_storage peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    // Fails for files, pipes and listening sockets, which leaves only connected sockets.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) continue;
    auto portOf = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
      if (a.ss_family == AF_INET6) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
      return -1;
    };
    // Both ports must match in this direction. When the client lives in the same process, its end
    // of the connection has them swapped and is left alone.
    if (portOf(peer) != remotePort || portOf(self) != localPort) continue;
    // A linger time of zero makes the final close reset the connection. The descriptor is shut
    // down but not closed here: the server owns it, and a number closed early could be reused for
    // another connection.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(d);
}

// Gives the headers for the log under lowercase names, so tests need not know the client's
// spelling. When a name is repeated, the last value stays.
Json headersJson(const httplib::Headers& hs) {
  Json h = Json::object();
  for (const auto& [k, v] : hs) {
    auto key = base::AsciiLower(k);
    // These entries can be put among the headers by cpp-httplib itself; the client did not send
    // them.
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
    h[key] = v;
  }
  return h;
}

// Picks the most readable form for the log: null for an empty body, an array of parts for
// multipart, the parsed value for JSON, and otherwise the raw text. A multipart body that cannot
// be split falls through to the last two.
Json bodyJson(const httplib::Request& req) {
  if (req.body.empty()) return nullptr;
  auto ct = base::AsciiLower(req.get_header_value("Content-Type"));
  if (base::HasPrefix(ct, "multipart/")) {
    // Passes the header as it was sent, not the lowercase copy, because the boundary is
    // case-sensitive.
    if (auto parts = splitMultipart(req.get_header_value("Content-Type"), req.body)) {
      Json out = Json::array();
      for (const auto& p : *parts) {
        Json part = {{"headers", Json::object()}};
        for (const auto& [k, v] : p.headers) part["headers"][k] = v;
        auto parsed = ParseJson(p.body);
        part["body"] = parsed ? *parsed : Json(p.body);
        out.push_back(std::move(part));
      }
      return out;
    }
  }
  if (auto parsed = ParseJson(req.body)) return *parsed;
  return req.body;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    for (auto& c : raw) c = static_cast<char>(std::rand());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char shifted right would index before the digits. A byte
  // 0xaf gives "af", so the text is twice as long as the byte count.
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Gathers the differing bits of all positions before it decides, so for texts of equal length the
// loop does not stop at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

bool PathMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return base::HasPrefix(path, pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// Expects a leading slash and starts after it. "/a/b" gives "a" and "b"; "/a/" gives "a" and an
// empty segment, because the loop also runs when i equals the size. An empty path gives no
// segments.
std::vector<std::string> SplitPath(const std::string& p) {
  std::vector<std::string> out;
  std::size_t i = 1;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string HostOf(const httplib::Request& req) {
  std::string h = base::AsciiLower(req.get_header_value("Host"));
  // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:8080" gives "::1".
  if (!h.empty() && h.front() == '[') return h.substr(1, h.find(']') - 1);
  return h.substr(0, h.find(':'));
}

// Keeps repeated names as separate entries, and gives a name without "=" an empty value. ok is
// only ever cleared, so the caller must set it to true beforehand.
std::multimap<std::string, std::string> parseForm(const std::string& b, bool& ok) {
  std::multimap<std::string, std::string> form;
  for (std::size_t i = 0; i < b.size();) {
    auto j = b.find('&', i);
    if (j == std::string::npos) j = b.size();
    auto kv = std::string_view(b).substr(i, j - i);
    i = j + 1;
    auto eq = kv.find('=');
    form.emplace(percentDecode(kv.substr(0, eq), true, ok),
                 eq == std::string_view::npos ? "" : percentDecode(kv.substr(eq + 1), true, ok));
  }
  return form;
}

// Decodes until the end or the first bad escape; there it clears ok and returns what it has so
// far. It never sets ok to true, so one flag can cover many calls.
std::string percentDecode(std::string_view s, bool plusIsSpace, bool& ok) {
  auto hexv = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // The bounds test comes before the digits are read, so a cut-off escape such as "%4" at the
      // end counts as bad. "%2F" gives 2 * 16 + 15 = 47, a slash.
      int a = i + 2 < s.size() ? hexv(s[i + 1]) : -1, b = i + 2 < s.size() ? hexv(s[i + 2]) : -1;
      if (a < 0 || b < 0) {
        ok = false;
        return out;
      }
      out.push_back(static_cast<char>(a * 16 + b));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Walks from delimiter to delimiter and returns the parts once it meets the closing one. A missing
// boundary, a delimiter followed by anything but a line end, or a body that stops early gives
// nullopt, never a partial list.
std::optional<std::vector<Part>> splitMultipart(const std::string& contentType, const std::string& body) {
  // Searches a lowercase copy but cuts the value from the original at the same position, which
  // keeps the boundary's case.
  auto pos = base::AsciiLower(contentType).find("boundary=");
  if (pos == std::string::npos) return std::nullopt;
  std::string boundary = contentType.substr(pos + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return std::nullopt;
  std::string delim = "--" + boundary;
  std::vector<Part> parts;
  std::size_t at = body.find(delim);
  if (at == std::string::npos) return std::nullopt;
  for (;;) {
    at += delim.size();
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    // The line end before a delimiter belongs to the delimiter, so it is searched for together
    // with it and stays out of the part's body.
    std::size_t next = body.find("\r\n" + delim, at);
    if (next == std::string::npos) return std::nullopt;
    std::string raw = body.substr(at, next - at);
    auto split = raw.find("\r\n\r\n");
    Part p;
    std::string head = split == std::string::npos ? raw : raw.substr(0, split);
    p.body = split == std::string::npos ? "" : raw.substr(split + 4);
    std::size_t i = 0;
    while (i < head.size()) {
      auto j = head.find("\r\n", i);
      if (j == std::string::npos) j = head.size();
      auto line = head.substr(i, j - i);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        p.headers[base::AsciiLower(line.substr(0, colon))] = std::string(base::TrimSpace(line.substr(colon + 1)));
      }
      i = j + 2;
    }
    parts.push_back(std::move(p));
    // Steps over the line end only, because the top of the loop adds the length of the delimiter.
    at = next + 2;
  }
}

// Builds a rule from JSON, with defaults that match any method once. Values of the wrong type make
// the JSON library throw; the catch turns that into an error result, so no exception reaches the
// caller.
Result<Rule> RuleFromJson(const Json& j, std::string_view who) {
  if (!j.is_object()) return Errorf("{}: a rule is a JSON object", who);
  Rule r;
  try {
    r.method = j.value("method", std::string("*"));
    r.path = j.value("path", std::string());
    r.times = j.value("times", 1);
    r.status = j.value("status", 0);
    // A string body is sent as it stands, without quotes; any other value is sent as its JSON
    // text.
    if (j.contains("body")) r.body = j["body"].is_string() ? j["body"].get<std::string>() : DumpJson(j["body"]);
    if (j.contains("headers")) {
      for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it)
        r.headers.emplace_back(it.key(), it->get<std::string>());
    }
    r.delayMs = j.value("delayMs", 0);
    r.drop = j.value("drop", std::string());
    r.skip = j.value("skip", 0);
    // take compares hosts exactly and HostOf gives lowercase, so the rule's host is lowered here.
    r.host = base::AsciiLower(j.value("host", std::string()));
    r.redirect = j.value("redirect", std::string());
    // -1 means not given, as 0 is a real length. The LL makes value() read a long long, so large
    // sizes fit.
    r.bodyBytes = j.value("bodyBytes", -1LL);
    r.stallMs = j.value("stallMs", 0);
  } catch (const std::exception& e) {
    return Errorf("{}: bad rule: {}", who, e.what());
  }
  if (r.path.empty()) return Errorf("{}: a rule needs a path", who);
  if (!r.drop.empty() && r.drop != "before" && r.drop != "after")
    return Errorf("{}: drop is \"before\" or \"after\"", who);
  return r;
}

// ---- FakeFrame ----

namespace {

// The bytes of a made-up body: "abc…z" over and over.
void madeUpBytes(std::size_t offset, std::size_t n, std::string& out) {
  // Each byte depends only on its place in the whole body, so chunks made separately join up:
  // offset 26 gives "a" again and 27 gives "b".
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
}

}  // namespace

FakeFrame::FakeFrame(std::string name, Hooks hooks, ApiHandler api)
    : name_(std::move(name)), token_(RandomHex(16)), hooks_(std::move(hooks)), api_(std::move(api)) {}

// The threads must be joined before servers_ goes, since destroying a joinable std::thread ends
// the process.
FakeFrame::~FakeFrame() { Stop(); }

// Sets up the server, binds it on loopback and serves it on a thread of its own. Returns the port,
// which matters when wantPort is 0 and the system picks one. A failed bind returns before any
// thread has started.
Result<int> FakeFrame::Listen(std::unique_ptr<httplib::Server> svr, int wantPort) {
  // Replaces cpp-httplib's SO_REUSEPORT, so a taken port stays taken.
  svr->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Lets a client keep one connection for a whole test, so that the connections counted reflect
  // the client's own reuse.
  svr->set_keep_alive_max_count(1000000);
  svr->set_keep_alive_timeout(30);
  svr->set_tcp_nodelay(true);
  // A kept-alive connection holds a pool thread, and scripted delays and stalls sleep on it, so
  // the pool has to be larger than the few clients of a test.
  svr->new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) { return preRoute(req); });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  svr->Get(".*", h);
  svr->Post(".*", h);
  svr->Put(".*", h);
  svr->Patch(".*", h);
  svr->Delete(".*", h);
  svr->Options(".*", h);
  int port = wantPort;
  if (wantPort) {
    if (!svr->bind_to_port("127.0.0.1", wantPort)) return Errorf("{}: cannot listen on 127.0.0.1:{}", name_, wantPort);
  } else {
    port = svr->bind_to_any_port("127.0.0.1");
    if (port <= 0) return Errorf("{}: cannot listen on 127.0.0.1", name_);
  }
  // The thread uses the plain pointer because svr is moved into servers_. The server object itself
  // does not move, even when the vector grows. The wait below makes sure that a Stop right after
  // Listen meets a running server.
  httplib::Server* s = svr.get();
  servers_.emplace_back(std::move(svr), std::thread([s] { s->listen_after_bind(); }));
  while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void FakeFrame::Stop() {
  // Set before the joins, so that a stalled body in answer gives up early instead of holding its
  // server's thread back. A second call finds nothing joinable and does nothing.
  stopping_ = true;
  for (auto& [svr, th] : servers_) {
    if (th.joinable()) {
      svr->stop();
      th.join();
    }
  }
}

// The caller must hold mu. It is separate from Reset because control already holds the lock when
// it resets.
void FakeFrame::resetLocked() {
  if (hooks_.reset) hooks_.reset();
  rules_.clear();
  log_ = Json::array();
  connections_.clear();
}

void FakeFrame::Reset() {
  std::lock_guard lock(mu);
  resetLocked();
}

Result<> FakeFrame::Seed(const Json& state) {
  if (!state.is_object()) return Errorf("{}: the state is a JSON object", name_);
  std::lock_guard lock(mu);
  // Without a seed hook the state is accepted and ignored.
  return hooks_.seed ? hooks_.seed(state) : Result<>{};
}

void FakeFrame::Script(Rule rule) {
  std::lock_guard lock(mu);
  // Rules are tried in the order they were added, so an earlier one wins over a later one for the
  // same request.
  rules_.push_back(std::move(rule));
}

Json FakeFrame::Requests() const {
  std::lock_guard lock(mu);
  return log_;
}

std::size_t FakeFrame::Connections() const {
  std::lock_guard lock(mu);
  return connections_.size();
}

// Finds and uses up the first rule that fits; the caller must hold mu. preRoute asks for the rules
// that drop before, and dispatch for the others, so one request never counts twice against the
// same rule.
std::optional<Rule> FakeFrame::take(const httplib::Request& req, bool dropBefore) {
  const std::string path = PathOf(req.target);
  const std::string host = HostOf(req);
  std::optional<Rule> hit;
  for (auto& r : rules_) {
    if (r.times > 0 && (r.drop == "before") == dropBefore && (r.method == "*" || r.method == req.method) &&
        (r.host.empty() || r.host == host) && PathMatches(r.path, path)) {
      // A rule still skipping lets the request go on to later rules. With skip 2 and times 1 it
      // passes two matching requests, hits the third and is then erased.
      if (r.skip > 0) {
        --r.skip;
        continue;
      }
      --r.times;
      // Copied, because the erase below may remove the rule itself.
      hit = r;
      break;
    }
  }
  std::erase_if(rules_, [](const Rule& r) { return r.times <= 0; });
  return hit;
}

// Runs before the body is read, so the log entry has no body and is marked as dropped. It has to
// be written here, since Handled keeps the request from reaching dispatch. The inner block frees
// mu before the search for the socket.
httplib::Server::HandlerResponse FakeFrame::preRoute(const httplib::Request& req) {
  {
    std::lock_guard lock(mu);
    if (!take(req, true)) return httplib::Server::HandlerResponse::Unhandled;
    log_.push_back({{"method", req.method},
                    {"host", HostOf(req)},
                    {"path", PathOf(req.target)},
                    {"dropped", "before"},
                    {"remotePort", req.remote_port}});
    connections_.emplace(req.remote_addr, req.remote_port);
  }
  dropConnection(req.local_port, req.remote_port);
  return httplib::Server::HandlerResponse::Handled;
}

// Writes the rule's canned answer. A redirect wins over any body; bodyBytes or stallMs makes the
// body go out in chunks through a provider, and otherwise it is set in one go.
void FakeFrame::answer(const Rule& hit, httplib::Response& res) {
  for (const auto& [k, v] : hit.headers) res.set_header(k, v);
  if (!hit.redirect.empty()) {
    res.set_redirect(hit.redirect, hit.status ? hit.status : 302);
    return;
  }
  res.status = hit.status ? hit.status : 200;
  // The rule's headers are already set, so a Content-Type among them takes the place of the JSON
  // default.
  std::string type = res.has_header("Content-Type") ? res.get_header_value("Content-Type") : "application/json; charset=UTF-8";
  if (hit.bodyBytes < 0 && hit.stallMs <= 0) {
    res.set_content(hit.body, type);
    return;
  }
  const std::size_t total = hit.bodyBytes >= 0 ? static_cast<std::size_t>(hit.bodyBytes) : hit.body.size();
  // The provider runs after this method has returned and the rule is gone, so it needs its own
  // copy of the body. The stalled flag is shared so that it lasts from one chunk to the next.
  auto body = std::make_shared<std::string>(hit.bodyBytes >= 0 ? std::string() : hit.body);
  auto stalled = std::make_shared<bool>(hit.stallMs <= 0);
  const int stallMs = hit.stallMs;
  res.set_content_provider(total, type, [=, this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    const std::size_t half = total / 2;
    if (!*stalled && offset >= half) {
      *stalled = true;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
      // The wait ends early when the client goes away or the fake stops.
      while (std::chrono::steady_clock::now() < until && sink.is_writable() && !stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::size_t n = std::min<std::size_t>(length, 65536);
    // Ends a chunk exactly at the middle, where the stall belongs. With 100000 bytes the first
    // chunk is cut from 65536 to 50000, and the next call, at offset 50000, waits before it sends
    // the rest.
    if (!*stalled && offset < half) n = std::min(n, half - offset);
    std::string chunk;
    if (body->empty()) {
      madeUpBytes(offset, n, chunk);
    } else {
      chunk = body->substr(offset, n);
    }
    return sink.write(chunk.data(), chunk.size());
  });
}

// Returns true for each path under /__fake/, even a refused or unknown one, so that dispatch
// neither logs it nor passes it to the fake's handler.
bool FakeFrame::control(const httplib::Request& req, httplib::Response& res) {
  std::string path = PathOf(req.target);
  if (!base::HasPrefix(path, "/__fake/")) return false;
  std::string given = req.get_header_value("X-Fake-Token");
  if (given.empty() && req.has_param("token")) given = req.get_param_value("token");
  auto send = [&](int status, const Json& j) {
    res.status = status;
    res.set_content(DumpJson(j), "application/json");
  };
  if (!SameText(given, token_)) {
    send(403, {{"error", "forbidden"}});
    return true;
  }
  // Held to the end of the method, so a control call sees and changes the state in one step.
  std::lock_guard lock(mu);
  // "/__fake/" has 8 characters, so "/__fake/reset" leaves "reset".
  std::string what = path.substr(8);
  if (what == "reset" && req.method == "POST") {
    resetLocked();
    send(200, Json::object());
  } else if (what == "seed" && req.method == "POST") {
    auto j = ParseJson(req.body);
    if (!j || !j->is_object()) return send(400, {{"error", "the state is a JSON object"}}), true;
    if (hooks_.seed) {
      if (auto ok = hooks_.seed(*j); !ok) return send(400, {{"error", ok.error().Message()}}), true;
    }
    send(200, Json::object());
  } else if (what == "script" && req.method == "POST") {
    auto j = ParseJson(req.body);
    if (!j) return send(400, {{"error", j.error().Message()}}), true;
    Json list = j->is_array() ? *j : Json::array({*j});
    // Collects the whole list before any rule is added, so one bad rule leaves the script as it
    // was.
    std::vector<Rule> added;
    for (const auto& r : list) {
      auto rule = RuleFromJson(r, name_);
      if (!rule) return send(400, {{"error", rule.error().Message()}}), true;
      added.push_back(*rule);
    }
    rules_.insert(rules_.end(), added.begin(), added.end());
    send(200, Json::object());
  } else if (what == "requests" && req.method == "GET") {
    send(200, log_);
  } else if (what == "state" && req.method == "GET") {
    send(200, hooks_.state ? hooks_.state() : Json::object());
  } else {
    send(404, {{"error", "no such control route"}});
  }
  return true;
}

void FakeFrame::dispatch(const httplib::Request& req, httplib::Response& res) {
  if (control(req, res)) return;
  std::string rawPath = PathOf(req.target);
  // The extra 1 skips the question mark: "/a?b=1" has a path of 2 characters and a query that
  // starts at 3.
  std::string rawQuery = req.target.size() > rawPath.size() ? req.target.substr(rawPath.size() + 1) : "";

  // A scripted rule, consumed under the lock; its wait happens outside it.
  std::optional<Rule> hit;
  {
    std::lock_guard lock(mu);
    hit = take(req, false);
  }
  if (hit && hit->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));

  // Taken again after the delay and kept while api_ runs, so the fake's handlers run one at a
  // time. A stalled body does not hold it, as its provider runs later.
  std::lock_guard lock(mu);
  std::multimap<std::string, std::string> query;
  bool ok = true;
  Json q = Json::object();
  for (std::size_t i = 0; i < rawQuery.size();) {
    auto j = rawQuery.find('&', i);
    if (j == std::string::npos) j = rawQuery.size();
    auto kv = std::string_view(rawQuery).substr(i, j - i);
    i = j + 1;
    if (kv.empty()) continue;
    auto eq = kv.find('=');
    std::string k = percentDecode(kv.substr(0, eq), true, ok);
    std::string v = eq == std::string_view::npos ? "" : percentDecode(kv.substr(eq + 1), true, ok);
    query.emplace(k, v);
    // The log keeps a single value as a string and turns a repeated name into an array: a=1&a=2
    // becomes ["1", "2"]. The handler gets the multimap instead.
    if (!q.contains(k)) {
      q[k] = v;
    } else {
      if (!q[k].is_array()) q[k] = Json::array({q[k]});
      q[k].push_back(v);
    }
  }
  connections_.emplace(req.remote_addr, req.remote_port);
  // Written before the rule acts, so a request that is dropped after or given a canned answer
  // still appears in the log.
  log_.push_back({{"method", req.method},
                  {"host", HostOf(req)},
                  {"path", rawPath},
                  {"query", q},
                  {"rawQuery", rawQuery},
                  {"headers", headersJson(req.headers)},
                  {"body", bodyJson(req)},
                  {"remotePort", req.remote_port}});
  if (hit) {
    if (hit->drop == "after") {
      dropConnection(req.local_port, req.remote_port);
      return;
    }
    // A rule that only delays has none of these, and the request goes on to the fake's own
    // handler, which also learns through ok whether the query had a bad escape.
    if (hit->status || !hit->redirect.empty() || hit->bodyBytes >= 0 || hit->stallMs > 0) return answer(*hit, res);
  }
  api_(req, res, query, ok);
}

}  // namespace zz::testing
