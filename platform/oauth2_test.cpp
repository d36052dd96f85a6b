/*
 * Runs the OAuth flow over real loopback sockets: a local HTTP server plays the token endpoint,
 * and a real HttpClient visits the callback listener. Time is a fixed instant or a variable the
 * test moves, so expiry is checked to the second without waiting. Replies are queued in the
 * endpoint before the request that takes them, and the requests it recorded are read afterwards
 * under its mutex. The callback tests share one judge, which decides by the code parameter alone.
 */
#include "platform/oauth2.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <latch>
#include <thread>

#include "base/digest.h"

using namespace zz::platform;
using namespace zz::platform::oauth2;
using namespace std::chrono_literals;
using zz::Json;
using zz::SysTime;

namespace {

auto bg() { return zz::Context::Background(); }

// A token endpoint that answers from a list and keeps what it was sent.
struct TokenEndpoint {
  httplib::Server srv;
  int port = 0;
  std::thread th;
  // Guards replies and seen against the server's threads. Tests fill replies without it, so they
  // must do that while no request is under way.
  std::mutex mu;
  std::vector<std::pair<int, std::string>> replies;  // front first; then 200 with a default token
  std::vector<httplib::Request> seen;
  // Raised before the delay and outside mu, so a test can see that a request has arrived while it
  // is still being served.
  std::atomic<int> calls{0};
  std::chrono::milliseconds delay{0};

  TokenEndpoint() {
    srv.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++calls;
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mu);
      seen.push_back(req);
      if (replies.empty()) {
        // The number is read after the delay: the first lone request gets at-1, the next at-2.
        res.set_content(R"({"access_token":"at-)" + std::to_string(calls) + R"(","expires_in":3600})",
                        "application/json");
        return;
      }
      // A copy, not a reference: body must outlive the erase of the element it came from.
      auto [status, body] = replies.front();
      replies.erase(replies.begin());
      res.status = status;
      res.set_content(body, "application/json");
    });
    // 307 keeps the method and body, so a client that followed it would post the form to /token
    // and raise calls.
    srv.Post("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/token", 307); });
    port = srv.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop, hence the thread. The port is already bound by then,
    // and the loop below keeps tests from posting before the server runs.
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TokenEndpoint() {
    // Must come before join, which would otherwise wait for ever on the listening thread.
    srv.stop();
    th.join();
  }
  std::string url(const std::string& path = "/token") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // The redirect address and scopes stay empty, which is why the exchange form expected below has
  // no redirect_uri.
  Config config() const { return Config{"client-1", "secret-1", {"https://auth.example/authorize", url()}, "", {}}; }
};

const SysTime kNow = std::chrono::sys_days(std::chrono::year(2026) / 5 / 1);

}  // namespace

