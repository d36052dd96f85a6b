/*
 * Tests the egress guard twice over: plain functions are called directly, and whole clients send
 * TLS requests to a fake hub on loopback. In the fixture a resolver seam returns chosen addresses
 * and a dial seam leads to the fake's port, so the address rule sees public addresses while the
 * traffic stays on this machine. One fake serves the whole suite through a static pointer, and
 * SetUp resets it before each test. A test scripts its rules before it sends, and then judges the
 * answer and often the fake's request log as well.
 */
#include "internal/synchub/netguard/guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/dashboard/public_addr.h"
#include "internal/synchub/netguard/redirect.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace zz::synchub::netguard {
namespace {

using ::testing::HasSubstr;

const Context& bg() {
  static const Context c = Context::Background();
  return c;
}

TEST(ValidateEndpointURL, HttpsWithoutCredentials) {
  // The outer blanks and the upper-case scheme must both be accepted.
  auto ok = ValidateEndpointURL("  HTTPS://h/ ");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Hostname(), "h");
  EXPECT_EQ(ok->path, "/");
  for (const char* bad : {"http://h/", "ftp://h/", "https://u:p@h/", "https://@h/"}) {
    auto r = ValidateEndpointURL(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrEndpoint)) << bad;
    EXPECT_EQ(r.error().Message(), ErrEndpoint.text) << bad;
  }
  // No host, or no valid URL at all: the identity is the same but the text has a suffix.
  for (const char* bad : {"https://", "%zz://h", ""}) {
    auto r = ValidateEndpointURL(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrEndpoint)) << bad;
    EXPECT_EQ(r.error().Message(), "connector endpoint must use https:// without embedded credentials: invalid URL");
  }
}

TEST(SameOrigin, SchemeHostAndEffectivePort) {
  auto u = [](const char* s) { return *base::ParseURL(s); };
  // The pairs differ only in letter case and in whether the default port 443 is written out,
  // neither of which changes the origin.
  const auto a = u("https://Hub.example/x"), b = u("HTTPS://hub.EXAMPLE:443/y"), c = u("https://[::1]:443/"),
             d = u("https://[::1]/");
  EXPECT_TRUE(SameOrigin(&a, &b));
  EXPECT_TRUE(SameOrigin(&c, &d));
  EXPECT_FALSE(SameOrigin(&a, nullptr));
  // Same host and port as a, so only the scheme can tell them apart.
  const auto e = u("http://hub.example:443/");
  EXPECT_FALSE(SameOrigin(&a, &e));
  EXPECT_EQ(effectivePort(u("HTTP://h/")), "80");
  // A scheme without a known default port gives an empty text.
  EXPECT_EQ(effectivePort(u("ftp://h/")), "");
  EXPECT_EQ(effectivePort(u("https://h:8443/")), "8443");
}

TEST(ReadBounded, TwoMebibytesAtMost) {
  for (std::size_t size : {std::size_t{0}, kMaxResponseBytes, kMaxResponseBytes + 1}) {
    std::size_t sent = 0;
    auto r = ReadBounded([&](char* buf, std::size_t len) -> Result<std::size_t> {
      // Sends at most 7000 bytes a call, so the reader has to join short reads; 2097152 bytes
      // arrive as 299 full chunks and one of 4152. Once everything is sent n is 0, which marks the
      // end of the body.
      std::size_t n = std::min({len, size - sent, std::size_t{7000}});
      std::fill(buf, buf + n, 'a');
      sent += n;
      return n;
    });
    if (size <= kMaxResponseBytes) {
      ASSERT_TRUE(r) << size;
      EXPECT_EQ(r->size(), size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), "connector response exceeded 2097152 bytes");
      EXPECT_TRUE(r.error().Is(platform::ErrResponseTooLarge));
    }
  }
  // The reader's own error must come through with nothing added.
  auto failing = ReadBounded([](char*, std::size_t) -> Result<std::size_t> { return Error("reset by peer"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().Message(), "reset by peer");
}

// A public address the resolver seam gives every host.
constexpr const char* kPublicIP = "151.101.1.69";

class GuardAgainstFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new fake_synchub::FakeSyncHub();
    auto ok = fake_->Start();
    ASSERT_TRUE(ok) << ok.error().Message();
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override { fake_->Reset(); }

  // The lambda keeps its own copy of the list, since the client calls it after this function has
  // returned. The texts must be valid addresses because the parse is not checked.
  static LookupIPFunc answer(std::vector<std::string> addrs) {
    return [addrs](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
      std::vector<base::IPAddr> out;
      for (const auto& a : addrs) out.push_back(*base::IPAddr::Parse(a));
      return out;
    };
  }
  static std::shared_ptr<platform::HttpClient> client(std::vector<std::string> addrs = {kPublicIP},
                                                      fake_synchub::FakeSyncHub* to = nullptr) {
    // The port is read here, so the fake must already be started. Port and CA file have to come
    // from the same fake, or the TLS check would fail.
    int port = (to ? to : fake_)->Port();
    return NewPublicHTTPSClientForTest(
        answer(std::move(addrs)),
        [port](const std::string&, int) -> Result<std::pair<std::string, int>> {
          return std::pair<std::string, int>{"127.0.0.1", port};
        },
        (to ? to : fake_)->CAFile());
  }
  static Result<platform::HttpResponse> get(platform::HttpClient& c, const std::string& url) {
    platform::HttpRequest req;
    req.url = url;
    return c.Do(bg(), req);
  }
  // The parsed rule is dereferenced unchecked, so a rule must be well formed.
  static void script(Json rule) { fake_->Script(*testing::RuleFromJson(rule)); }

  static fake_synchub::FakeSyncHub* fake_;
};
fake_synchub::FakeSyncHub* GuardAgainstFake::fake_ = nullptr;

