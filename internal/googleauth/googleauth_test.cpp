/*
 * Runs sign-in, refresh, user info and disconnect against a fake Google server, with an in-memory
 * credential store and a launcher that plays the browser. Tests usually build several services
 * over the fixture's one store, so what one service saves is how a later one finds itself signed
 * in or expired. Results are checked from the outside: the returned errors, the pages the launcher
 * got, the requests logged for /token and the entries left in the store. Waits pass through the
 * timing options, which lets tests skip or record them.
 */
#include "internal/googleauth/googleauth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>

#include "base/testing/env_guard.h"
#include "internal/googleauth/test_support.h"

using namespace zz;
using namespace zz::googleauth;
using namespace zz::googleauth::testing;
using namespace std::chrono_literals;

namespace {

using base::testing::EnvGuard;

// A store over the in-memory credential store whose Delete can be held.
struct LatchedStore final : TokenStore {
  explicit LatchedStore(std::shared_ptr<platform::SecretStore> s) : inner(std::move(s)) {}
  Result<> Save(const Token& t) override { return inner.Save(t); }
  Result<Token> Load() override {
    ++loads;
    return inner.Load();
  }
  // Signals that the deletion has begun, then blocks until the test counts release down. Both
  // latches start at 1 and cannot be reset, so a store takes one Delete in its life.
  Result<> Delete() override {
    deleting.count_down();
    release.wait();
    return inner.Delete();
  }
  KeyringTokenStore inner;
  std::atomic<int> loads{0};
  std::latch deleting{1};
  std::latch release{1};
};

class ServiceTest : public FakeGoogleTest {
 protected:
  std::shared_ptr<platform::MemorySecretStore> secrets_ = std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<FollowingLauncher> launcher_ = std::make_shared<FollowingLauncher>();

  std::unique_ptr<Service> service(ServiceOptions o, std::shared_ptr<TokenStore> store = nullptr) {
    // Without a store of its own the service uses the default entry in secrets_, the same one
    // connectedAndExpired writes to.
    if (!store) store = std::make_shared<KeyringTokenStore>(secrets_);
    return std::make_unique<Service>(client(), SignInScopes(), std::move(store), launcher_, std::move(o));
  }
  std::unique_ptr<Service> service() { return service(options()); }
  // Waits between attempts that take no time.
  ServiceOptions instant() {
    ServiceOptions o = options();
    // Returning ctx.Check() keeps cancellation working: a cancelled context still ends the wait
    // with its error, any other wait succeeds at once.
    o.timing.sleep = [](const Context& ctx, std::chrono::milliseconds) { return ctx.Check(); };
    return o;
  }
  // Signs in once, then marks the stored token as expired.
  Token connectedAndExpired() {
    auto s = service();
    EXPECT_TRUE(s->Connect(bg()));
    KeyringTokenStore store(secrets_);
    Token t = *store.Load();
    // Only the stored copy is changed; the service above still holds the unexpired token in
    // memory. Callers must therefore build a new service to meet the expired one. The returned
    // token lets them compare what a refresh replaced.
    t.Expiry = std::chrono::system_clock::now() - 1min;
    EXPECT_TRUE(store.Save(t));
    return t;
  }
};

}  // namespace

