/*
 * Answers HTTP requests the way CloudKit's private database does, working from one JSON state that
 * tests seed and read back. The frame hands a request to Impl::api, which either plays the sign-in
 * or decodes the path, finds a route, checks the API token and then the web-auth token, and runs
 * the handler on a Call. Handlers answer through Call::Reply, which may also swap the caller's
 * token, or through Call::Fail. FakeCloudKit wraps this for tests; its port and base URL are only
 * usable after Start succeeds.
 */
#include "tests/fake_cloudkit/fake_cloudkit.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <vector>

#include "base/url_escape.h"

namespace zz::fake_cloudkit {

namespace {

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

  void Reply(int status, Json j);
  // Keys in extra are merged last, which is how the 421 answer gains its "redirectURL". The
  // "rotate" count isn't touched here, so a refused request uses up no rotation.
  void Fail(int status, const std::string& code, const std::string& reason, Json extra = Json::object()) {
    Json j = {{"uuid", "fake-" + testing::RandomHex(8)}, {"serverErrorCode", code}, {"reason", reason}};
    j.update(extra);
    res.status = status;
    res.set_content(DumpJson(j), "application/json; charset=UTF-8");
  }
};

using Handler = std::function<void(Call&)>;

// A missing key and an empty value both come back as an empty string, so the token checks in api
// treat them alike.
std::string first(const std::multimap<std::string, std::string>& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

}  // namespace

struct Impl {
  explicit Impl(int port);
  int wantPort;
  int port = 0;
  Json state = Json::object();
  testing::RouteTable<Handler> routes;
  // Declared last so that it is destroyed first: its callbacks use the state and routes above.
  testing::FakeFrame frame;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
  Json& tokens() {
    // Replaces a missing or wrongly typed value with an empty array, so a state seeded without
    // tokens accepts none until one is issued.
    if (!state["webAuthTokens"].is_array()) state["webAuthTokens"] = Json::array();
    return state["webAuthTokens"];
  }
  bool accepted(const std::string& token) {
    for (const auto& t : tokens()) {
      if (t.is_string() && testing::SameText(t.get<std::string>(), token)) return true;
    }
    return false;
  }
  std::string issue() {
    std::string t = "fake-ckwat-" + testing::RandomHex(16);
    tokens().push_back(t);
    return t;
  }
  void retire(const std::string& token) {
    auto& ts = tokens();
    for (auto it = ts.begin(); it != ts.end(); ++it) {
      if (it->is_string() && it->get<std::string>() == token) {
        // Erasing invalidates the iterator, so the loop ends here, and one matching entry goes per
        // call.
        ts.erase(it);
        return;
      }
    }
  }
  std::string apiToken() const {
    auto it = state.find("apiToken");
    return it != state.end() && it->is_string() ? it->get<std::string>() : kDefaultAPIToken;
  }
  int callbackPort() const {
    auto it = state.find("callbackPort");
    return it != state.end() && it->is_number_integer() ? it->get<int>() : 53127;
  }