// The number of requests that reach the fake proves more than the error does: a refused redirect
// leaves 1, so its target was never contacted, and a followed one makes 2. The accepted location
// differs from the start only in letter case and the explicit port 443.
TEST_F(GuardAgainstFake, RedirectsStayOnTheFirstOrigin) {
  struct Case {
    const char* location;
    const char* err;  // nullptr: followed
    std::size_t requests;
  } cases[] = {
      {"https://API.SYNCHUB.TEST:443/ok", nullptr, 2},
      {"http://api.synchub.test/ok", "refusing cross-origin HTTP redirect", 1},
      {"https://api.synchub.test:8443/ok", "refusing cross-origin HTTP redirect", 1},
      // A -> B -> A is refused at its first hop.
      {"https://api.monday.com/back", "refusing cross-origin HTTP redirect", 1},
  };
  for (const auto& c : cases) {
    // SetUp runs once per test and not per row, so rules and log are cleared here as well.
    fake_->Reset();
    script({{"path", "/start"}, {"redirect", c.location}});
    // Would lead back to the first origin if the hop to this host were ever followed.
    script({{"host", "api.monday.com"}, {"path", "/back"}, {"redirect", "https://api.synchub.test/ok"}});
    script({{"path", "/ok"}, {"status", 200}, {"body", "fine"}});
    auto r = get(*client(), "https://api.synchub.test/start");
    if (!c.err) {
      ASSERT_TRUE(r) << c.location << ": " << r.error().Message();
      EXPECT_EQ(r->body, "fine");
    } else {
      ASSERT_FALSE(r) << c.location;
      EXPECT_TRUE(r.error().Is(ErrCrossOriginHTTPRedirect)) << r.error().Message();
    }
    EXPECT_EQ(fake_->Requests().size(), c.requests) << c.location;
  }
  fake_->Reset();
  // The relative target stays on the origin, so only the redirect count can end the loop. The rule
  // answers 50 times, well above the 5 requests expected, so it cannot run out first.
  script({{"path", "/loop"}, {"times", 50}, {"redirect", "/loop"}});
  auto loop = get(*client(), "https://api.synchub.test/loop");
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error().Message(), HasSubstr("stopped after 5 redirects"));
  EXPECT_EQ(fake_->Requests().size(), 5u);
}

// The private address stands second in the first row and first in the second, so checking just one
// position would not pass. The third row is a literal: the resolver's empty answer plays no part,
// and the message shows the mapped address as plain IPv4.
TEST_F(GuardAgainstFake, EveryResolvedAddressMustBePublic) {
  struct Case {
    std::vector<std::string> addrs;
    std::string url;
    std::string err;
  } cases[] = {
      {{kPublicIP, "10.1.2.3"}, "https://api.synchub.test/", "refusing connection to non-public IP address: 10.1.2.3"},
      {{"192.168.0.9", kPublicIP}, "https://api.synchub.test/",
       "refusing connection to non-public IP address: 192.168.0.9"},
      {{}, "https://[::ffff:10.0.0.1]/", "refusing connection to non-public IP address: 10.0.0.1"},
      {{}, "https://api.synchub.test/", "no IP addresses resolved for api.synchub.test"},
  };
  for (const auto& c : cases) {
    auto r = get(*client(c.addrs), c.url);
    ASSERT_FALSE(r) << c.err;
    EXPECT_THAT(r.error().Message(), HasSubstr(c.err));
    // The empty answer is an ordinary error; the other rows must carry the non-public identity.
    EXPECT_EQ(r.error().Is(dashboard::ErrNonPublicAddress), c.err.find("non-public") != std::string::npos);
  }
  EXPECT_EQ(fake_->Requests().size(), 0u);
  // No connection at all, so the refusal comes before a socket reaches the fake.
  EXPECT_EQ(fake_->Connections(), 0u);
}