TEST_F(ServiceTest, CallbackTable) {
  struct Case {
    std::string name;
    std::vector<std::string> callbacks, paths;
    std::vector<std::pair<int, std::string>> pages;
    std::string err;  // empty: connected
  };
  const std::string ok =
      "<html><body>Google account connected. You can close this tab and return to Zedizedu.</body></html>";
  // All rows carry the accepted state, so they get past that check. The last row shows that a
  // request to another path gets a 404 without ending the wait; the callback after it decides the
  // outcome.
  const Case cases[] = {
      {"denied",
       {"error=access_denied&state=STATE"},
       {"/callback"},
       {{400, "authorization denied"}},
       "google denied authorization: access_denied"},
      {"no code",
       {"state=STATE"},
       {"/callback"},
       {{400, "missing authorization code"}},
       "no authorization code in callback"},
      {"another path, then the callback",
       {"state=STATE", "state=STATE&error=x"},
       {"/other", "/callback"},
       {{404, ""}, {400, "authorization denied"}},
       "google denied authorization: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The launcher is shared by all rows, so its pages are emptied to keep the comparison to this
    // row's requests.
    launcher_->pages.clear();
    launcher_->callbacks = c.callbacks;
    launcher_->paths = c.paths;
    auto r = service()->Connect(bg());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_EQ(launcher_->pages, c.pages);
  }
  // No row got as far as a code, so nothing was exchanged or stored. The count of one exchange
  // further down relies on this.
  EXPECT_TRUE(requests("/token").empty());
  EXPECT_TRUE(secrets_->Entries().empty());

  // A second callback after the one that counted gets its own page and
  // changes nothing.
  launcher_->callbacks.clear();
  launcher_->pages.clear();
  launcher_->again = {"code=second&state=STATE"};
  ASSERT_TRUE(service()->Connect(bg()));
  EXPECT_EQ(launcher_->pages, (std::vector<std::pair<int, std::string>>{{200, ok}, {200, ok}}));
  auto exchanges = requests("/token");
  ASSERT_EQ(exchanges.size(), 1u);
  // The prefix shows that the code from the genuine redirect was exchanged, not "second".
  EXPECT_EQ(valueOf(formOf(exchanges[0]["body"].get<std::string>()), "code").rfind("fake-code-", 0), 0u);
}

// Any local program or page can reach the callback port: a request with
// another state (or none) gets its refusal page and is otherwise ignored,
// so it neither cancels the sign-in nor stands in for the genuine redirect.
TEST_F(ServiceTest, AForgedCallbackNeitherEndsNorTakesOverTheSignIn) {
  const std::string ok =
      "<html><body>Google account connected. You can close this tab and return to Zedizedu.</body></html>";
  // A code with a wrong state, a code with no state, and a denial with a wrong state. The last one
  // must not count as Google's refusal, so the state has to be checked before the error parameter.
  launcher_->forged = {"code=evil&state=nope", "code=evil", "error=access_denied&state=nope"};
  ASSERT_TRUE(service()->Connect(bg()));
  EXPECT_EQ(launcher_->pages,
            (std::vector<std::pair<int, std::string>>{
                {400, "state mismatch"}, {400, "state mismatch"}, {400, "state mismatch"}, {200, ok}}));
  auto exchanges = requests("/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(valueOf(formOf(exchanges[0]["body"].get<std::string>()), "code").rfind("fake-code-", 0), 0u);

  // Forged requests alone leave the sign-in waiting until its time-out.
  launcher_->pages.clear();
  launcher_->forged.clear();
  launcher_->callbacks = {"code=evil&state=nope"};
  // instant() ends the three-minute wait immediately, yet the message still names the full limit.
  EXPECT_EQ(service(instant())->Connect(bg()).error().Message(), "timed out waiting for Google sign-in (3m0s)");
  EXPECT_EQ(launcher_->pages, (std::vector<std::pair<int, std::string>>{{400, "state mismatch"}}));
}

TEST_F(ServiceTest, TheWaitEndsAfter180sOrWithTheCaller) {
  // Never calls back, so Connect can end only through the timer or the caller's context.
  struct Silent final : BrowserLauncher {
    void OpenURL(const Context&, const std::string&) override {}
  };
  ServiceOptions o = options();
  std::chrono::milliseconds waited{0};
  // Records the requested duration instead of waiting, so the 180 s limit is checked without
  // spending it.
  o.timing.sleep = [&waited](const Context& ctx, std::chrono::milliseconds d) -> Result<> {
    waited = d;
    return ctx.Check();
  };
  Service s(client(), SignInScopes(), std::make_shared<KeyringTokenStore>(secrets_), std::make_shared<Silent>(), o);
  EXPECT_EQ(s.Connect(bg()).error().Message(), "timed out waiting for Google sign-in (3m0s)");
  EXPECT_EQ(waited, 180s);

  Service real(client(), SignInScopes(), std::make_shared<KeyringTokenStore>(secrets_), std::make_shared<Silent>(),
               options());
  auto [ctx, cancel] = Context::WithCancel(bg());
  // The thread is detached and may outlive this scope, so it holds its own copy of cancel.
  // Cancelling must yield the context's error, not the time-out message.
  std::thread([c = cancel] {
    std::this_thread::sleep_for(30ms);
    c();
  }).detach();
  auto r = real.Connect(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled));
  EXPECT_EQ(r.error().Message(), "context canceled");
}

TEST_F(ServiceTest, ClientSettings) {
  {
    EnvGuard id("GOOGLE_OAUTH_CLIENT_ID", "env-client.apps.example");
    // An empty variable counts as not set, and each value falls back by itself: the id comes from
    // the environment, the secret from the build.
    EnvGuard secret("GOOGLE_OAUTH_CLIENT_SECRET", "");
    ClientCredentials c = ClientFromEnv();
    EXPECT_EQ(c.ID, "env-client.apps.example");
    EXPECT_EQ(c.Secret, DefaultClientSecret());
  }
  EnvGuard id("GOOGLE_OAUTH_CLIENT_ID", nullptr);
  EnvGuard secret("GOOGLE_OAUTH_CLIENT_SECRET", nullptr);
  // This build names no client: nothing to sign in with.
  ASSERT_EQ(DefaultClientID(), "");
  auto s = NewServiceFromEnv(std::make_shared<KeyringTokenStore>(secrets_), launcher_, options());
  EXPECT_FALSE(s->Configured());
  EXPECT_EQ(s->Connect(bg()).error().Message(),
            "no Google OAuth client configured: set GOOGLE_OAUTH_CLIENT_ID and GOOGLE_OAUTH_CLIENT_SECRET (create "
            "these in Google Cloud Console first)");
  // The missing client is noticed before the browser is opened.
  EXPECT_TRUE(launcher_->opened.empty());
  // These must be in place before NewServiceFromEnv, which takes its client from the environment.
  EnvGuard both("GOOGLE_OAUTH_CLIENT_SECRET", "fake-client-secret");
  EnvGuard both2("GOOGLE_OAUTH_CLIENT_ID", "fake-client-id");
  auto configured = NewServiceFromEnv(std::make_shared<KeyringTokenStore>(secrets_), launcher_, options());
  EXPECT_TRUE(configured->Configured());
  EXPECT_TRUE(configured->Connect(bg()));
}

TEST_F(ServiceTest, DisconnectForgetsAndWinsOverARefreshInFlight) {
  auto s = service();
  EXPECT_TRUE(s->Disconnect());  // nothing stored
  EXPECT_FALSE(s->Connected());
  auto none = s->HTTPClient(bg());
  ASSERT_FALSE(none);
  // The message gains a prefix, but the cause stays in the error, so callers can still tell "never
  // signed in" from a failing store.
  EXPECT_EQ(none.error().Message(), "no Google account connected: secret not found in the OS keychain");
  EXPECT_TRUE(none.error().Is(platform::ErrSecretNotFound));

  connectedAndExpired();
  auto store = std::make_shared<LatchedStore>(secrets_);
  ASSERT_TRUE(fake_.Seed(Json::object()));
  fake_.Script({"POST", "/token", 1, 0, "", {}, 300, ""});  // the refresh takes a while
  auto latched = service(options(), store);
  auto client = latched->HTTPClient(bg());  // built before the disconnect
  ASSERT_TRUE(client);
  // Needs a thread of its own: Disconnect blocks inside the store's Delete until release is
  // counted down further below.
  std::thread disconnecting([&] { EXPECT_TRUE(latched->Disconnect()); });
  // Past this point Disconnect is known to be inside Delete, so the checks below meet a disconnect
  // under way.
  store->deleting.wait();
  // The entry is still there, and yet no longer counts.
  EXPECT_TRUE(KeyringTokenStore(secrets_).Load());
  EXPECT_FALSE(latched->Connected());
  EXPECT_EQ(latched->Token(bg()).error().Message(), "no Google account connected: disconnecting");
  // A refresh that finishes while the deletion waits must not write the
  // token back afterwards.
  std::thread refreshing([&] {
    platform::HttpRequest r;
    r.url = fake_.BaseURL() + "/oauth2/v2/userinfo";
    // The client was built before the disconnect and can still refresh and send; what it must lose
    // is the write to the store.
    auto got = (*client)->Do(bg(), r);
    EXPECT_TRUE(got && got->status == 200);
  });
  while (requests("/token").size() < 2) std::this_thread::sleep_for(5ms);
  // The first /token request was the sign-in in connectedAndExpired, so the second is this
  // refresh. The deletion is let through only once that request has arrived, which makes the two
  // overlap.
  std::this_thread::sleep_for(50ms);
  // Has to come before the joins, or the disconnecting thread would never finish.
  store->release.count_down();
  disconnecting.join();
  refreshing.join();
  // Both threads have ended, so a token written back late would show up here.
  EXPECT_TRUE(secrets_->Entries().empty());
  EXPECT_FALSE(latched->Connected());
}

TEST_F(ServiceTest, RefreshIsRetriedKeepsTheRefreshTokenAndRunsOnce) {
  Token before = connectedAndExpired();
  // The first two refresh attempts get a 503; the third reaches the fake's normal reply.
  fake_.Script({"POST", "/token", 2, 503, R"({"error":"backend"})", {}, 0, ""});
  auto s = service(instant());
  auto t = s->Token(bg());
  ASSERT_TRUE(t) << t.error().Message();
  auto refreshes = requests("/token");
  ASSERT_EQ(refreshes.size(), 4u);  // the exchange, then three attempts
  // Index 0 is the code exchange of the sign-in, so the refreshes begin at 1.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(valueOf(formOf(refreshes[i]["body"].get<std::string>()), "grant_type"), "refresh_token");
  }
  EXPECT_NE(t->AccessToken, before.AccessToken);
  // The fake's refresh reply has no refresh token: the stored one stays.
  Token stored = *KeyringTokenStore(secrets_).Load();
  EXPECT_EQ(stored.AccessToken, t->AccessToken);
  EXPECT_EQ(stored.RefreshToken, before.RefreshToken);
  EXPECT_FALSE(stored.ExtraText("id_token").empty());

  // Eight callers of an expired token: one refresh.
  connectedAndExpired();
  // Taken after connectedAndExpired, whose own exchange also goes to /token; the difference then
  // counts refreshes alone.
  std::size_t already = requests("/token").size();
  auto many = service(instant());
  auto client = many->HTTPClient(bg());
  ASSERT_TRUE(client);
  std::vector<std::thread> callers;
  std::latch start(8);
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      // Holds every caller until all eight have arrived, so that they meet the expired token
      // together. Without sharing, the count below could reach 8.
      start.arrive_and_wait();
      auto ui = many->GetUserInfo(bg());
      if (ui && ui->email == "user@example.com") ++good;
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(requests("/token").size() - already, 1u);
}

