// The CloudKit sign-in against the fake CloudKit, with a scripted browser
// that follows the sign-in page back to the callback, and the token in an
// in-memory credential store.
#include "internal/icloudauth/service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "internal/icloud/testing/peers.h"
#include "internal/icloudauth/callback.h"
#include "internal/icloudauth/module.h"
#include "internal/icloudauth/scrub.h"
#include "platform/loopback_server.h"
#include "tests/fake_cloudkit/fake_cloudkit.h"
#include "zividiv/manager.h"

namespace zz::icloudauth {
namespace {

using namespace std::chrono_literals;
using fake_cloudkit::FakeCloudKit;

Context bg() { return Context::Background(); }

// Each call builds its own client, so two requests share no client state. An HTTP status such as
// 400 still comes back as a value; the error side means that no answer arrived, which Browser
// records as -1.
Result<platform::HttpResponse> get(const std::string& url, int redirects = 0) {
  platform::HttpRequest r;
  r.url = url;
  r.maxRedirects = redirects;
  r.timeout = 10s;
  return platform::NewHttpClient()->Do(bg(), r);
}

// The first line of the answer to a raw GET with this Host header.
std::string statusWithHost(int port, const std::string& pathAndQuery, const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "no connection";
  }
  // "Connection: close" asks the server to end the connection after its answer. The read loop
  // below runs until end of stream, so a connection kept open would leave it blocked.
  std::string req = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // If the answer holds no line end, find gives npos and the whole text is returned; an empty
  // answer gives an empty string.
  return got.substr(0, got.find("\r\n"));
}

// Tests the port by binding it. The listener is a temporary that is destroyed when the return
// statement ends, so the check does not keep the port for itself.
bool portFree(int port) { return static_cast<bool>(platform::LoopbackServer::Listen(port, "/", {})); }

// The consenting browser. By default it asks the sign-in page and follows
// its redirect to the callback; with callbacks set it calls the callback
// with those tokens instead, in turn. A forged request with another Host
// comes first when asked.
struct Browser final : BrowserLauncher {
  int callbackPort = 0;
  // Empty selects the redirect path. A list holding one empty string is something else: it sends
  // one callback whose token is empty.
  std::vector<std::string> callbacks;
  bool forgeHost = false;
  // Held for the whole of OpenURL, its HTTP requests included. The tests read the vectors without
  // it, so they do so after Connect has returned.
  std::mutex mu;
  std::vector<std::string> opened;
  // One entry per genuine request in the order sent, -1 where no answer came. The forged request
  // is kept apart in forgedStatus.
  std::vector<int> statuses;
  std::string forgedStatus;

