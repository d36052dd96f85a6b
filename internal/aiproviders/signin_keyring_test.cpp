// Provider sign-in against a fake token endpoint and a scripted "browser"
// that reads the consent address and calls the callback, with the tokens in
// a real credential store (these tests run under tests/support/with-keyring).
#include "internal/aiproviders/signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "base/digest.h"
#include "base/text.h"

using namespace zz;
using namespace zz::aiproviders;
using namespace std::chrono_literals;
namespace oauth2 = zz::platform::oauth2;

namespace {

auto bg() { return Context::Background(); }

// Only the middle part changes: it carries the claims as base64url JSON. The first and last parts
// are fixed text, so no key signs this token and only its claims can matter to a test.
std::string jwt(const Json& claims) {
  return "eyJhbGciOiJSUzI1NiJ9." + base::Base64URLEncode(DumpJson(claims)) + ".c2ln";
}

// A URL's query, decoded, keys in the order sent.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& url) {
  httplib::Params p;
  auto q = url.find('?');
  if (q != std::string::npos) httplib::detail::parse_query_text(url.substr(q + 1), p);
  std::vector<std::pair<std::string, std::string>> out(p.begin(), p.end());
  // parse_query_text sorts by key; the order on the wire is checked apart.
  return out;
}
// A missing key and a key with an empty value both give "", so a test that a key is absent needs
// hasParam. With repeated keys the first match wins.
std::string param(const std::string& url, const std::string& key) {
  for (const auto& [k, v] : queryOf(url)) {
    if (k == key) return v;
  }
  return "";
}
bool hasParam(const std::string& url, const std::string& key) {
  for (const auto& [k, v] : queryOf(url)) {
    if (k == key) return true;
  }
  return false;
}

// The token endpoint of both providers: scripted replies, then tokens of its
// own; every form it got.
struct FakeTokenServer {
  httplib::Server srv;
  int port = 0;
  std::thread th;
  std::mutex mu;
  // Used from the front, one for each request. Once the list is empty the handler makes its own
  // tokens, and assigning a new list drops whatever was left of the old one.
  std::vector<std::pair<int, Json>> replies;
  std::vector<httplib::Params> forms;
  std::vector<std::string> issued;  // every token and code handed out, for the log check
  std::string scope;                // of the default reply
  std::chrono::milliseconds delay{0};
  // Counts scripted replies too, so the number in a default token is that of the request: after
  // one scripted reply the next default tokens are at-2 and rt-2.
  int n = 0;

  FakeTokenServer() {
    srv.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Sleeping before taking the lock lets other requests, and calls() in the test, go ahead
      // while this one is held up.
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mu);
      httplib::Params form;
      httplib::detail::parse_query_text(req.body, form);
      forms.push_back(form);
      ++n;
      Json reply;
      if (!replies.empty()) {
        res.status = replies.front().first;
        reply = replies.front().second;
        replies.erase(replies.begin());
      } else {
        reply = Json{{"access_token", "at-" + std::to_string(n)},
                     {"refresh_token", "rt-" + std::to_string(n)},
                     {"expires_in", 3600},
                     {"scope", scope},
                     {"id_token", jwt({{"email", "user@example.com"}})}};
      }
      // Takes these two from scripted and default replies alike; an error reply has neither.
      // Authorization codes are not collected here, as TearDown looks for them by their common
      // prefix.
      for (const char* k : {"access_token", "refresh_token"}) {
        if (reply.contains(k)) issued.push_back(reply[k]);
      }
      res.set_content(DumpJson(reply), "application/json");
    });
    // Binding happens before the thread starts, so the port is known when url() is first called.
    // The wait for is_running() then keeps the constructor from returning before the server loop
    // runs, which both the first request and stop() rely on.
    port = srv.bind_to_any_port("127.0.0.1");
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeTokenServer() {
    // stop() makes the listening call return, which lets join() finish. Both must happen before
    // the members go, since the thread uses srv and the handler uses the rest.
    srv.stop();
    th.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/token"; }
  httplib::Params lastForm() {
    std::lock_guard lock(mu);
    return forms.empty() ? httplib::Params{} : forms.back();
  }
  int calls() {
    std::lock_guard lock(mu);
    return n;
  }
};