TEST_F(ServiceTest, RefreshRefusalQuotesOnlyGooglesWords) {
  Token before = connectedAndExpired();
  // The refusal is scripted for one request only. A second attempt would get the fake's normal
  // reply and succeed, so the error also shows that a 400 is not retried. The refresh_token field
  // in the reply must not appear in the message.
  fake_.Script(
      {"POST",
       "/token",
       1,
       400,
       R"({"error":"invalid_grant","error_description":"Token has been expired or revoked.","refresh_token":"leak"})",
       {},
       0,
       ""});
  auto t = service(instant())->Token(bg());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(),
            "token request rejected (HTTP 400): invalid_grant: Token has been expired or revoked.");
  EXPECT_EQ(KeyringTokenStore(secrets_).Load()->AccessToken, before.AccessToken);  // left as it was
  fake_.Script({"POST", "/token", 1, 400, R"({"error":"invalid_grant"})", {}, 0, ""});
  // The refused refresh left the expired token stored, so this new service has to refresh again.
  // With no description in the reply, the message ends at the error code; IDToken adds its own
  // prefix.
  auto id = service(instant())->IDToken(bg());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "failed to refresh Google token: token request rejected (HTTP 400): invalid_grant");
}

TEST_F(ServiceTest, UserInfo) {
  ASSERT_TRUE(service()->Connect(bg()));
  // An empty name and an absent picture are treated alike: neither key is written to the JSON.
  ASSERT_TRUE(fake_.Seed({{"user", {{"id", "1"}, {"email", "only@example.com"}, {"name", ""}}}}));
  auto me = service()->GetUserInfo(bg());
  ASSERT_TRUE(me) << me.error().Message();
  EXPECT_EQ(DumpJson(Json(*me)), R"({"email":"only@example.com"})");
  fake_.Script({"GET", "/oauth2/v2/userinfo", 1, 401, R"({"error":{"code":401}})", {}, 0, ""});
  auto refused = service()->GetUserInfo(bg());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), R"(userinfo API returned HTTP 401: {"error":{"code":401}})");
}

