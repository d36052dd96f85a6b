// The browser sign-in against the fake's Home Assistant server: the test
// plays the browser, following the fake's /auth/authorize to the loopback
// callback, or sending its own callbacks to the listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <regex>

#include "internal/synchub/connectors/homeassistant/test_support.h"

namespace zz::synchub::connectors::homeassistant {
namespace {

using namespace std::chrono_literals;
using testing::HAServer;
using testing::kKeyringService;
using testing::SecretLookup;

// A private address on a port other than 443, so the fixture's dial hands it to the fake's
// plain-HTTP port, and SignIn needs allowLAN for it.
const char* const kBase = "http://192.168.1.20:8123";

// Status stays 0 when no answer came, so a failed request can't pass for a page in the status
// checks.
struct Page {
  int status = 0;
  std::string body, contentType, cacheControl, referrerPolicy;
};

// A GET of http://127.0.0.1:<port><target>, as the browser makes it.
Page get(int port, const std::string& target) {
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get(target.c_str());
  if (!res) return {};
  return {res->status, res->body, res->get_header_value("Content-Type"), res->get_header_value("Cache-Control"),
          res->get_header_value("Referrer-Policy")};
}

// Whether nothing listens on the loopback port any more.
bool refuses(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Counts success, and failure for a reason other than ECONNREFUSED, as still listening. errno is
  // read before close() can change it.
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// SignIn calls its opener on the same thread, after the listener has started and before it waits.
// The steps given to opener() can therefore send callbacks at once, and SignIn picks up the
// decision when they return.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from an empty store, so a record found later was written by the test itself.
    ASSERT_TRUE(store.Delete());
    server.Seed({{"tokens", {"ha-long-1"}}, {"config", {{"location_name", "Home"}, {"version", "2026.12.1"}}}});
  }

  // The opener as the browser: it records the sign-in page's address and the
  // callback port, then runs the test's steps.
  BrowserOpener opener(std::function<void()> steps = {}) {
    return [this, steps = std::move(steps)](const Context&, const std::string& url) {
      opened.push_back(url);
      std::smatch m;
      if (std::regex_search(url, m, std::regex(R"(client_id=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2F)"))) {
        port = std::stoi(m[1]);
      }
      // Port and state must both be set before the steps run, because callback() and the queries
      // built in the steps read them.
      if (std::regex_search(url, m, std::regex(R"(state=([0-9a-f]+))"))) state = m[1];
      if (steps) steps();
    };
  }
  // The fake's sign-in page, which redirects to the callback; then that.
  Page followAuthorize() {
    // Needs an earlier opener call. The recorded address names the server's LAN host, so just its
    // path and query are sent, to the fake's own port.
    const std::string& url = opened.back();
    httplib::Client fake("127.0.0.1", server.cloud.fake().HTTPPort());
    auto res = fake.Get(url.substr(url.find("/auth/authorize")).c_str());
    // The client doesn't follow redirects by default, so the 302 itself arrives here with its
    // Location. Failures give an empty page, status 0.
    if (!res || res->status != 302) return {};
    const std::string location = res->get_header_value("Location");
    auto u = base::ParseURL(location);
    if (!u) return {};
    return get(std::stoi(u->Port()), u->path + "?" + u->rawQuery);
  }
  Page callback(const std::string& query) { return get(port, std::string(kCallbackPath) + "?" + query); }

  // The added slash makes SignIn trim the address; the stored record is expected to hold kBase
  // without it. A given service replaces svc, for instance one with a shorter timeout.
  Result<Credentials> signIn(const BrowserOpener& open, Service* s = nullptr) {
    return (s ? *s : svc).SignIn(Context::Background(), std::string(kBase) + "/", true, open);
  }