// As with param, "" stands for both a missing and an empty field, so a comparison with "" accepts
// either.
std::string formValue(const httplib::Params& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? "" : it->second;
}

// Blocks until the callback listener has answered or five seconds have passed, so a listener that
// never replies fails the test instead of hanging it.
zz::Result<platform::HttpResponse> visit(const std::string& url) {
  platform::HttpRequest r;
  r.url = url;
  r.timeout = 5s;
  return platform::NewHttpClient()->Do(bg(), r);
}

// The "browser": keeps the address it was given and answers the consent the
// way the test says; by default with a code and the state it was sent.
struct Browser {
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<int> pages;                                                     // statuses of the callback pages it saw
  std::function<std::vector<std::string>(const std::string& url)> callbacks;  // query strings to call back with
  int codes = 0;

  // The callbacks are made inside the opener call, one after another, so the listener must already
  // accept requests when the browser is opened. The returned function keeps a pointer to this
  // Browser, which has to outlive it.
  OpenBrowser opener() {
    return [this](const Context&, const std::string& url) {
      {
        // The lock covers just this insertion. Holding it across the visits below would block
        // last() for as long as the callbacks take, and the later lock of the same mutex would
        // deadlock.
        std::lock_guard lock(mu);
        opened.push_back(url);
      }
      std::vector<std::string> queries =
          callbacks
              ? callbacks(url)
              : std::vector<std::string>{"code=code-" + std::to_string(++codes) + "&state=" + param(url, "state")};
      for (const auto& q : queries) {
        auto r = visit(param(url, "redirect_uri") + "?" + q);
        std::lock_guard lock(mu);
        // A visit that gets no HTTP answer is recorded as -1, so it still takes its place in the
        // list and cannot pass for a refusal page.
        pages.push_back(r ? r->status : -1);
      }
    };
  }
  std::string last() {
    std::lock_guard lock(mu);
    return opened.empty() ? "" : opened.back();
  }
};

// The port field stays zero, which asks the kernel for any free port; getsockname then writes the
// chosen one back into the address. It comes in network byte order, hence the ntohs.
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

// A fixed clock, 09:00 UTC, makes expiry times exact: a token that lives 3600 seconds must be
// stored with an expiry of 10:00:00.
const SysTime kNow = std::chrono::sys_days(std::chrono::year(2026) / 5 / 1) + 9h;
constexpr const char* kCloud = "https://www.googleapis.com/auth/cloud-platform";
constexpr const char* kBuiltIn = "app_builtin_client";