TEST(OAuth2, AuthCodeURLSortsItsParameters) {
  Config c{"client id", "", {"https://auth.example/o/authorize", ""}, "http://127.0.0.1:1455/cb", {"openid", "email"}};
  EXPECT_EQ(AuthCodeURL(c, "st/1", {{"prompt", "consent"}, {"access_type", "offline"}}),
            "https://auth.example/o/authorize?access_type=offline&client_id=client+id&prompt=consent"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1455%2Fcb&response_type=code&scope=openid+email&state=st%2F1");
  // An address that already has a query is extended with "&", and its own parameter stays in
  // front, outside the sorting. An empty redirect, scope list or state drops its key altogether.
  c.endpoint.AuthURL = "https://auth.example/a?tenant=x";
  c.RedirectURL.clear();
  c.Scopes.clear();
  EXPECT_EQ(AuthCodeURL(c, "", {}), "https://auth.example/a?tenant=x&client_id=client+id&response_type=code");
}

TEST(OAuth2, PKCEVerifiersAreFreshAndChallengedWithS256) {
  auto a = NewPKCE(), b = NewPKCE();
  ASSERT_TRUE(a && b);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  // Likewise 16 bytes give 22, and 24 bytes give exactly 32.
  EXPECT_EQ(a->Verifier.size(), 43u);
  EXPECT_EQ(a->Verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(a->Verifier, b->Verifier);
  // The hash covers the verifier's 43 characters, not the random bytes they encode.
  EXPECT_EQ(a->Challenge, zz::base::Base64URLEncode(zz::base::Sha256(a->Verifier)));
  EXPECT_EQ(a->Method, "S256");
  EXPECT_EQ(RandomToken(16)->size(), 22u);
  EXPECT_EQ(RandomToken(24)->size(), 32u);
}

TEST(OAuth2, TokenCountsAsExpiredTenSecondsEarly) {
  Token t{"at", "", "", kNow + 60s, 0, Json::object()};
  // The token ends at +60 s: at +49 s there are 11 s left, at +50 s exactly 10, which is no longer
  // enough.
  EXPECT_TRUE(t.Valid(kNow + 49s));
  EXPECT_FALSE(t.Valid(kNow + 50s));
  t.Expiry.reset();
  EXPECT_TRUE(t.Valid(kNow + 1000h));
  t.AccessToken.clear();
  EXPECT_FALSE(t.Valid(kNow));
}

TEST(OAuth2, TokenEndpointRepliesAndRefusals) {
  struct Case {
    // Also selects the extra assertions in the loop, so renaming a case there silently drops its
    // checks.
    std::string name;
    int status;
    std::string body;
    // Compared as a prefix, so wording that follows it, such as a parser's message, is not pinned.
    std::string err;  // empty: success
  };
  // The last body is 1,048,576 x's plus 19 bytes of JSON around them, just past the 1 MiB read
  // limit.
  const Case cases[] = {
      {"token", 200,
       R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt","expires_in":3599,"scope":"a b","id_token":"h.p.s"})",
       ""},
      {"expiry as text", 200, R"({"access_token":"at","expires_in":"120"})", ""},
      {"no expiry", 200, R"({"access_token":"at","expires_in":0})", ""},
      {"refused", 400, R"({"error":"invalid_grant","error_description":"Bad code abc-123"})",
       "token request rejected (HTTP 400)"},
      {"refused without JSON", 503, "<html>down</html>", "token request rejected (HTTP 503)"},
      {"created is not success", 201, R"({"access_token":"at"})", "token request rejected (HTTP 201)"},
      {"not JSON", 200, "access_token=at", "token response was not JSON: "},
      {"not an object", 200, "[1]", "token response was not JSON: a JSON object is expected"},
      {"blank access token", 200, R"({"access_token":"  "})", "token response had no access token"},
      {"too long", 200, R"({"access_token":")" + std::string(1 << 20, 'x') + R"("})", "read token response: "},
  };
  TokenEndpoint ep;
  auto http = NewHttpClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ep.replies = {{c.status, c.body}};
    auto t = Exchange(bg(), *http, ep.config(), "the-code", "the-verifier", kNow);
    if (!c.err.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Message().substr(0, c.err.size()), c.err);
      EXPECT_EQ(t.error().Message().find("abc-123"), std::string::npos);  // the body stays out
      // Only a status other than 200 carries the rejection detail; the failures with status 200
      // concern the body itself.
      if (c.status != 200) {
        const auto* why = t.error().template As<TokenRejection>();
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(why->status, c.status);
        if (c.status == 400) {
          EXPECT_EQ(why->error + "|" + why->description, "invalid_grant|Bad code abc-123");
        }
      }
      continue;
    }
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(t->AccessToken, "at");
    if (c.name == "token") {
      EXPECT_EQ(t->TokenType, "Bearer");
      EXPECT_EQ(t->RefreshToken, "rt");
      EXPECT_EQ(t->Expiry, kNow + 3599s);
      EXPECT_EQ(t->ExpiresIn, 3599);
      EXPECT_EQ(t->ExtraText("id_token"), "h.p.s");
      // Fields with a member of their own are taken out of Extra; the rest keep the order of the
      // reply.
      EXPECT_EQ(zz::DumpJson(t->Extra), R"({"scope":"a b","id_token":"h.p.s"})");
    }
    if (c.name == "expiry as text") {
      EXPECT_EQ(t->Expiry, kNow + 120s);
    }
    if (c.name == "no expiry") {
      // An expires_in of 0 means no expiry, not a token that ends at kNow.
      EXPECT_FALSE(t->Expiry);
    }
  }
  // The form of the code exchange.
  std::lock_guard lock(ep.mu);
  const auto& first = ep.seen.front();
  EXPECT_EQ(first.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(first.get_header_value("Accept"), "application/json");
  EXPECT_EQ(first.body,
            "client_id=client-1&client_secret=secret-1&code=the-code&code_verifier=the-verifier"
            "&grant_type=authorization_code");
}

TEST(OAuth2, TransportFailuresAndRedirectsAreNotFollowed) {
  TokenEndpoint ep;
  auto http = NewHttpClient();
  Config moved = ep.config();
  moved.endpoint.TokenURL = ep.url("/moved");
  auto redirected = Exchange(bg(), *http, moved, "c", "v", kNow);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().Message(), "token request rejected (HTTP 307)");
  // The handler behind /token never ran, so the client secret was not posted to the redirect's
  // target.
  EXPECT_EQ(ep.calls.load(), 0);

  Config closed = ep.config();
  // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status
  // exists.
  closed.endpoint.TokenURL = "http://127.0.0.1:1/token";
  auto down = Refresh(bg(), *http, closed, "rt", kNow);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message().rfind("token request failed: ", 0), 0u) << down.error().Message();
}