  void OpenURL(const Context&, const std::string& url) override {
    std::lock_guard lock(mu);
    opened.push_back(url);
    const std::string callback = "/icloud/callback?ckWebAuthToken=";
    // The token of 30 characters is long enough to be accepted and the port is the right one, so
    // the host name is the one thing that can get this request refused. It goes out before the
    // genuine callback, which shows that a refused request does not end the sign-in.
    if (forgeHost) forgedStatus = statusWithHost(callbackPort, callback + std::string(30, 'f'), "evil:" + std::to_string(callbackPort));
    if (callbacks.empty()) {
      // The one redirect allowed is the step from the sign-in page to the callback, so the status
      // recorded is the callback's answer and not the page's.
      auto r = get(url, 1);
      statuses.push_back(r ? r->status : -1);
      return;
    }
    for (const auto& t : callbacks) {
      auto r = get("http://127.0.0.1:" + std::to_string(callbackPort) + callback + t);
      statuses.push_back(r ? r->status : -1);
    }
  }
};

// One test's world: a fake CloudKit, an in-memory credential store, a scripted browser, variables
// and a hand-moved clock. Services made from it hold callbacks into the fixture, so it must
// outlive them.
struct Fixture {
  FakeCloudKit fake;
  // Must stay declared before store: members are initialised in declaration order, and the token
  // store is built from this pointer.
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<KeyringTokenStore> store = std::make_shared<KeyringTokenStore>(secrets);
  std::shared_ptr<Browser> browser = std::make_shared<Browser>();
  std::map<std::string, std::string> env = {{"ICLOUD_CLOUDKIT_CONTAINER", "iCloud.com.example.notes"},
                                            {"ICLOUD_CLOUDKIT_API_TOKEN", fake_cloudkit::kDefaultAPIToken}};
  // Unix seconds. The clock stands still until a test moves it, so expiry times can be compared
  // exactly. Atomic because a service may read it from another thread than the test's.
  std::atomic<std::int64_t> now{1'800'000'000};
  // The service, the browser and the fake must agree on this port. It is picked per fixture, which
  // keeps tests off the registered callback port.
  int port = icloud::testing::freePort();

  Fixture() {
    EXPECT_TRUE(fake.Start());
    browser->callbackPort = port;
    // The fake builds the redirect back to the callback, so it has to learn the port before the
    // first sign-in.
    EXPECT_TRUE(fake.Seed({{"callbackPort", port}}));
  }
  ServiceOptions options() {
    ServiceOptions o;
    o.endpoint = fake.BaseURL();
    o.callbackPort = port;
    // Unset names give an empty string, as ServiceOptions asks. Because a function is supplied,
    // the variables of the machine running the tests have no influence.
    o.env = [this](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    // The build names no container, so its "production" does not apply and an empty environment
    // variable resolves to "development". That is why the request paths expected below contain
    // /development/.
    o.build = {"", "", "production"};
    o.now = [this] { return SysTime(std::chrono::seconds(now.load())); };
    return o;
  }
  // Every call gives a new service with no token in memory over the same store. A change to env
  // reaches the services made after it, since the configuration is read once.
  std::shared_ptr<Service> make() { return Service::NewServiceFromEnv(store, browser, options()); }
  // Reads the credential store past the service, so a test sees what was really persisted. A
  // failed Load and a missing entry both come out as nullopt.
  std::optional<StoredToken> stored() {
    auto t = store->Load();
    if (!t) return std::nullopt;
    return *t;
  }
  // Writes past the service, which looks in the store while it has no token in memory. A failed
  // ASSERT here leaves this helper and not the calling test.
  void storeToken(std::string text, std::int64_t expiresAt) { ASSERT_TRUE(store->Save({std::move(text), now, expiresAt})); }
  // The query of the last request the fake logged.
  Json lastRequest() { return fake.Requests().back(); }
};

TEST(CloudKitConfig, EnvironmentRule) {
  struct Case {
    std::string container, apiToken, environment;  // the variables
    BuildSettings build;
    std::string wantContainer, wantEnvironment;
  };
  // The build's environment counts when the chosen container is the build's own, whether it came
  // by default (third row) or was named by the variable (fourth). Another container (fifth) or an
  // empty build environment (sixth) falls back to "development".
  const std::vector<Case> cases = {
      {"", "", "", {"", "", "production"}, "", "development"},
      {"c1", "t", "", {"", "", "production"}, "c1", "development"},
      {"", "t", "", {"iCloud.shipped", "", "production"}, "iCloud.shipped", "production"},
      {"iCloud.shipped", "t", "", {"iCloud.shipped", "", "production"}, "iCloud.shipped", "production"},
      {"iCloud.other", "t", "", {"iCloud.shipped", "", "production"}, "iCloud.other", "development"},
      {"iCloud.shipped", "t", "", {"iCloud.shipped", "", ""}, "iCloud.shipped", "development"},
      {"c1", "t", " staging ", {"c1", "", "production"}, "c1", " staging "},  // used as it stands
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars = {{"ICLOUD_CLOUDKIT_CONTAINER", c.container},
                                               {"ICLOUD_CLOUDKIT_API_TOKEN", c.apiToken},
                                               {"ICLOUD_CLOUDKIT_ENVIRONMENT", c.environment}};
    // operator[] adds an empty string for a name that is not in the map, which is what an unset
    // variable has to look like.
    Config got = ResolveConfig([&](const char* n) { return vars[n]; }, c.build);
    EXPECT_EQ(got.container, c.wantContainer) << c.container;
    EXPECT_EQ(got.environment, c.wantEnvironment) << c.container << "/" << c.environment;
  }
  // The build's token stands in for an empty variable.
  std::map<std::string, std::string> none;
  EXPECT_EQ(ResolveConfig([&](const char* n) { return none[n]; }, {"c", "built-in", ""}).apiToken, "built-in");
}

TEST(CloudKitSignIn, UnconfiguredFailsAtOnceWithoutBindingThePort) {
  Fixture f;
  // With no variables and no container or token in the build, both stay empty, so Configured is
  // false.
  f.env.clear();
  auto svc = f.make();
  EXPECT_FALSE(svc->Configured());
  // The port taken by another program shows the sign-in never got to it.
  auto other = platform::LoopbackServer::Listen(f.port, "/", {});
  ASSERT_TRUE(other);
  auto r = svc->Connect(bg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "no CloudKit container configured: set ICLOUD_CLOUDKIT_CONTAINER and ICLOUD_CLOUDKIT_API_TOKEN (create "
            "these in the Apple Developer portal / CloudKit Dashboard first)");
  EXPECT_TRUE(f.browser->opened.empty());
  EXPECT_TRUE(f.fake.Requests().empty());
}

TEST(CloudKitSignIn, RequestURLEscapesTheContainerAsOneSegment) {
  Fixture f;
  f.env["ICLOUD_CLOUDKIT_CONTAINER"] = "iCloud.a/b c";
  // "%zz" is not a valid percent escape, as z is no hex digit, so the assembled URL fails to
  // parse.
  f.env["ICLOUD_CLOUDKIT_ENVIRONMENT"] = "dev%zz";
  auto url = f.make()->recordURL("/records/query");
  // The environment goes in unescaped, so this one cannot make a URL.
  EXPECT_FALSE(url);
  f.env["ICLOUD_CLOUDKIT_ENVIRONMENT"] = "";
  url = f.make()->recordURL("/records/query");
  ASSERT_TRUE(url) << url.error().Message();
  // The slash inside the container becomes %2F and the space %20, so "iCloud.a/b c" stays one path
  // segment. The slashes of the path argument are kept as separators.
  EXPECT_EQ(*url, f.fake.BaseURL() + "/database/1/iCloud.a%2Fb%20c/development/private/records/query");
}

TEST(CloudKitSignIn, ConnectStoresTheCallbacksTokenAndCurrentUserUsesIt) {
  Fixture f;
  f.browser->forgeHost = true;
  auto svc = f.make();
  EXPECT_TRUE(svc->Configured());
  EXPECT_FALSE(svc->Connected());
  auto r = svc->Connect(bg());
  ASSERT_TRUE(r) << r.error().Message();
  // The probe carried the API token alone; the forged Host was refused.
  Json probe = f.fake.Requests().at(0);
  EXPECT_EQ(probe["path"], "/database/1/iCloud.com.example.notes/development/private/users/current");
  // Comparing the whole query, not one key, also proves that no ckWebAuthToken was sent with the
  // probe.
  EXPECT_EQ(probe["query"].dump(), Json({{"ckAPIToken", fake_cloudkit::kDefaultAPIToken}}).dump());
  ASSERT_EQ(f.browser->opened.size(), 1u);
  EXPECT_TRUE(f.browser->opened[0].starts_with(f.fake.BaseURL() + "/signin"));
  EXPECT_EQ(f.browser->forgedStatus, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(f.browser->statuses, std::vector<int>{200});

  auto t = f.stored();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ObtainedAt, f.now.load());
  // The 30-minute lifetime in seconds: with the clock at 1,800,000,000 the token expires at
  // 1,800,001,800.
  EXPECT_EQ(t->ExpiresAt, f.now.load() + 1800);
  EXPECT_TRUE(svc->Connected());
  EXPECT_EQ(svc->WebAuthToken().value(), t->WebAuthToken);
  auto user = svc->CurrentUser(bg());
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(user->RecordName, fake_cloudkit::kDefaultUserRecordName);
  Json q = f.lastRequest()["query"];
  EXPECT_EQ(q["ckAPIToken"], fake_cloudkit::kDefaultAPIToken);
  EXPECT_EQ(q["ckWebAuthToken"], t->WebAuthToken);
  // Connect must give the port back once it is done, or the next sign-in could not bind it.
  EXPECT_TRUE(portFree(f.port));

  // A second service over the same store is signed in without a sign-in.
  EXPECT_TRUE(f.make()->Connected());
}

TEST(CloudKitSignIn, TheFirstCallbackDecides) {
  struct Case {
    std::vector<std::string> tokens;
    std::vector<int> statuses;
    std::string error;  // empty: signed in with the first token
  };
  // The two lengths sit on either side of the limit: 19 characters are refused and 20 are
  // accepted.
  const std::string t19(19, 'a'), t20(20, 'b');
  // Each callback gets the page its own token deserves, but the first settles the outcome. In the
  // first row the good second token is shown a 200 page, yet Connect fails and stores nothing; in
  // the second the later 400 does not undo the sign-in.
  const std::vector<Case> cases = {
      {{t19, t20}, {400, 200}, "missing or implausible ckWebAuthToken in iCloud sign-in callback"},
      {{t20, t19, std::string(25, 'c')}, {200, 400, 200}, ""},
      {{""}, {400}, "missing or implausible ckWebAuthToken in iCloud sign-in callback"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.browser->callbacks = c.tokens;
    auto svc = f.make();
    auto r = svc->Connect(bg());
    EXPECT_EQ(f.browser->statuses, c.statuses);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(f.stored()->WebAuthToken, c.tokens[0]);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_FALSE(f.stored());
    }
  }
}

TEST(CloudKitSignIn, NoCallbackTimesOutAndFreesThePort) {
  Fixture f;
  f.browser->callbacks = {};
  struct Silent final : BrowserLauncher {
    void OpenURL(const Context&, const std::string&) override {}
  };
  auto o = f.options();
  std::chrono::nanoseconds asked{0};
  // Returning at once makes the wait run out without real time passing. The duration asked for is
  // kept, so the test can still check that it was the full 180 seconds, printed as 3m0s.
  o.sleep = [&](const Context&, std::chrono::nanoseconds d) -> Result<> {
    asked = d;
    return {};
  };
  auto svc = Service::NewServiceFromEnv(f.store, std::make_shared<Silent>(), o);
  auto r = svc->Connect(bg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "timed out waiting for iCloud sign-in (3m0s)");
  EXPECT_EQ(asked, std::chrono::nanoseconds(180s));
  EXPECT_TRUE(portFree(f.port));
}

TEST(CloudKitSignIn, ASecondConnectFailsOnThePort) {
  Fixture f;
  // This listener plays the part of a first sign-in that is still waiting for its callback.
  auto taken = platform::LoopbackServer::Listen(f.port, "/", {});
  ASSERT_TRUE(taken);
  auto r = f.make()->Connect(bg());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to bind the iCloud sign-in callback port " +
                                              std::to_string(f.port) + " (is another process using it?): "))
      << r.error().Message();
  // The port is bound before CloudKit is asked, so a sign-in that cannot receive its callback
  // sends no request.
  EXPECT_TRUE(f.fake.Requests().empty());
}

TEST(CloudKitSignIn, OnlyAnHttpsSignInAddressIsOpened) {
  // Besides other schemes the list has a bare "https:", which has the right scheme but no host and
  // must be refused too.
  for (const std::string& redirect :
       {std::string("javascript:alert(1)"), std::string("http://example.com/signin"), std::string("mailto:a@b.c"),
        std::string("https:")}) {
    Fixture f;
    f.fake.Script({"GET", "/database/1/*", 1, 421,
                   Json({{"serverErrorCode", "AUTHENTICATION_REQUIRED"}, {"redirectURL", redirect}}).dump()});
    auto r = f.make()->Connect(bg());
    ASSERT_FALSE(r) << redirect;
    EXPECT_EQ(r.error().Message(), "CloudKit returned a sign-in address that is not https") << redirect;
    EXPECT_TRUE(f.browser->opened.empty()) << redirect;
    EXPECT_TRUE(portFree(f.port));
  }
}

TEST(CloudKitSignIn, AnAnswerWithoutSignInAddressShowsAScrubbedExcerpt) {
  Fixture f;
  // The body tests three things at once: a token value inside the text, a control character, and a
  // length past the excerpt's limit. In the expected message the value reads REDACTED, the \x01 is
  // gone and the z's follow the brace directly.
  std::string body = "{\"ckWebAuthToken\":\"x\", \"echo\":\"ckAPIToken=" + std::string(fake_cloudkit::kDefaultAPIToken) +
                     "\"}\x01" + std::string(600, 'z');
  f.fake.Script({"GET", "/database/1/*", 1, 500, body});
  auto r = f.make()->Connect(bg());
  ASSERT_FALSE(r);
  const std::string& m = r.error().Message();
  EXPECT_TRUE(m.starts_with("CloudKit did not return a sign-in redirect URL (HTTP 500): {\"ckWebAuthToken\":\"x\", "
                            "\"echo\":\"ckAPIToken=REDACTED\"}zzz"))
      << m;
  EXPECT_EQ(m.find(fake_cloudkit::kDefaultAPIToken), std::string::npos);
  // The 600 z's alone would exceed this bound of 592, so passing it proves that the body was cut.
  EXPECT_LT(m.size(), 512u + 80u);
}

TEST(CloudKitToken, ExpiryCountsTheSecondItself) {
  struct Case {
    // INT64_MIN is a marker and is not added to the clock; it selects a stored ExpiresAt of 0,
    // which means that the token has no expiry.
    std::int64_t expiresIn;  // from now; INT64_MIN: ExpiresAt 0
    bool connected;
  };
  // With 0 the token expires at the current second and still counts; with -1 it ended a second ago
  // and does not.
  for (const Case& c : std::vector<Case>{{INT64_MIN, true}, {0, true}, {1, true}, {-1, false}}) {
    Fixture f;
    f.storeToken(std::string(24, 't'), c.expiresIn == INT64_MIN ? 0 : f.now + c.expiresIn);
    auto svc = f.make();
    EXPECT_EQ(svc->Connected(), c.connected) << c.expiresIn;
    auto t = svc->WebAuthToken();
    EXPECT_EQ(static_cast<bool>(t), c.connected);
    if (!c.connected) {
      EXPECT_EQ(t.error().Message(), "iCloud session expired: icloud: re-authentication required");
      EXPECT_TRUE(t.error().Is(ErrReauthRequired));
    }
  }
  Fixture f;
  auto none = f.make()->WebAuthToken();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no iCloud account connected: icloud: re-authentication required");
}

TEST(CloudKitDo, RotatedTokenIsStoredWithAFreshExpiryAndUsedNext) {
  Fixture f;
  const std::string first = f.fake.IssueToken();
  f.storeToken(first, f.now + 60);
  auto svc = f.make();
  // The token ran out at 60 seconds, so it is now 40 seconds past its expiry. Do leaves the
  // judgement to CloudKit, whereas Connected and WebAuthToken go by the clock.
  f.now += 100;  // expired locally: Do still sends it
  // An equal token in the answer changes nothing.
  f.fake.Script({"GET", "/database/1/*", 1, 200, Json({{"ckWebAuthToken", first}}).dump()});
  ASSERT_TRUE(svc->Do(bg(), "GET", "/users/current", std::nullopt));
  // This is the expiry stored at the start. Had the equal token been treated as a rotation, it
  // would read now + 1800.
  EXPECT_EQ(f.stored()->ExpiresAt, f.now - 100 + 60);

  // Makes the fake accept the first token and replace it in its next answer.
  ASSERT_TRUE(f.fake.Seed({{"webAuthTokens", {first}}, {"rotate", 1}}));
  auto resp = svc->Do(bg(), "POST", "/users/current", std::string("{}"));
  ASSERT_TRUE(resp) << resp.error().Message();
  const std::string rotated = Json::parse(resp->body)["ckWebAuthToken"];
  EXPECT_NE(rotated, first);
  EXPECT_EQ(f.lastRequest()["headers"]["content-type"], "application/json");
  EXPECT_EQ(f.lastRequest()["body"], Json::object());
  auto t = f.stored();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->WebAuthToken, rotated);
  EXPECT_EQ(t->ExpiresAt, f.now + 1800);
  // The rotation brought a fresh lifetime, so a session that had expired by the clock counts as
  // connected again without a browser sign-in.
  EXPECT_TRUE(svc->Connected());
  // The old token is retired at the fake: the next request works only
  // because it sends the new one.
  ASSERT_TRUE(svc->CurrentUser(bg()));
  EXPECT_EQ(f.lastRequest()["query"]["ckWebAuthToken"], rotated);
}

