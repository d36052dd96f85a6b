#pragma once
// A loopback fake of the outside services the sync hub's connectors talk
// to, so that no test reaches an outside host. One HTTPS listener answers
// every connector host (requests are routed by their Host header; a client
// reaches it through the egress guard's test seams, or a connect-to), with
// a certificate authority and a server certificate made for the run; a
// plain-HTTP listener plays a server on the user's own network. Both share
// one state, one script list and one request log, driven by the control
// routes of tests/support/fake_frame.h (with the token).
//
// The state is per service: {"<service>": {...}}, as each connector's
// routes read it (the appliance clouds': appliance_routes.cpp; a Home Assistant
// server on both listeners: homeassistant_routes.cpp). Requests that no route takes get 404 with
// {"error": "no fake route for METHOD HOST PATH"}.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tests/support/fake_frame.h"

namespace zz::fake_synchub {

// The host names the certificate names (a leading "*." covers one label).
const std::vector<std::string>& ConnectorHosts();

struct Options {
  int port = 0;      // the HTTPS listener; 0: a free one
  int httpPort = 0;  // the plain-HTTP listener; 0: a free one
  // Where the certificate authority and the server's key go (it must
  // exist); empty: a temporary folder removed with the fake.
  std::string dir;
  // The HTTPS listener speaks TLS 1.1 and nothing newer, to show that
  // clients refuse it.
  bool tls11Only = false;
};

struct Impl;

// One API request being answered, under the frame's mutex.
struct Call {
  Json& state;  // the whole state
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> args;  // the captured path segments, decoded
  const std::multimap<std::string, std::string>& query;
  void Reply(int status, const Json& j);
};
using Handler = std::function<void(Call&)>;

class FakeSyncHub {
 public:
  explicit FakeSyncHub(Options o = {});
  ~FakeSyncHub();
  FakeSyncHub(const FakeSyncHub&) = delete;
  FakeSyncHub& operator=(const FakeSyncHub&) = delete;

  // A service's route on its host ("{}" captures a segment); before Start.
  void AddRoute(std::string host, std::string method, std::string pattern, Handler h);

  // Makes the certificates and serves both listeners on threads.
  Result<> Start();
  void Stop();

  int Port() const;      // HTTPS
  int HTTPPort() const;  // plain HTTP
  const std::string& Token() const;
  const std::string& CAFile() const;

  void Reset();
  Result<> Seed(const Json& state);
  void Script(testing::Rule rule);
  Json Requests() const;
  Json State() const;
  std::size_t Connections() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The work applications' routes (workapps.cpp), added by the constructor.
void addWorkAppRoutes(FakeSyncHub& f);

}  // namespace zz::fake_synchub