TEST_F(GuardAgainstFake, BodiesOfTwoMebibytesAtMost) {
  script({{"path", "/full"}, {"bodyBytes", kMaxResponseBytes}});
  // One byte above the limit, while /full sits exactly on it and must pass.
  script({{"path", "/over"}, {"bodyBytes", kMaxResponseBytes + 1}});
  auto c = client();
  auto full = get(*c, "https://api.synchub.test/full");
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->body.size(), kMaxResponseBytes);
  EXPECT_EQ(full->body.substr(0, 3), "abc");
  auto over = get(*c, "https://api.synchub.test/over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "connector response exceeded 2097152 bytes");
  EXPECT_TRUE(over.error().Is(platform::ErrResponseTooLarge));
}

// Uses a fake of its own that speaks only TLS 1.1, below the client's minimum of 1.2. The "SSL" in
// the message shows that the handshake failed and not the address check, and the empty log shows
// that no request was sent.
TEST_F(GuardAgainstFake, RefusesOldTLS) {
  fake_synchub::Options legacy;
  legacy.tls11Only = true;
  fake_synchub::FakeSyncHub old(legacy);
  ASSERT_TRUE(old.Start());
  auto r = get(*client({kPublicIP}, &old), "https://api.synchub.test/");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("SSL")) << r.error().Message();
  EXPECT_EQ(old.Requests().size(), 0u);
}

TEST_F(GuardAgainstFake, NeverUsesTheProxyVariables) {
  httplib::Server proxy;
  std::atomic<int> seen{0};
  // Counts whatever arrives and answers it with 502 itself, so a request sent through the proxy
  // would show both in the counter and in the body.
  proxy.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.status = 502;
    return httplib::Server::HandlerResponse::Handled;
  });
  // Binding before the thread starts makes the port known here and leaves only the accept loop to
  // the thread.
  int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread th([&] { proxy.listen_after_bind(); });
  while (!proxy.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // stop() must not come first
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("https_proxy", url.c_str(), 1);
  ::setenv("HTTPS_PROXY", url.c_str(), 1);
  ::setenv("ALL_PROXY", url.c_str(), 1);
  script({{"path", "/direct"}, {"status", 200}, {"body", "direct"}});
  auto r = get(*client(), "https://api.synchub.test/direct");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // The variables are already unset and the thread is joined before the first ASSERT_*. A failed
  // one returns at once, which would leave the proxy settings to later tests and destroy a
  // joinable thread, ending the process.
  proxy.stop();
  th.join();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(seen.load(), 0);
}

// The fake stalls for 30 s, so the exchange limit of 15 s has to end the request. The lower bound
// of 14 s rules out an early failure or the 10 s connect limit, and the upper one shows that the
// stall was not waited out.
TEST_F(GuardAgainstFake, StalledBodyEndsAtTheExchangeLimit) {
  script({{"path", "/stall"}, {"bodyBytes", 4096}, {"stallMs", 30000}});
  const auto start = std::chrono::steady_clock::now();
  auto r = get(*client(), "https://api.synchub.test/stall");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LE(took, std::chrono::seconds(16));
}

TEST_F(GuardAgainstFake, ScriptedAnswersAndTheLog) {
  script({{"host", "api.monday.com"},
          {"method", "POST"},
          {"path", "/v2"},
          {"status", 429},
          {"headers", {{"Retry-After", "7"}}},
          {"body", R"({"error":"slow down"})"}});
  platform::HttpRequest req;
  req.method = "POST";
  req.url = "https://api.monday.com/v2";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = R"({"query":"{ me { id } }"})";
  auto r = client()->Do(bg(), req);
  ASSERT_TRUE(r) << r.error().Message();
  // A 429 is an answer and not an error, so connectors can read its headers.
  EXPECT_EQ(r->status, 429);
  // Asked for in lower case although the fake sends "Retry-After": header names are matched
  // without regard to case.
  EXPECT_EQ(r->Header("retry-after"), "7");
  auto log = fake_->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["host"], "api.monday.com");
  EXPECT_EQ(log[0]["path"], "/v2");
  // The log holds the JSON body already parsed, so its fields can be checked directly.
  EXPECT_EQ(log[0]["body"]["query"], "{ me { id } }");
  // A request without a matching rule gets a 404 from the fake, so a forgotten rule shows up as a
  // status and not as a failed exchange.
  auto none = get(*client(), "https://api.notion.com/v1/users");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  fake_->Reset();
  EXPECT_TRUE(fake_->Requests().empty());
}

}  // namespace
}  // namespace zz::synchub::netguard
