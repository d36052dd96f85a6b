/*
 * Runs CalDAV servers as child processes on loopback ports and gives tests a handle for talking to
 * them. A start function picks a free port, launches the server, waits until it answers HTTP and
 * only then returns the peer. A Node script serves either as a scripted fake or, when given PROXY,
 * as a proxy in front of a real server; its /__fake/ routes read the request log, set rules and
 * reset it. Destroying a peer stops its processes, and for a real server then removes its folder.
 */
#include "internal/icloud/testing/peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/digest.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/process.h"

extern char** environ;

namespace zz::icloud::testing {

namespace fs = std::filesystem;

// Port 0 from the zeroed address makes the kernel choose a free port, and getsockname reads back
// which one. The socket is closed before returning so that the child process can bind the port
// itself.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Runs the program on a thread of its own, because Run returns only when the process has ended.
// The destructor ends it through the stored cancel function.
PeerProcess::PeerProcess(std::string program, std::vector<std::string> args, std::vector<std::string> extraEnv,
                         fs::path dir) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel_ = cancel;
  platform::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.dir = std::move(dir);
  spec.outputCap = 1 << 16;
  std::vector<std::string> env;
  // The child gets a copy of this process's environment with the extra variables appended, so
  // settings such as PATH remain available to it.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (auto& e : extraEnv) env.push_back(std::move(e));
  spec.env = std::move(env);
  // The lambda captures copies and not this, sharing only the two results with the object. The
  // output is stored before done is set, so waitListening reads the text only once it is complete.
  thread_ = std::thread([ctx = ctx, spec, out = output_, done = done_] {
    auto r = platform::NewProcessRunner()->Run(ctx, spec);
    *out = r ? r->output : r.error().Message();
    *done = true;
  });
}

PeerProcess::~PeerProcess() {
  // Cancelling must come before the join: a server does not end by itself, and the join would wait
  // for it indefinitely.
  cancel_();
  thread_.join();
}