// Every test gets a fresh server, browser and manager, but the keyring outlives them, so SetUp has
// to empty it. The manager is declared after the server and the browser and is therefore destroyed
// before them.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // Stderr capture has already begun here, so log lines written during set-up are checked as
    // well. TearDown must end it, because googletest allows one stderr capture at a time.
    secrets_ = platform::NewSecretServiceStore();
    // One keyring may serve several tests in a row.
    for (const auto& p : Catalogue(true)) {
      (void)secrets_->Delete(kKeyringService, p.ID);
      (void)secrets_->Delete(kKeyringService, p.ID + ":host");
    }
    // The manager's store and the stored() helper share one secret store, which lets a test read
    // the raw entry that the manager wrote.
    m_.Store = std::make_shared<KeyringStore>(secrets_);
    m_.Google = {"g-client", "g-secret"};
    // The consent address is never contacted: Browser only picks its query apart. The token
    // address does lead to the fake server.
    m_.googleEndpoint = {"https://accounts.example/o/oauth2/auth", tokens_.url()};
    m_.chatGPTAuthURL = "https://auth.example/api/accounts/authorize";
    m_.chatGPTTokenURL = tokens_.url();
    // A port picked for this test replaces the manager's own choice, so most tests do not depend
    // on a particular port being free on the machine.
    m_.chatGPTPort = freePort();
    m_.chatGPTDefaultClientID = kBuiltIn;
    m_.Now = [this] { return now_; };
    // Long enough for a local round trip, yet short enough that a lost callback shows up as a
    // failed test. Tests of the time-out itself lower it.
    m_.Timeout = 5s;
  }
  void TearDown() override {
    // No token or code ever reaches a log line.
    std::string log = ::testing::internal::GetCapturedStderr();
    std::lock_guard lock(tokens_.mu);
    for (const auto& t : tokens_.issued) EXPECT_EQ(log.find(t), std::string::npos) << t;
    // Every code of the default browser starts with this prefix, so one search covers them all.
    // Codes from a test's own callbacks, such as "c", are not covered.
    EXPECT_EQ(log.find("code-"), std::string::npos);
  }

  // The lookup result is dereferenced unchecked, so the id must be one that Lookup finds with its
  // first argument true.
  Provider row(const std::string& id) { return *Lookup(true, id); }
  Result<Account> signIn(const std::string& id) { return m_.SignIn(bg(), browser_.opener(), row(id)); }
  // A failed read and an absent entry both give "", which tests use to show that nothing was
  // stored.
  std::string stored(const std::string& account) {
    auto r = secrets_->Read(kKeyringService, account);
    return r ? *r : "";
  }

  FakeTokenServer tokens_;
  Browser browser_;
  std::shared_ptr<platform::SecretStore> secrets_;
  Manager m_;
  SysTime now_ = kNow;
};

}  // namespace