TEST(CloudKitDo, ARefusedTokenSignsOutUnlessANewerOneIsHeld) {
  Fixture f;
  // The fake did not issue this token, and an ExpiresAt of 0 rules out the local clock, so the
  // refusal has to come from the answer.
  f.storeToken("refused-token-0123456789", 0);
  auto svc = f.make();
  auto r = svc->Do(bg(), "GET", "/users/current", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "iCloud session expired: icloud: re-authentication required");
  EXPECT_TRUE(r.error().Is(ErrReauthRequired));
  EXPECT_FALSE(f.stored());
  EXPECT_FALSE(svc->Connected());

  // A request sent with an older token is refused only after a sign-in
  // brought a newer one: nobody is signed out.
  Fixture g;
  g.storeToken(g.fake.IssueToken(), 0);
  auto s2 = g.make();
  g.fake.Script({"GET", "/database/1/*", 1, 421, Json({{"serverErrorCode", "AUTHENTICATION_REQUIRED"}}).dump(), {},
                 400});
  std::thread refused([&] { EXPECT_FALSE(s2->Do(bg(), "GET", "/users/current", std::nullopt)); });
  // Gives the request time to leave with the older token. Connect's own probe matches the same
  // scripted path, so if it went first it would take the refusal meant for the thread.
  std::this_thread::sleep_for(100ms);
  const std::string newer(32, 'n');
  g.browser->callbacks = {newer};
  ASSERT_TRUE(s2->Connect(bg()));
  // The checks must wait until the refusal has been handled; before that, a wrong sign-out might
  // not have happened yet.
  refused.join();
  EXPECT_TRUE(s2->Connected());
  ASSERT_TRUE(g.stored());
  EXPECT_EQ(g.stored()->WebAuthToken, newer);
}