// Polls until the port answers HTTP. Any response counts, even a 401, since only a failed exchange
// gives an error here. With refused connections, 600 rounds of 50 ms make about 30 s; probes that
// run into their 1 s time-out lengthen the wait.
Result<> PeerProcess::waitListening(int port, const std::string& probePath) {
  auto http = platform::NewHttpClient();
  for (int i = 0; i < 600; ++i) {
    // Checked before each probe, so a server that fails at start is reported at once with its
    // output, without using up the remaining rounds.
    if (*done_) return Errorf("the peer ended before it listened: {}", *output_);
    platform::HttpRequest probe;
    probe.url = "http://127.0.0.1:" + std::to_string(port) + probePath;
    probe.timeout = std::chrono::milliseconds(1000);
    probe.noProxy = true;
    if (http->Do(Context::Background(), probe)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Error("the peer did not listen within 30 s");
}

namespace {

std::string escapeXML(std::string_view s) { return base::EscapeHTML(s); }

// mkdtemp overwrites the six X's in place, so it needs a writable string. On failure the path is
// empty, which callers must check before using it.
fs::path tempFolder(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

// A real server, possibly with the proxy in front. port_ is the one tests talk to, so with a proxy
// it is the proxy's port. The object owns the processes and their folder.
class ServerPeer : public CalDAVPeer {
 public:
  ServerPeer(std::string name, int port, fs::path dir, std::vector<std::unique_ptr<PeerProcess>> procs,
             std::string homeRoot)
      : name_(std::move(name)), port_(port), dir_(std::move(dir)), procs_(std::move(procs)),
        homeRoot_(std::move(homeRoot)) {}
  ~ServerPeer() override {
    // Stops the processes before removing the folder, as a running server could still write into
    // it. The error code overload keeps a failed removal from throwing out of the destructor.
    procs_.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string base() const override { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string name() const override { return name_; }
  std::string home(const std::string& user) const override { return "/" + user + "/" + homeRoot_; }

 private:
  std::string name_;
  int port_;
  fs::path dir_;
  std::vector<std::unique_ptr<PeerProcess>> procs_;  // the front one stops last
  std::string homeRoot_;
};

}  // namespace

namespace {

// Sends one command to the Node script's control routes. A status other than 200 becomes an error,
// so callers can use the response without checking it.
Result<platform::HttpResponse> control(const std::string& base, const std::string& method, const std::string& route,
                                       std::string body = {}) {
  platform::HttpRequest req;
  req.method = method;
  req.url = base + "/__fake/" + route;
  req.body = std::move(body);
  req.noProxy = true;
  static const auto http = platform::NewHttpClient();
  auto resp = TRY(http->Do(Context::Background(), req));
  if (resp.status != 200) return Errorf("fake {}: status {}", route, resp.status);
  return resp;
}

}  // namespace

// Needs the Node proxy in front, since that is what answers the control routes.
Result<Json> CalDAVPeer::proxiedRequests() {
  auto resp = TRY(control(base(), "GET", "requests"));
  return ParseJson(resp.body);
}

Result<> CalDAVPeer::scriptProxy(const Json& rules) {
  TRY(control(base(), "POST", "script", rules.dump()));
  return {};
}

Result<> CalDAVPeer::resetProxy() {
  TRY(control(base(), "POST", "reset"));
  return {};
}

// Sends a request with Basic authorization. A URL that does not begin with "http" is taken as a
// decoded path and percent-encoded, so "/a b/" is sent as "/a%20b/"; it needs its leading slash,
// because base() ends with the port.
Result<platform::HttpResponse> CalDAVPeer::request(const std::string& user, const std::string& password,
                                                   platform::HttpRequest req) {
  if (!req.url.starts_with("http")) {
    base::URL u;
    u.path = req.url;
    req.url = base() + u.EscapedPath();
  }
  req.headers.emplace_back("Authorization", "Basic " + base::Base64Encode(user + ":" + password));
  req.noProxy = true;
  static const auto http = platform::NewHttpClient();
  return http->Do(Context::Background(), req);
}

// Creates a calendar with a display name and component set. With no components the set element is
// left out entirely, so the server's default applies. The name is escaped for the XML body, while
// the path stays decoded for request() to encode. Only 201 counts as created.
Result<> CalDAVPeer::mkcalendar(const std::string& user, const std::string& password, const std::string& path,
                                const std::string& displayName, const std::vector<std::string>& components) {
  std::string set;
  if (!components.empty()) {
    set = "<C:supported-calendar-component-set>";
    for (const auto& c : components) set += "<C:comp name=\"" + escapeXML(c) + "\"/>";
    set += "</C:supported-calendar-component-set>";
  }
  platform::HttpRequest req;
  req.method = "MKCALENDAR";
  req.url = path;
  req.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
  req.body = R"(<?xml version="1.0" encoding="utf-8"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><D:displayname>)" +
             escapeXML(displayName) + "</D:displayname>" + set + "</D:prop></D:set></C:mkcalendar>";
  auto resp = TRY(request(user, password, std::move(req)));
  if (resp.status != 201) return Errorf("MKCALENDAR {}: status {}: {}", path, resp.status, resp.body);
  return {};
}

Result<std::unique_ptr<CalDAVPeer>> startRadicale(const std::vector<std::pair<std::string, std::string>>& users,
                                                  bool behindProxy) {
  fs::path dir = tempFolder("zz-radicale-");
  if (dir.empty()) return Error("could not make a folder for radicale");
  {
    // The inner block closes the stream, so the "user:password" lines are on disk before radicale
    // starts and reads them.
    std::ofstream f(dir / "users");
    for (const auto& [u, p] : users) f << u << ':' << p << '\n';
  }
  const int port = freePort();
  std::vector<std::unique_ptr<PeerProcess>> procs;
  procs.push_back(std::make_unique<PeerProcess>(
      "/usr/bin/python3",
      std::vector<std::string>{"-m", "radicale", "--config", "", "--server-hosts", "127.0.0.1:" + std::to_string(port),
                               "--storage-filesystem-folder", (dir / "collections").string(), "--auth-type",
                               "htpasswd", "--auth-htpasswd-filename", (dir / "users").string(),
                               "--auth-htpasswd-encryption", "plain", "--rights-type", "owner_only"},
      std::vector<std::string>{}, dir));
  // If this fails, the early return destroys procs, which cancels and joins the process.
  TRY_WRAP("radicale", procs.back()->waitListening(port));
  int front = port;
  // The proxy starts only once radicale answers, and its port replaces radicale's as the one the
  // peer reports.
  if (behindProxy) {
    front = freePort();
    procs.push_back(std::make_unique<PeerProcess>(
        platform::LookPath("node"), std::vector<std::string>{caldavFakeScript()},
        std::vector<std::string>{"PORT=" + std::to_string(front), "PROXY=http://127.0.0.1:" + std::to_string(port),
                                 "KEEP_AUTH=1"}));
    TRY_WRAP("the proxy in front of radicale", procs.back()->waitListening(front, "/__fake/requests"));
    std::reverse(procs.begin(), procs.end());
  }
  // radicale's home set is the principal itself.
  return std::unique_ptr<CalDAVPeer>(std::make_unique<ServerPeer>("radicale", front, dir, std::move(procs), ""));
}

// The environment variable takes precedence over the path set at build time, so another copy of
// the script can be used without rebuilding.
std::string caldavFakeScript() {
  if (const char* s = getenv("ZZ_CALDAV_FAKE")) return s;
  return ZZ_CALDAV_FAKE_DEFAULT;
}

// Unlike radicale, xandikos always gets the proxy in front. The inner server is started without a
// password; the user and password go to the proxy instead.
Result<std::unique_ptr<CalDAVPeer>> startXandikos(const std::string& user, const std::string& password) {
  fs::path dir = tempFolder("zz-xandikos-");
  if (dir.empty()) return Error("could not make a folder for xandikos");
  const int inner = freePort();
  std::vector<std::unique_ptr<PeerProcess>> procs;
  procs.push_back(std::make_unique<PeerProcess>(
      "/usr/bin/xandikos",
      std::vector<std::string>{"-d", (dir / "data").string(), "--current-user-principal", "/" + user + "/",
                               "--autocreate", "-l", "127.0.0.1", "-p", std::to_string(inner)},
      std::vector<std::string>{}, dir));
  TRY_WRAP("xandikos", procs.back()->waitListening(inner));
  const int port = freePort();
  procs.push_back(std::make_unique<PeerProcess>(
      platform::LookPath("node"), std::vector<std::string>{caldavFakeScript()},
      std::vector<std::string>{"PORT=" + std::to_string(port), "PROXY=http://127.0.0.1:" + std::to_string(inner),
                               "PEER_USER=" + user, "PEER_PASSWORD=" + password}));
  TRY_WRAP("the proxy in front of xandikos", procs.back()->waitListening(port, "/__fake/requests"));
  // Stopped in reverse: the proxy first.
  std::reverse(procs.begin(), procs.end());
  // Reports the proxy's port, so a test's requests pass through it and are logged. The home set is
  // a "calendars/" folder below the principal, unlike radicale's.
  return std::unique_ptr<CalDAVPeer>(
      std::make_unique<ServerPeer>("xandikos", port, dir, std::move(procs), "calendars/"));
}

Result<std::unique_ptr<FakeCalDAV>> FakeCalDAV::start() {
  const int port = freePort();
  // Without a PROXY variable the script has no server behind it, and answers from the rules a test
  // posts.
  auto p = std::make_unique<PeerProcess>(platform::LookPath("node"), std::vector<std::string>{caldavFakeScript()},
                                         std::vector<std::string>{"PORT=" + std::to_string(port)});
  TRY_WRAP("the CalDAV fake", p->waitListening(port, "/__fake/requests"));
  return std::unique_ptr<FakeCalDAV>(new FakeCalDAV(port, std::move(p)));
}


// Sends the rules as one JSON array; each rule pairs a method and path with the answer to give.
Result<> FakeCalDAV::script(const Json& rules) {
  TRY(control(base(), "POST", "script", rules.dump()));
  return {};
}

Result<Json> FakeCalDAV::requests() {
  auto resp = TRY(control(base(), "GET", "requests"));
  return ParseJson(resp.body);
}

// Lets one fake serve several cases in turn, each starting with an empty request log.
Result<> FakeCalDAV::reset() {
  TRY(control(base(), "POST", "reset"));
  return {};
}

}  // namespace zz::icloud::testing
