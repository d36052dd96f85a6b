#pragma once
// CalDAV servers for tests and benchmarks, each started on a free
// 127.0.0.1 port in a temporary folder and stopped by its process id:
//  - radicale (/usr/bin/python3 -m radicale) with plain htpasswd users;
//  - xandikos, which has no authentication of its own, behind the Node
//    proxy of tests/peers/caldav-fake.mjs, which checks Basic and records
//    the requests;
//  - that Node program alone as a scripted fake, for what no real server
//    can be made to do (redirects, odd statuses).

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http_client.h"

namespace zz::icloud::testing {

// A port on 127.0.0.1 that nothing listens on now.
int freePort();

// A program running until this is destroyed.
class PeerProcess {
 public:
  PeerProcess(std::string program, std::vector<std::string> args, std::vector<std::string> extraEnv,
              std::filesystem::path dir = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Waits until port answers a GET of probe; the error holds the program's
  // output when it ended first.
  Result<> waitListening(int port, const std::string& probe = "/");

 private:
  CancelFunc cancel_;
  std::thread thread_;
  std::shared_ptr<std::string> output_ = std::make_shared<std::string>();
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// A CalDAV server with users; base is "http://127.0.0.1:PORT".
class CalDAVPeer {
 public:
  virtual ~CalDAVPeer() = default;
  virtual std::string base() const = 0;
  // The server's own name, for test names.
  virtual std::string name() const = 0;
  // A home-set path under which a user makes collections; the path of a
  // new calendar "<home><slug>/".
  virtual std::string home(const std::string& user) const = 0;
  // A calendar collection made with MKCALENDAR, declaring these components
  // (none: no supported-calendar-component-set at all).
  Result<> mkcalendar(const std::string& user, const std::string& password, const std::string& path,
                      const std::string& displayName, const std::vector<std::string>& components);
  // Sends one request as user (for set-up: PUT, DELETE, ...).
  Result<platform::HttpResponse> request(const std::string& user, const std::string& password,
                                         platform::HttpRequest req);
  // Of a server behind the Node proxy: the requests it forwarded, rules
  // that answer before it forwards (see tests/peers/caldav-fake.mjs), and
  // forgetting both.
  Result<Json> proxiedRequests();
  Result<> scriptProxy(const Json& rules);
  Result<> resetProxy();
};

// users: {name, password} pairs. behindProxy puts the Node proxy in
// front, which passes the Authorization header on and records.
Result<std::unique_ptr<CalDAVPeer>> startRadicale(const std::vector<std::pair<std::string, std::string>>& users,
                                                  bool behindProxy = false);
// One user: xandikos serves /<user>/ as the principal with the home set
// /<user>/calendars/, behind the checking proxy.
Result<std::unique_ptr<CalDAVPeer>> startXandikos(const std::string& user, const std::string& password);

// The scripted fake.
class FakeCalDAV {
 public:
  static Result<std::unique_ptr<FakeCalDAV>> start();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Adds rules (see tests/peers/caldav-fake.mjs).
  Result<> script(const Json& rules);
  Result<Json> requests();
  Result<> reset();

 private:
  explicit FakeCalDAV(int port, std::unique_ptr<PeerProcess> p) : port_(port), process_(std::move(p)) {}
  int port_;
  std::unique_ptr<PeerProcess> process_;
};

// The Node program's path (from ZZ_CALDAV_FAKE, else the source tree's).
std::string caldavFakeScript();

}  // namespace zz::icloud::testing