TEST(CloudKitDo, DisconnectWithNothingStoredSucceedsAndDoNeedsAToken) {
  Fixture f;
  auto svc = f.make();
  // Signing out is repeatable: a missing entry is not an error.
  EXPECT_TRUE(svc->Disconnect());
  auto r = svc->Do(bg(), "GET", "/users/current", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no iCloud account connected: icloud: re-authentication required");
  EXPECT_TRUE(f.fake.Requests().empty());
}

TEST(CloudKitDo, TransportFailuresShowNoToken) {
  Fixture f;
  f.storeToken("web-auth-secret-0123456789", 0);
  auto o = f.options();
  // A port on which nothing listens makes the connection itself fail, which is the path where an
  // error text would naturally quote the full URL.
  o.endpoint = "http://127.0.0.1:" + std::to_string(icloud::testing::freePort());
  auto svc = Service::NewServiceFromEnv(f.store, f.browser, o);
  auto r = svc->Do(bg(), "GET", "/users/current", std::nullopt);
  ASSERT_FALSE(r);
  const std::string& m = r.error().Message();
  EXPECT_TRUE(m.starts_with("CloudKit request failed: Get \"" + o.endpoint +
                            "/database/1/iCloud.com.example.notes/development/private/users/current\": "))
      << m;
  // The "?" stands for the whole query: for a URL that parses, it is dropped altogether and not
  // even the parameter names remain.
  for (const char* secret : {"web-auth-secret", fake_cloudkit::kDefaultAPIToken, "ckAPIToken", "?"}) {
    EXPECT_EQ(m.find(secret), std::string::npos) << secret << " in " << m;
  }
  auto probe = svc->Connect(bg());
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().Message().starts_with("failed to reach CloudKit: Get \"")) << probe.error().Message();
  EXPECT_EQ(probe.error().Message().find(fake_cloudkit::kDefaultAPIToken), std::string::npos);

  // A URL that does not parse keeps its parameters with their values REDACTED.
  Error cause("dial \"http://[bad?ckAPIToken=k1&ckWebAuthToken=w2 x\": refused ckWebAuthToken=w2");
  Error e = redactedRequestError("CloudKit request failed", "http://[bad?ckAPIToken=k1&ckWebAuthToken=w2", cause);
  EXPECT_EQ(e.Message(),
            "CloudKit request failed: dial \"http://[bad?ckAPIToken=REDACTED&ckWebAuthToken=REDACTED x\": refused "
            "ckWebAuthToken=REDACTED");
  // Rewriting the text must not break the chain: callers can still recognise the original cause.
  EXPECT_TRUE(e.Is(cause));
}