TEST_F(ServiceTest, WithoutACredentialStoreTheSignInFailsClosed) {
  // Ignores its arguments and fails whatever the service asks of the store.
  secrets_->SetFailure([](const std::string&, const std::string&) -> std::optional<Error> {
    return Error(platform::ErrSecretStoreUnavailable);
  });
  auto s = service();
  EXPECT_FALSE(s->Connected());
  auto r = s->Connect(bg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to persist Google token: the OS keychain is not available");
  // The exchange succeeded and only saving failed, yet the token is not kept in memory either: a
  // sign-in that cannot be stored counts as none.
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(s->HTTPClient(bg()).error().Message(), "no Google account connected: the OS keychain is not available");
  // Differs from deleting when nothing is stored, which succeeds: here the token may still exist,
  // so the error is passed on.
  EXPECT_EQ(s->Disconnect().error().Message(), "the OS keychain is not available");
}

TEST_F(ServiceTest, ATokenWithoutAnIDToken) {
  KeyringTokenStore store(secrets_);
  // No refresh token, no expiry and no id_token: the service can use this access token but has no
  // means to renew it.
  ASSERT_TRUE(store.Save(Token{fake_.GrantToken(), "Bearer", "", std::nullopt, 0, Json::object()}));
  auto s = service();
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(s->IDToken(bg()).error().Message(),
            "no Google ID token available -- reconnect your Google account (Settings -> Google Account) to enable "
            "Zedizedu AI");
  std::string secret = secrets_->Entries().begin()->second;
  // A missing expiry is stored as the year 1 timestamp. Loading must turn it back into "never
  // expires"; read as a real date it would be long past, and with no refresh token the call below
  // would fail.
  EXPECT_NE(secret.find(R"("expiry":"0001-01-01T00:00:00Z")"), std::string::npos) << secret;
  EXPECT_TRUE(s->GetUserInfo(bg()));  // a token that never expires is used as it is
}
