/*
 * Answers requests for many outside hosts from one in-memory state. The constructor only fills the
 * route table; Start then makes the certificates and opens the TLS and the plain listener on one
 * frame. The frame passes each API request to Impl::api, which decodes the path, finds the route
 * by method, host and segments, and runs its handler on the shared state. Seeding and resetting go
 * through the frame too, and replace that same state.
 */
#include "tests/fake_synchub/fake_synchub.h"

#include <openssl/ssl.h>

#include <filesystem>

#include "base/text.h"
#include "platform/testing/test_ca.h"
#include "tests/fake_synchub/routes.h"

namespace zz::fake_synchub {

// Start puts these names in the server certificate, so a host that has a route but is missing here
// would fail a client's certificate check.
const std::vector<std::string>& ConnectorHosts() {
  // Each connector's endpoint host joins this list with its routes.
  static const std::vector<std::string> hosts = {
      "api.synchub.test",    "*.atlassian.net",     "api.monday.com",  "api.home-connect.com",
      "api.smartthings.com", "api-aic.lgthinq.com", "api.todoist.com", "graph.microsoft.com",
      "api.github.com",      "api.linear.app",      "slack.com",       "api.notion.com",
      "hass.example.net",    "*.ha.test",
  };
  return hosts;
}

void Call::Reply(int status, const Json& j) {
  res.status = status;
  res.set_content(DumpJson(j), "application/json; charset=UTF-8");
}

// The frame is declared last, so the state and routes its callbacks use are built before it and
// destroyed after it.
struct Impl {
  explicit Impl(Options o);
  ~Impl();
  Options opts;
  std::string ownDir;  // the temporary folder made for the certificates
  platform::testing::TestCA ca;
  int port = 0, httpPort = 0;
  Json state = Json::object();
  testing::RouteTable<Handler> routes;
  testing::FakeFrame frame;

  void api(const httplib::Request& req, httplib::Response& res, const std::multimap<std::string, std::string>& query,
           bool ok) {
    Call c{state, req, res, {}, query};
    std::string path = testing::PathOf(req.target);
    if (!ok) return c.Reply(400, {{"error", "malformed query escape"}});
    // Splitting comes before decoding, so an escaped slash stays inside its segment: "a%2Fb" is
    // captured as the one argument "a/b".
    std::vector<std::string> segs = testing::SplitPath(path);
    for (auto& s : segs) {
      s = testing::percentDecode(s, false, ok);
      if (!ok) return c.Reply(400, {{"error", "malformed path escape"}});
    }
    auto m = routes.find(req.method, testing::HostOf(req), segs);
    if (!m.route) {
      return c.Reply(m.pathKnown ? 405 : 404,
                     {{"error", "no fake route for " + req.method + " " + testing::HostOf(req) + " " + path}});
    }
    c.args = std::move(m.args);
    m.route->handler(c);
  }
};

// The callbacks hold this, so an Impl must stay at its address; FakeSyncHub keeps it behind a
// unique_ptr. A seed replaces the whole state, so services it leaves out lose their earlier data.
Impl::Impl(Options o)
    : opts(std::move(o)),
      frame("fake synchub",
            {[this] { state = Json::object(); },
             [this](const Json& j) -> Result<> {
               state = j;
               return {};
             },
             [this] { return state; }},
            [this](const httplib::Request& req, httplib::Response& res,
                   const std::multimap<std::string, std::string>& query, bool ok) { api(req, res, query, ok); }) {}

Impl::~Impl() {
  frame.Stop();
  // ownDir is set only when Start made the folder; a folder the caller named is left alone. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  if (!ownDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownDir, ec);
  }
}

void addApplianceRoutes(FakeSyncHub& fake);
void addHomeAssistantRoutes(FakeSyncHub& fake);

FakeSyncHub::FakeSyncHub(Options o) : impl_(std::make_unique<Impl>(std::move(o))) {
  addWorkAppRoutes(*this);
  addApplianceRoutes(*this);
  addHomeAssistantRoutes(*this);
  AddJiraRoutes(*this);
  AddMondayRoutes(*this);
}
FakeSyncHub::~FakeSyncHub() { Stop(); }

void FakeSyncHub::AddRoute(std::string host, std::string method, std::string pattern, Handler h) {
  // The false is the table's route flag, which api does not read: handlers check their own tokens.
  impl_->routes.add(std::move(method), std::move(pattern), std::move(h), false, base::AsciiLower(host));
}

Result<> FakeSyncHub::Start() {
  Impl& m = *impl_;
  std::string dir = m.opts.dir;
  if (dir.empty()) {
    // mkdtemp writes the final name over the X's in place, hence the mutable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zz-fake-synchub-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Error("fake synchub: cannot make a temporary folder");
    dir = m.ownDir = tmpl;
  }
  m.ca = TRY(platform::testing::TestCA::Make(dir, ConnectorHosts(), "zz fake synchub CA"));
  std::unique_ptr<httplib::SSLServer> tls;
  if (m.opts.tls11Only) {
    const std::string cert = m.ca.certFile, key = m.ca.keyFile;
    tls = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
      // OpenSSL 3 refuses TLS 1.1 above security level 0, so without this the handshake would fail
      // even for a client willing to speak it.
      SSL_CTX_set_security_level(&ctx, 0);
      return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_set_min_proto_version(&ctx, TLS1_1_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION) == 1;
    });
  } else {
    tls = std::make_unique<httplib::SSLServer>(m.ca.certFile.c_str(), m.ca.keyFile.c_str());
  }
  // Also catches the TLS 1.1 setup above, where any failed step makes the callback return false.
  if (!tls->is_valid()) return Error("fake synchub: the TLS listener did not take its certificate");
  m.port = TRY(m.frame.Listen(std::move(tls), m.opts.port));
  m.httpPort = TRY(m.frame.Listen(std::make_unique<httplib::Server>(), m.opts.httpPort));
  return {};
}

// Destroying the fake stops the frame twice, here and in ~Impl, so the frame's Stop must bear
// repeated calls.
void FakeSyncHub::Stop() { impl_->frame.Stop(); }

// Both ports read 0 until Start has opened their listeners.
int FakeSyncHub::Port() const { return impl_->port; }
int FakeSyncHub::HTTPPort() const { return impl_->httpPort; }
const std::string& FakeSyncHub::Token() const { return impl_->frame.Token(); }
const std::string& FakeSyncHub::CAFile() const { return impl_->ca.caFile; }
void FakeSyncHub::Reset() { impl_->frame.Reset(); }
Result<> FakeSyncHub::Seed(const Json& state) { return impl_->frame.Seed(state); }
void FakeSyncHub::Script(testing::Rule rule) { impl_->frame.Script(std::move(rule)); }
Json FakeSyncHub::Requests() const { return impl_->frame.Requests(); }
Json FakeSyncHub::State() const {
  // The copy is made before the lock is released, so no handler can change the state halfway
  // through it.
  std::lock_guard lock(impl_->frame.mu);
  return impl_->state;
}
std::size_t FakeSyncHub::Connections() const { return impl_->frame.Connections(); }

}  // namespace zz::fake_synchub