  void addRoutes();
  void api(const httplib::Request& req, httplib::Response& res, const std::multimap<std::string, std::string>& query,
           bool queryOk);
};

void Call::Reply(int status, Json j) {
  // A rotation hands the new token out in the answer and retires the one sent.
  auto& rotate = fake.state["rotate"];
  // With "rotate" at 2, the next two object answers bring it to 1 and then 0, each swapping one
  // token for another; after that the caller's token stays valid.
  if (rotate.is_number_integer() && rotate.get<int>() > 0 && j.is_object()) {
    rotate = rotate.get<int>() - 1;
    fake.retire(webAuthToken);
    j["ckWebAuthToken"] = fake.issue();
  }
  res.status = status;
  res.set_content(DumpJson(j), "application/json; charset=UTF-8");
}

Impl::Impl(int p)
    : wantPort(p),
      frame("fake cloudkit",
            {[this] { state = Json::object(); },
             [this](const Json& j) -> Result<> {
               if (!j.is_object()) return Error("fake cloudkit: the state must be a JSON object");
               // Seeding replaces the whole state and merges nothing, so tokens issued earlier
               // stop working unless the new state lists them.
               state = j;
               return {};
             },
             [this] { return state; }},
            [this](const httplib::Request& req, httplib::Response& res,
                   const std::multimap<std::string, std::string>& query, bool ok) { api(req, res, query, ok); }) {
  addRoutes();
}

void Impl::addRoutes() {
  auto db = [this](const std::string& method, const std::string& rest, Handler h) {
    routes.add(method, "/database/1/{}/{}/private" + rest, std::move(h));
  };
  auto currentUser = [this](Call& c) {
    // Works on a copy, so the default name filled in below shows in the answer but isn't written
    // to the state.
    Json user = state.contains("user") && state["user"].is_object() ? state["user"] : Json::object();
    if (!user.contains("userRecordName")) user["userRecordName"] = kDefaultUserRecordName;
    c.Reply(200, user);
  };
  db("GET", "/users/current", currentUser);
  db("POST", "/users/current", currentUser);
}

void Impl::api(const httplib::Request& req, httplib::Response& res,
               const std::multimap<std::string, std::string>& query, bool queryOk) {
  Call c{*this, req, res, {}, query, {}};
  const std::string path = testing::PathOf(req.target);
  if (!queryOk) return c.Fail(400, "BAD_REQUEST", "malformed query escape");
  // Handled before the token checks, because a caller comes here to get its first web-auth token.
  if (path == "/signin") {
    // The consenting browser: a new token, back to the program's callback.
    res.status = 302;
    res.set_header("Location", fmt::format("http://127.0.0.1:{}/icloud/callback?ckWebAuthToken={}", callbackPort(),
                                           base::QueryEscape(issue())));
    res.set_header("Cache-Control", "no-store");
    return;
  }
  bool ok = true;
  std::vector<std::string> segs = testing::SplitPath(path);
  // Decoding comes after splitting, so an escaped slash inside a container name stays in its
  // segment instead of adding one and missing the route.
  for (auto& s : segs) {
    s = testing::percentDecode(s, false, ok);
    if (!ok) return c.Fail(400, "BAD_REQUEST", "malformed path escape");
  }
  auto m = routes.find(req.method, "", segs);
  // Routing comes before both token checks: an unknown path gets 404, and a known path with
  // another method 405, whatever tokens were sent.
  if (!m.route) return c.Fail(m.pathKnown ? 405 : 404, "NOT_FOUND", "no fake route for " + req.method + " " + path);
  if (!testing::SameText(first(query, "ckAPIToken"), apiToken())) {
    return c.Fail(401, "AUTHENTICATION_FAILED", "no or unknown API token");
  }
  c.webAuthToken = first(query, "ckWebAuthToken");
  if (c.webAuthToken.empty() || !accepted(c.webAuthToken)) {
    // The matched pattern guarantees segs[2]: "/database/1/X/..." splits into "database", "1",
    // "X", so the container is the third segment. It was decoded above and is escaped again for
    // the URL.
    return c.Fail(421, "AUTHENTICATION_REQUIRED", "request needs authorization",
                  {{"redirectURL", baseURL() + "/signin?container=" + base::QueryEscape(segs[2])}});
  }
  c.args = std::move(m.args);
  m.route->handler(c);
}

FakeCloudKit::FakeCloudKit(int port) : impl_(std::make_unique<Impl>(port)) {}
// Stops the frame while impl_ still exists. A caller may already have called Stop, as main does,
// so stopping twice has to work.
FakeCloudKit::~FakeCloudKit() { Stop(); }

Result<> FakeCloudKit::Start() {
  impl_->port = TRY(impl_->frame.Listen(std::make_unique<httplib::Server>(), impl_->wantPort));
  return {};
}
void FakeCloudKit::Stop() { impl_->frame.Stop(); }
int FakeCloudKit::Port() const { return impl_->port; }
std::string FakeCloudKit::BaseURL() const { return impl_->baseURL(); }
const std::string& FakeCloudKit::Token() const { return impl_->frame.Token(); }
void FakeCloudKit::Reset() { impl_->frame.Reset(); }
Result<> FakeCloudKit::Seed(const Json& state) { return impl_->frame.Seed(state); }
void FakeCloudKit::Script(Rule rule) { impl_->frame.Script(std::move(rule)); }
Json FakeCloudKit::Requests() const { return impl_->frame.Requests(); }
Json FakeCloudKit::State() const {
  // The server's thread changes the state under this same lock, so the copy is taken while holding
  // it.
  std::lock_guard lock(impl_->frame.mu);
  return impl_->state;
}
std::string FakeCloudKit::IssueToken() {
  // Locked here and not in Impl::issue, because handlers call issue with the lock already held.
  std::lock_guard lock(impl_->frame.mu);
  return impl_->issue();
}

}  // namespace zz::fake_cloudkit