TEST_F(SignInTest, GoogleSignInSendsPkceAndStoresTheToken) {
  tokens_.scope = std::string("openid email ") + kCloud;
  auto a = signIn("gemini");
  ASSERT_TRUE(a) << a.error().Message();
  // The reply has no account field of its own; the name comes from the e-mail claim in the
  // id_token.
  EXPECT_EQ(DumpJson(Json(*a)), R"({"provider":"gemini","signedIn":true,"account":"user@example.com"})");

  std::string url = browser_.last();
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // same idiom recurs throughout the file.
  EXPECT_EQ(url.rfind("https://accounts.example/o/oauth2/auth?", 0), 0u) << url;
  EXPECT_EQ(param(url, "response_type"), "code");
  EXPECT_EQ(param(url, "client_id"), "g-client");
  EXPECT_EQ(param(url, "scope"), std::string("openid email ") + kCloud);
  EXPECT_EQ(param(url, "state").size(), 22u);
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");
  EXPECT_EQ(param(url, "access_type"), "offline");
  EXPECT_EQ(param(url, "prompt"), "consent");
  std::string redirect = param(url, "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(base::HasSuffix(redirect, "/callback")) << redirect;

  auto form = tokens_.lastForm();
  EXPECT_EQ(formValue(form, "grant_type"), "authorization_code");
  EXPECT_EQ(formValue(form, "code"), "code-1");
  // The provider compares this with the address in the consent request, and the listener's port is
  // part of it, so the two must be identical.
  EXPECT_EQ(formValue(form, "redirect_uri"), redirect);
  EXPECT_EQ(formValue(form, "client_secret"), "g-secret");
  std::string verifier = formValue(form, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  // Hashing the verifier from the token request must give the challenge sent earlier with the
  // consent request; this ties both halves of PKCE to one sign-in.
  EXPECT_EQ(param(url, "code_challenge"), oauth2::S256Challenge(verifier));

  auto saved = ParseJson(stored("gemini"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["accessToken"], "at-1");
  EXPECT_EQ((*saved)["refreshToken"], "rt-1");
  EXPECT_EQ((*saved)["expiry"], "2026-05-01T10:00:00Z");
  // The Google client comes from the manager's settings, so none is saved with the token, unlike a
  // ChatGPT token.
  EXPECT_FALSE(saved->contains("clientId"));
  EXPECT_EQ(m_.Status("gemini").AccountName, "user@example.com");
  EXPECT_FALSE(m_.Status("rudezovizavuva").SignedIn);  // a separate token
}

TEST_F(SignInTest, ChatGPTSignInAddressAndItsHostID) {
  tokens_.scope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
  ASSERT_TRUE(signIn("chatgpt"));
  std::string first = browser_.last();
  // The form's keys in ascending order, as sent.
  std::vector<std::string> keys;
  std::string q = first.substr(first.find('?') + 1);
  // Walks the raw query, because queryOf would sort the keys and hide a wrong order. For "a=1&b=2"
  // (7 characters) i goes 0, 4, 8 and the loop stops. The <= makes a trailing "&" yield an extra
  // empty key, which fails the comparison.
  for (std::size_t i = 0; i <= q.size();) {
    auto amp = q.find('&', i);
    if (amp == std::string::npos) amp = q.size();
    keys.push_back(q.substr(i, q.find('=', i) - i));
    i = amp + 1;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_name_hint", "client_id", "code_challenge", "code_challenge_method",
                                            "ext_agent_host_id", "nonce", "redirect_uri", "resource", "response_type",
                                            "scope", "state"}));
  EXPECT_EQ(param(first, "agent_name_hint"), "Zarovarazuvu");
  EXPECT_EQ(param(first, "client_id"), kBuiltIn);
  EXPECT_EQ(param(first, "resource"), "https://api.openai.com/v1");
  EXPECT_EQ(param(first, "scope"), tokens_.scope);
  EXPECT_EQ(param(first, "state").size(), 32u);
  EXPECT_EQ(param(first, "nonce").size(), 32u);
  EXPECT_EQ(param(first, "redirect_uri"), "http://127.0.0.1:" + std::to_string(m_.chatGPTPort) + "/auth/callback");
  std::string host = param(first, "ext_agent_host_id");
  // The prefix "urn:uuid:" has 9 characters and a UUID in text form has 36.
  EXPECT_EQ(host.size(), 45u);
  EXPECT_EQ(host.rfind("urn:uuid:", 0), 0u);
  // Skips the 9-character prefix; within the UUID, 8 + 1 + 4 + 1 = 14 is the version digit. Five
  // places on, at 19, is the variant digit, which is 8, 9, a or b.
  EXPECT_EQ(host[9 + 14], '4');  // version 4
  EXPECT_NE(std::string("89ab").find(host[9 + 19]), std::string::npos);
  EXPECT_EQ(stored("chatgpt:host"), host);

  auto form = tokens_.lastForm();
  EXPECT_EQ(formValue(form, "client_id"), kBuiltIn);
  EXPECT_EQ(formValue(form, "resource"), "https://api.openai.com/v1");
  EXPECT_EQ(formValue(form, "client_secret"), "");
  // Renewal later reads the client from the stored token, so the one that obtained the token has
  // to be saved with it.
  EXPECT_EQ(ParseJson(stored("chatgpt"))->at("clientId"), kBuiltIn);

  // A later sign-in with a token of another client: that client, the same
  // host id, and no agent name.
  Token other = *m_.Store->Load("chatgpt");
  other.ClientID = "app_other_client";
  ASSERT_TRUE(m_.Store->Save("chatgpt", other));
  ASSERT_TRUE(signIn("chatgpt"));
  std::string second = browser_.last();
  EXPECT_EQ(param(second, "ext_agent_host_id"), host);
  EXPECT_EQ(param(second, "client_id"), "app_other_client");
  // Needs hasParam: param would also return "" for a name that was sent but left empty.
  EXPECT_FALSE(hasParam(second, "agent_name_hint"));
  EXPECT_NE(param(second, "state"), param(first, "state"));
}

TEST_F(SignInTest, ACallbackClientIDNeverChoosesTheClient) {
  tokens_.scope = "chatgpt.tokens.use.direct";
  // The state is genuine here, so the callback is accepted and only its extra client_id is in
  // question. If that were saved with the token, later sign-ins and renewals would use it.
  browser_.callbacks = [](const std::string& url) {
    return std::vector<std::string>{"code=c&client_id=app_attacker&state=" + param(url, "state")};
  };
  ASSERT_TRUE(signIn("chatgpt"));
  EXPECT_EQ(formValue(tokens_.lastForm(), "client_id"), kBuiltIn);
  EXPECT_EQ(m_.Store->Load("chatgpt")->ClientID, kBuiltIn);
}

TEST_F(SignInTest, CallbackRefusalsEndTheSignIn) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> callbacks;
    std::vector<int> pages;
    std::string err;
  };
  // The state exists only once the consent address has been built, so this returns a function that
  // adds it then. It copies rest, because the parameter is gone by the time the browser calls.
  auto withState = [](const std::string& rest) {
    return [rest](const std::string& url) { return std::vector<std::string>{rest + "&state=" + param(url, "state")}; };
  };
  // Both callbacks carry the right state, so they end the sign-in at once. In the second, "%20"
  // decodes to a single space, which must count as no code.
  const Case cases[] = {
      {"denied", withState("error=access_denied"), {400}, "sign-in was cancelled or denied"},
      {"no code", withState("code=%20"), {400}, "sign-in returned no authorization code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The browser keeps adding to this list, so it is emptied to compare one case at a time.
    browser_.pages.clear();
    browser_.callbacks = c.callbacks;
    auto r = signIn("gemini");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_EQ(browser_.pages, c.pages);
  }
  // Counted over both cases: a refused callback must never lead to a token request.
  EXPECT_EQ(tokens_.calls(), 0);
  EXPECT_FALSE(m_.Status("gemini").SignedIn);
}