TEST(CloudKitDo, ADisconnectDuringDoNeverBringsTheEntryBack) {
  Fixture f;
  auto svc = f.make();
  // Every answer rotates: a rotation racing a sign-out must lose.
  ASSERT_TRUE(f.fake.Seed({{"rotate", 1'000'000}}));
  const auto until = std::chrono::steady_clock::now() + 2s;
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Needed in every round, because the Disconnect of the round before deleted the entry. The
    // service has no token in memory then, so Do takes this one from the store.
    f.storeToken(f.fake.IssueToken(), 0);
    // The result is ignored because both outcomes are legitimate: Do may finish first, or find
    // that the token is already gone.
    std::thread doer([&] { (void)svc->Do(bg(), "GET", "/users/current", std::nullopt); });
    // The delay steps from 0 to 1950 microseconds and starts over every 40 rounds, so round 41
    // waits 50. This moves the sign-out across the different stages of the request.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (rounds % 40)));
    ASSERT_TRUE(svc->Disconnect());
    // Joined before the checks, since a rotation that wrongly wrote the entry back could do so as
    // late as the end of Do.
    doer.join();
    ASSERT_FALSE(f.stored()) << "round " << rounds;
    ASSERT_FALSE(svc->Connected()) << "round " << rounds;
    ++rounds;
  }
  // The loop is bounded by time, so this guards against passing after too few rounds to have met
  // the race.
  EXPECT_GT(rounds, 10);
}