TEST(OAuth2, RefreshKeepsTheRefreshTokenItWasGiven) {
  TokenEndpoint ep;
  auto http = NewHttpClient();
  Config c = ep.config();
  c.ClientSecret.clear();  // a public client sends no secret
  ep.replies = {{200, R"({"access_token":"a2"})"}, {200, R"({"access_token":"a3","refresh_token":"rt-new"})"}};
  auto kept = Refresh(bg(), *http, c, "rt-old", kNow);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->RefreshToken, "rt-old");
  EXPECT_EQ(Refresh(bg(), *http, c, "rt-old", kNow)->RefreshToken, "rt-new");
  std::lock_guard lock(ep.mu);
  // An empty secret leaves client_secret out of the form instead of sending it blank.
  EXPECT_EQ(ep.seen[0].body, "client_id=client-1&grant_type=refresh_token&refresh_token=rt-old");
}

TEST(OAuth2, ReuseSourceRefreshesOnceForManyCallers) {
  TokenEndpoint ep;
  // Long enough for the other callers to arrive while the first one's refresh is still running.
  ep.delay = 100ms;
  SysTime now = kNow;
  // Reads now by reference. The test changes now only after the caller threads are joined, so the
  // variable needs no lock.
  auto clock = [&now] { return now; };
  auto refresher = std::make_shared<RefreshTokenSource>(ep.config(), NewHttpClient(), "rt", clock);
  ReuseTokenSource source(Token{"expired", "Bearer", "rt", kNow - 1s, 0, Json::object()}, refresher, clock);

  std::vector<std::thread> callers;
  std::vector<std::string> got(8);
  std::latch start(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto t = source.Token(bg());
      // Each thread writes its own element of a vector sized beforehand, so nothing is moved or
      // shared.
      got[i] = t ? t->AccessToken : t.error().Message();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ep.calls.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, "at-1");

  // A caller whose context ends while another refreshes gives up.
  now += 2h;
  // Two hours outlast the 3600 s of at-1, so this call has to refresh. Once calls reaches 2 it is
  // inside the delayed request, and the 20 ms context below ends well before the 100 ms reply.
  std::thread slow([&] { (void)source.Token(bg()); });
  while (ep.calls.load() < 2) std::this_thread::sleep_for(1ms);
  auto [ctx, cancel] = zz::Context::WithTimeout(bg(), 20ms);
  auto gaveUp = source.Token(ctx);
  slow.join();
  ASSERT_FALSE(gaveUp);
  EXPECT_TRUE(gaveUp.error().Is(zz::ErrDeadlineExceeded));
  // The slow caller's token was stored; another refresh would have produced at-3.
  EXPECT_EQ(source.Token(bg())->AccessToken, "at-2");
}