// Any local program or page can reach the callback port: a request with
// another state (or none) gets its refusal page and is otherwise ignored,
// so it can neither end the sign-in nor stand in for the genuine redirect.
TEST_F(SignInTest, AForgedCallbackNeitherEndsNorTakesOverTheSignIn) {
  browser_.callbacks = [](const std::string& url) {
    return std::vector<std::string>{"code=evil&state=wrong", "code=evil", "error=access_denied&state=wrong",
                                    "code=c&state=" + param(url, "state")};
  };
  auto a = signIn("gemini");
  ASSERT_TRUE(a) << a.error().Message();
  // The pages are in the order of the callbacks: three refusals, then success for the one with the
  // genuine state. The single token request below shows that no forged code was exchanged.
  EXPECT_EQ(browser_.pages, (std::vector<int>{400, 400, 400, 200}));
  EXPECT_EQ(tokens_.calls(), 1);
  EXPECT_EQ(formValue(tokens_.lastForm(), "code"), "c");

  // Forged requests alone leave the sign-in waiting until its time-out.
  browser_.pages.clear();
  browser_.callbacks = [](const std::string&) { return std::vector<std::string>{"code=evil&state=wrong"}; };
  m_.Timeout = 50ms;
  EXPECT_EQ(signIn("gemini").error().Message(), "timed out waiting for sign-in (50ms)");
  EXPECT_EQ(browser_.pages, std::vector<int>{400});
}

TEST_F(SignInTest, ChatGPTMovesOffATakenPort) {
  // Zero gives up the port chosen in SetUp and leaves the choice to the manager, which is expected
  // to avoid 1455 while it is held.
  m_.chatGPTPort = 0;
  // Port 1455 held here (or by anyone else on this machine: taken either way).
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1455);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  tokens_.scope = "chatgpt.tokens.use.direct";
  auto r = signIn("chatgpt");
  ::close(fd);
  // Checked only after the socket is closed, because a failed ASSERT leaves the test at once and
  // would keep the port held.
  ASSERT_TRUE(r) << r.error().Message();
  std::string redirect = param(browser_.last(), "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(base::HasSuffix(redirect, "/auth/callback"));
  // The trailing slash matters: without it a port such as 14550 would match too.
  EXPECT_EQ(redirect.find(":1455/"), std::string::npos) << redirect;
}

