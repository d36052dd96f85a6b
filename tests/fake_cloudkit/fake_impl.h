#pragma once
// Inside the fake CloudKit: the state, the route table and the request
// being answered, shared by its route files.

#include <httplib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/fake_cloudkit/fake_cloudkit.h"
#include "tests/support/fake_frame.h"

namespace zz::fake_cloudkit {

struct Impl;

// One request to the private database being answered, under the frame's
// lock. args: the captured container and environment, then the route's own.
struct Call {
  Impl& fake;
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> args;
  std::multimap<std::string, std::string> query;
  // The web-auth token the request carried (checked before the handler).
  std::string webAuthToken;
  // The request body when it is JSON.
  std::optional<Json> body;

  // Answers j; a rotation due hands a new token out in it.
  void Reply(int status, Json j);
  void Fail(int status, const std::string& code, const std::string& reason, Json extra = Json::object());
};

using Handler = std::function<void(Call&)>;

struct Impl {
  explicit Impl(int port);
  int wantPort;
  int port = 0;
  Json state = Json::object();
  long long serial = 0;   // record names and change tags
  long long clockMs = 0;  // the last modification time handed out
  testing::RouteTable<Handler> routes;
  testing::FakeFrame frame;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
  Json& tokens();
  bool accepted(const std::string& token);
  std::string issue();
  void retire(const std::string& token);
  std::string apiToken() const;
  int callbackPort() const;

  void addRoutes();
  void addRecordRoutes();
  void api(const httplib::Request& req, httplib::Response& res, const std::multimap<std::string, std::string>& query,
           bool queryOk);
};

}  // namespace zz::fake_cloudkit