TEST(CloudKitModule, ProvidesTheServiceUnderItsKey) {
  auto mgr = zividiv::NewManager();
  ASSERT_TRUE(mgr);
  // The opener does nothing, so the module can be built without touching the desktop or the
  // system's credential store.
  auto module = std::make_shared<Module>(std::make_shared<platform::MemorySecretStore>(),
                                         std::make_shared<ShellBrowserLauncher>([](const std::string&) {}));
  ASSERT_TRUE((*mgr)->RegisterModule(module));
  ASSERT_TRUE((*mgr)->InitModules(bg()));
  auto svc = zividiv::Resolve(**mgr, ServiceKey());
  ASSERT_TRUE(svc) << svc.error().Message();
  // Compares the pointers: the manager must hand out the module's own instance, because a second
  // service would hold a token and a sign-out count of its own.
  EXPECT_EQ(*svc, module->Service());
  EXPECT_EQ(ServiceKey().Name(), "icloud-auth.Service");
  EXPECT_EQ(module->Name(), "icloud-auth");
  EXPECT_TRUE(module->DependsOn().empty());
}

TEST(CloudKitCallback, PagesAreTheOnesTheBrowserShows) {
  // Twenty characters is the shortest token accepted, so this also checks the lower edge of the
  // length rule.
  platform::QueryValues ok{{{"ckWebAuthToken", std::string(20, 'x')}}};
  auto a = judgeCallback(ok);
  EXPECT_EQ(a.page.status, 200);
  // Pins the page by its length, so any edit that changes its size shows up here.
  EXPECT_EQ(a.page.body.size(), 98u);
  EXPECT_TRUE(a.result.refusal.empty());
  // A callback without the parameter is judged like one whose token is too short.
  auto b = judgeCallback({});
  EXPECT_EQ(b.page.status, 400);
  EXPECT_EQ(b.page.body, "missing or implausible ckWebAuthToken\n");
}

}  // namespace
}  // namespace zz::icloudauth