namespace {

// Both answers leave decides at true, so a refusal settles the wait just as a code does.
CallbackAnswer judgeByCode(const QueryValues& q) {
  if (q.First("code").empty()) return {{400, "text/plain; charset=utf-8", "no code", {}}, {q, "no code"}};
  return {{200, "text/html; charset=utf-8", "<p>connected</p>", {}}, {q, ""}};
}

zz::Result<HttpResponse> visit(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return NewHttpClient()->Do(bg(), r);
}

}  // namespace

TEST(OAuth2, CallbackListenerTakesTheFirstOutcome) {
  auto l = CallbackListener::Listen({0}, "/callback", judgeByCode);
  ASSERT_TRUE(l) << l.error().Message();
  const std::string& uri = (*l)->RedirectURI();
  EXPECT_EQ(uri, "http://127.0.0.1:" + std::to_string((*l)->Port()) + "/callback");

  // These visits finish before Wait is called, so the listener has to keep the first outcome until
  // it is asked for.
  auto refused = visit(uri + "?state=x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->Header("Cache-Control"), "no-store");
  EXPECT_EQ(refused->Header("Referrer-Policy"), "no-referrer");
  auto later = visit(uri + "?code=c1");  // gets its page, decides nothing
  EXPECT_EQ(later->status, 200);
  EXPECT_EQ(later->body, "<p>connected</p>");

  auto got = (*l)->Wait(bg(), 5s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no code");
}

TEST(OAuth2, CallbackListenerWaitEndsByTimeOrContext) {
  auto l = CallbackListener::Listen({0}, "/callback", judgeByCode);
  ASSERT_TRUE(l);
  std::chrono::nanoseconds asked{0};
  // Returns success at once, which Wait takes as the whole period having passed; asked shows that
  // it requested the full 180 s.
  auto timeless = [&asked](const zz::Context&, std::chrono::nanoseconds d) -> zz::Result<> {
    asked = d;
    return {};
  };
  auto late = (*l)->Wait(bg(), 180s, timeless);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrCallbackTimedOut));
  EXPECT_EQ(asked, 180s);

  auto [ctx, cancel] = zz::Context::WithCancel(bg());
  std::thread([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  }).detach();
  auto cancelled = (*l)->Wait(ctx, 180s);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(zz::ErrCanceled));

  // A wait that timed out or was cancelled does not use up the listener: the same one still takes
  // a later redirect.
  ASSERT_EQ(visit((*l)->RedirectURI() + "?code=abc&state=s")->status, 200);
  auto ok = (*l)->Wait(bg(), 5s);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->First("code"), "abc");
  (*l)->Close();
  // After Close the visit fails as a connection, not with an HTTP status.
  EXPECT_FALSE(visit((*l)->RedirectURI()));
}

TEST(OAuth2, CallbackListenerFallsBackToTheNextPort) {
  auto first = CallbackListener::Listen({0}, "/cb", judgeByCode);
  ASSERT_TRUE(first);
  int taken = (*first)->Port();
  // first must stay alive here, since it is what keeps the port taken.
  auto second = CallbackListener::Listen({taken, 0}, "/cb", judgeByCode);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE((*second)->Port(), taken);
  EXPECT_EQ((*second)->RedirectURI(), "http://127.0.0.1:" + std::to_string((*second)->Port()) + "/cb");
  auto none = CallbackListener::Listen({taken}, "/cb", judgeByCode);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "listen tcp 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
}