TEST_F(SignInTest, GrantedScopesDecide) {
  struct Case {
    std::string provider, scope;  // "-" sends no scope at all
    std::string err;
  };
  const std::string noCloud =
      "the Google sign-in did not grant Cloud access; sign in again and allow every permission on the consent screen";
  const std::string noPlan =
      "this ChatGPT account did not allow Zedizedu to use its plan; sign in again and approve plan usage, or use an "
      "OpenAI API key";
  // A reply with no scope is accepted for Google but refused for ChatGPT. The "email … openid"
  // case puts the wanted scope in the middle, and the ".read-only" case extends it, so scopes must
  // be compared as whole words, not by prefix or substring.
  const Case cases[] = {
      {"gemini", "-", ""},
      {"gemini", std::string("email ") + kCloud + " openid", ""},
      {"gemini", "openid email", noCloud},
      {"rudezovizavuva", std::string(kCloud) + ".read-only", noCloud},
      {"chatgpt", "openid chatgpt.tokens.use.direct", ""},
      {"chatgpt", "openid email", noPlan},
      {"chatgpt", "-", noPlan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.scope);
    // Removes the token of an earlier successful case; otherwise the check that a refused sign-in
    // stores nothing would find that one.
    ASSERT_TRUE(m_.SignOut(c.provider));
    Json reply{{"access_token", "at-scoped"}, {"expires_in", 60}};
    if (c.scope != "-") reply["scope"] = c.scope;
    tokens_.replies = {{200, reply}};
    auto r = signIn(c.provider);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_TRUE(m_.Status(c.provider).SignedIn);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.err);
      EXPECT_EQ(stored(c.provider), "");  // nothing stored
    }
  }
}

TEST_F(SignInTest, TokenEndpointFailuresAndMissingClients) {
  // The description repeats the code the browser just sent. The expected message gives only the
  // HTTP status, and TearDown fails if the description reaches the log.
  tokens_.replies = {{400, Json{{"error", "invalid_grant"}, {"error_description", "code-1 is spent"}}}};
  auto refused = signIn("gemini");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "sign-in with Google failed: token request rejected (HTTP 400)");
  tokens_.replies = {{200, Json{{"token_type", "Bearer"}}}};
  auto empty = signIn("chatgpt");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "ChatGPT sign-in failed: token response had no access token");

  // An id without its secret counts as having no Google client at all.
  m_.Google = {"g-client", ""};
  EXPECT_EQ(signIn("gemini").error().Message(),
            "this build has no Google sign-in client; use a Gemini API key instead");
  // No ChatGPT sign-in has succeeded in this test, so there is no stored client id to use in place
  // of the cleared default.
  m_.chatGPTDefaultClientID.clear();
  EXPECT_EQ(signIn("chatgpt").error().Message(),
            "this build has no ChatGPT sign-in client; use an OpenAI API key instead");
  // Google still lacks its secret at this point, so this also fixes the order of the checks: a
  // missing browser is reported before a missing client.
  EXPECT_EQ(m_.SignIn(bg(), nullptr, row("gemini")).error().Message(), "no browser available for sign-in");
  EXPECT_EQ(
      m_.SignIn(bg(), browser_.opener(), row("claude")).error().Message().rfind("Claude sign-in is not available: ", 0),
      0u);
  EXPECT_EQ(m_.SignIn(bg(), browser_.opener(), row("ollama")).error().Message(),
            "Ollama does not use an in-app sign-in");
  // The same provider id that signs in elsewhere is refused when its row is looked up with false.
  EXPECT_EQ(m_.SignIn(bg(), browser_.opener(), *Lookup(false, "chatgpt"))
                .error()
                .Message()
                .rfind("ChatGPT sign-in is not available: ", 0),
            0u);
}