  // Declared before the service, whose lookup and dial functions keep a pointer to this object; it
  // must be built first and destroyed last.
  HAServer server;
  Service svc = server.MakeService(5s);
  KeyringCredentialStore store;
  std::vector<std::string> opened;
  int port = 0;
  std::string state;
};

TEST_F(SignInTest, CompletesThroughTheServersPageAndReplacesAPastedRecord) {
  // Stores a pasted token first, so the lookup at the end shows a replacement and not merely a
  // first write.
  ASSERT_TRUE(svc.Connect(Context::Background(), kBase, "ha-long-1", true));
  Page page;
  auto c = signIn(opener([&] { page = followAuthorize(); }));
  ASSERT_TRUE(c) << c.error().Message();

  ASSERT_EQ(opened.size(), 1u);
  const std::string clientID = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(opened[0], std::string(kBase) + "/auth/authorize?client_id=" + base::QueryEscape(clientID) +
                           "&redirect_uri=" + base::QueryEscape(clientID + "callback") +
                           "&response_type=code&state=" + state);
  // SignIn asks for 16 random bytes, written as two hex digits each.
  EXPECT_EQ(state.size(), 32u);

  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(page.body,
            "<html><body>Home Assistant is connected. You can close this tab and return to the app.</body></html>");
  // callbackHandler sets neither this header nor the next, so the listener has to add them. They
  // keep the page out of caches and its address, which carries the code, out of referrers.
  EXPECT_EQ(page.cacheControl, "no-store");
  EXPECT_EQ(page.referrerPolicy, "no-referrer");

  // The browser sign-in's record replaced the pasted one.
  EXPECT_EQ(SecretLookup(kKeyringService),
            R"({"baseUrl":"http://192.168.1.20:8123","accessToken":"ha-access-issued-1","allowHomeHubLan":true,)"
            R"("locationName":"Home","version":"2026.12.1","refreshToken":"ha-refresh-issued-1",)"
            R"("clientId":")" + clientID + R"(","expiresAt":)" + std::to_string(testing::fixedUnix() + 1800) + "}");
  // The exchange went to the server's LAN address.
  for (const auto& d : server.Dialled()) EXPECT_EQ(d, "192.168.1.20:8123");
  // SignIn closes the listener before the exchange, and the port must be free once it returns.
  EXPECT_TRUE(refuses(port));
}

// Each case is one whole sign-in. A callback with a wrong or missing state gets a page but decides
// nothing; one with the right state decides, even when it brings no code.
TEST_F(SignInTest, OnlyTheSignInsOwnFirstRedirectDecides) {
  struct Case {
    const char* name;
    // Callbacks sent before the fake's page is followed (STATE is the
    // sign-in's own state), and whether that page is followed at all.
    std::vector<std::pair<std::string, std::string>> callbacks;  // query, page text expected
    bool follow;
    std::string error;  // empty: the sign-in succeeds
  };
  const std::string expired = "This sign-in link has expired. Start again from the app.";
  const std::string cancelled = "Sign-in cancelled. You can close this tab.";
  const std::string noCode = "No sign-in code arrived. Start again from the app.";
  // An empty page text stands for the success page. The forged code gets that page because the
  // listener checks just that a code is present; the server refuses it later, in the exchange.
  const Case cases[] = {
      {"wrong and missing state go on waiting", {{"state=0123&code=x", expired}, {"code=x", expired}}, true, ""},
      {"an error with a code is a cancellation", {{"state=STATE&error=access_denied&code=x", cancelled}}, false,
       "home assistant sign-in was cancelled"},
      {"no code", {{"state=STATE", noCode}}, false, "no sign-in code in the Home Assistant redirect"},
      {"an empty error and code", {{"state=STATE&error=&code=", noCode}}, false,
       "no sign-in code in the Home Assistant redirect"},
      {"a code the server does not know", {{"state=STATE&code=forged", ""}}, false,
       "finish the Home Assistant sign-in: home assistant refused the sign-in (HTTP 400); sign in again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the empty lookup after a failure can't be upset by the success
    // before it.
    ASSERT_TRUE(store.Delete());
    opened.clear();
    auto r = signIn(opener([&] {
      for (const auto& [query, text] : c.callbacks) {
        // The state is new for each sign-in, so the placeholder is filled in here, after the
        // opener has read it from the address.
        const Page p = callback(std::regex_replace(query, std::regex("STATE"), state));
        if (!text.empty()) {
          EXPECT_EQ(p.body, text) << query;
        }
        EXPECT_EQ(p.status, text.empty() ? 200 : 400) << query;
      }
      // Another path must not decide, even with the right state. In the first case the sign-in is
      // still open here; had code x been taken, the exchange would have failed.
      EXPECT_EQ(get(port, "/other?state=" + state + "&code=x").status, 404);
      if (c.follow) {
        EXPECT_EQ(followAuthorize().status, 200);
      }
    }));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_EQ(SecretLookup(kKeyringService), "");
    }
    EXPECT_TRUE(refuses(port));
  }
}

// Both callbacks arrive before SignIn starts to wait. The handler answers each by its own query,
// so the second page says cancelled, while the first report, with its code, is the one SignIn
// receives.
TEST_F(SignInTest, ALaterCallbackGetsItsPageButTheFirstReportStands) {
  Page late;
  auto c = signIn(opener([&] {
    EXPECT_EQ(followAuthorize().status, 200);
    late = callback("state=" + state + "&error=access_denied");
  }));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.body, "Sign-in cancelled. You can close this tab.");
}

// Goes through the ways out of SignIn that must leave the pasted record as it was.
TEST_F(SignInTest, FailuresStoreNothingAndLeaveNoListener) {
  ASSERT_TRUE(svc.Connect(Context::Background(), kBase, "ha-long-1", true));
  const std::string pasted = SecretLookup(kKeyringService);

  // Nobody comes back.
  Service quick = server.MakeService(200ms);
  // The opener takes no steps, so no callback comes and the 200 ms run out.
  auto timedOut = signIn(opener(), &quick);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(ErrSignInTimedOut));
  EXPECT_EQ(timedOut.error().Message(), "timed out waiting for the Home Assistant sign-in");
  EXPECT_TRUE(refuses(port));

  // The caller gives up.
  auto caller = Context::WithCancel(Context::Background());
  // The context is cancelled inside the opener, before the wait begins. SignIn translates the
  // timeout alone, so this error comes back unchanged.
  auto cancelled = svc.SignIn(caller.first, kBase, true, opener([&] { caller.second(); }));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), "context canceled");
  EXPECT_TRUE(refuses(port));

  // The server hands out no refresh token.
  server.Seed({{"tokens", {"ha-long-1"}}, {"noRefreshToken", true}});
  // The exchange itself succeeds; SignIn stops at the empty refresh token, before anything is
  // saved.
  auto noRefresh = signIn(opener([&] { followAuthorize(); }));
  ASSERT_FALSE(noRefresh);
  EXPECT_EQ(noRefresh.error().Message(), "home assistant did not return a refresh token");
  EXPECT_EQ(SecretLookup(kKeyringService), pasted);

  // Refused before any listener or page.
  opened.clear();
  // The first address trims to "/" and then to nothing. The second is loopback, which the address
  // check refuses even with allowLAN set.
  for (auto [base, want] : {std::pair{"  / ", "home assistant address is required"},
                            std::pair{"http://127.0.0.1:8123", "refusing Home Assistant connection to disallowed IP "
                                                               "address: 127.0.0.1"}}) {
    auto r = svc.SignIn(Context::Background(), base, true, opener());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), want);
  }
  // The opener never ran, so no browser page was opened for a refused address.
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(SecretLookup(kKeyringService), pasted);
}

}  // namespace
}  // namespace zz::synchub::connectors::homeassistant