TEST_F(SignInTest, ABrowserThatNeverReturns) {
  browser_.callbacks = [](const std::string&) { return std::vector<std::string>{}; };
  m_.Timeout = 50ms;
  EXPECT_EQ(signIn("gemini").error().Message(), "timed out waiting for sign-in (50ms)");
  // The default wait, with time let pass at once.
  m_.Timeout = 0s;
  std::chrono::nanoseconds waited{0};
  // Replaces the real wait: it records the requested duration and reports at once that the time
  // has passed. It refers to a local variable, so it must not be used after this test.
  m_.sleep = [&waited](const Context&, std::chrono::nanoseconds d) -> Result<> {
    waited = d;
    return {};
  };
  EXPECT_EQ(signIn("chatgpt").error().Message(), "timed out waiting for sign-in (3m0s)");
  EXPECT_EQ(waited, 180s);
  // Cancelled by the caller.
  m_.sleep = nullptr;
  // Timeout is still zero, so the manager would wait three minutes; the 30 ms context ends first,
  // and its own error must come back instead of the time-out message.
  auto [ctx, cancel] = Context::WithTimeout(bg(), 30ms);
  EXPECT_TRUE(m_.SignIn(ctx, browser_.opener(), row("gemini")).error().Is(ErrDeadlineExceeded));
}

TEST_F(SignInTest, SignOutAndStatus) {
  EXPECT_TRUE(m_.SignOut("chatgpt"));  // never signed in
  EXPECT_EQ(DumpJson(Json(m_.Status("chatgpt"))), R"({"provider":"chatgpt","signedIn":false,"account":""})");
  // The fields are, in order, access token, refresh token, expiry, scope, client id and account.
  // Without an expiry the token does not count as expired.
  ASSERT_TRUE(m_.Store->Save("chatgpt", Token{"at", "", std::nullopt, "", "c", "me@example.com"}));
  ASSERT_TRUE(m_.Store->HostID("chatgpt", [] { return Result<std::string>("urn:uuid:x"); }));
  EXPECT_TRUE(m_.Status("chatgpt").SignedIn);
  ASSERT_TRUE(m_.SignOut("chatgpt"));
  EXPECT_FALSE(m_.Status("chatgpt").SignedIn);
  EXPECT_EQ(stored("chatgpt:host"), "urn:uuid:x");  // the host id stays
  // An entry that does not decode reads as not signed in, and AccessToken says why.
  ASSERT_TRUE(secrets_->Write(kKeyringService, "gemini", "{not json"));
  EXPECT_FALSE(m_.Status("gemini").SignedIn);
  EXPECT_EQ(m_.AccessToken(bg(), "gemini").error().Message().rfind("read gemini sign-in: ", 0), 0u);
}

TEST_F(SignInTest, AccessTokenRenewsShortlyBeforeExpiry) {
  struct Case {
    std::string name, id;
    // Counted from the fixed clock, so a negative value means the token has already expired.
    std::optional<std::chrono::seconds> left;  // none: no expiry
    std::string refreshToken;
    std::vector<std::pair<int, Json>> replies;
    std::string want;  // the access token, or the error
    bool renewed;
  };
  // The pair at 61 and 59 seconds brackets the renewal margin. For the refused renewal, renewed is
  // false although a request is made, which is why it still has a scripted reply.
  const Case cases[] = {
      {"no expiry", "gemini", std::nullopt, "rt", {}, "stored", false},
      {"61 s left", "gemini", 61s, "rt", {}, "stored", false},
      {"59 s left", "gemini", 59s, "rt", {{200, Json{{"access_token", "fresh"}, {"expires_in", 3600}}}}, "fresh", true},
      {"expired, no refresh token",
       "chatgpt",
       -5s,
       "",
       {},
       "chatgpt sign-in expired: sign in again in Settings > AI",
       false},
      {"renewal refused",
       "rudezovizavuva",
       -5s,
       "rt",
       {{401, Json{{"error", "invalid_grant"}}}},
       "rudezovizavuva sign-in could not be renewed (token request rejected (HTTP 401)): sign in again in Settings > "
       "AI",
       false},
      {"renewal",
       "chatgpt",
       0s,
       "rt",
       {{200, Json{{"access_token", "fresh"}, {"expires_in", 60}, {"id_token", jwt({{"sub", "x"}})}}}},
       "fresh",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Token t{"stored", c.refreshToken, std::nullopt, "scope-1", c.id == "chatgpt" ? "app_c" : "", "me@example.com"};
    if (c.left) t.Expiry = kNow + *c.left;
    ASSERT_TRUE(m_.Store->Save(c.id, t));
    tokens_.replies = c.replies;
    // The server counts across all cases, so each one is judged by the difference.
    int before = tokens_.calls();
    auto got = m_.AccessToken(bg(), c.id);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
    // One request is expected if the token is renewed or a reply was scripted. That covers the
    // refused renewal, which asks once and gets nothing usable.
    EXPECT_EQ(tokens_.calls() - before, c.renewed || !c.replies.empty() ? 1 : 0);
    Token after = *m_.Store->Load(c.id);
    if (!c.renewed) {
      // A failed renewal must not touch the stored token; comparing the whole JSON catches a
      // change in any field it holds.
      EXPECT_EQ(DumpJson(Json(after)), DumpJson(Json(t)));  // left as it was
      continue;
    }
    // A reply without a refresh token or an e-mail keeps the stored ones.
    EXPECT_EQ(after.AccessToken, "fresh");
    EXPECT_EQ(after.RefreshToken, "rt");
    EXPECT_EQ(after.Account, "me@example.com");
    EXPECT_EQ(after.ClientID, t.ClientID);
    auto form = tokens_.lastForm();
    EXPECT_EQ(formValue(form, "grant_type"), "refresh_token");
    EXPECT_EQ(formValue(form, "refresh_token"), "rt");
    if (c.id == "chatgpt") {
      // The client is the one saved with the token, not the manager's default, because the refresh
      // token was issued to it.
      EXPECT_EQ(formValue(form, "client_id"), "app_c");
      EXPECT_EQ(formValue(form, "resource"), "https://api.openai.com/v1");
    } else {
      EXPECT_EQ(formValue(form, "client_secret"), "g-secret");
      EXPECT_EQ(after.Scope, "scope-1");
    }
  }
  EXPECT_EQ(m_.AccessToken(bg(), "kimi").error().Message(), "not signed in: sign in again in Settings > AI");
  EXPECT_TRUE(m_.AccessToken(bg(), "kimi").error().Is(ErrNotSignedIn));
  // Has a refresh token and is expired, so renewal is tried; it fails because this provider has no
  // renewal of its own.
  ASSERT_TRUE(m_.Store->Save("kimi", Token{"x", "rt", kNow - 1s, "", "", ""}));
  EXPECT_EQ(m_.AccessToken(bg(), "kimi").error().Message(),
            "kimi sign-in could not be renewed (kimi has no renewable sign-in): sign in again in Settings > AI");
}

TEST_F(SignInTest, ConcurrentCallersWaitForOneRenewal) {
  // Ten seconds left is inside the renewal margin, so every caller that reads this token finds it
  // due for renewal.
  ASSERT_TRUE(m_.Store->Save("gemini", Token{"old", "rt", kNow + 10s, "", "", ""}));
  // Keeps the first renewal open long enough for the other callers to arrive while it is running.
  tokens_.delay = 100ms;
  std::vector<std::thread> callers;
  // Sized in advance so that each thread writes only its own element; no lock is needed, and the
  // results are read after all threads have been joined.
  std::vector<std::string> got(8);
  // Holds every thread until all eight are ready, so that their calls overlap.
  std::latch start(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto t = m_.AccessToken(bg(), "gemini");
      got[i] = t ? *t : t.error().Message();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(tokens_.calls(), 1);
  for (const auto& g : got) EXPECT_EQ(g, "at-1");
}
