// The address policy and the clients that hold the connector to it, against
// the sync hub fake (over https and http) with names and connections only
// inside the seams.
#include <gtest/gtest.h>

#include "internal/synchub/connectors/homeassistant/test_support.h"
#include "internal/synchub/netguard/redirect.h"

namespace zz::synchub::connectors::homeassistant {
namespace {

using testing::HAServer;

// Built during static initialisation, which works because the sentinel is constexpr and so is
// ready before any dynamic initialiser runs.
const std::string kRefused = ErrDisallowedAddress.text;

TEST(CheckHomeHubAddr, LANAndPublicAddressesOnly) {
  for (const char* ok : {"10.1.2.3", "172.16.5.4", "172.31.255.1", "192.168.1.20", "100.64.0.9", "fd7a:115c:a1e0::5",
                         "8.8.8.8", "::ffff:192.168.1.2"}) {
    EXPECT_TRUE(CheckHomeHubAddr(*base::IPAddr::Parse(ok))) << ok;
  }
  struct {
    const char* addr;
    const char* shown;
  } refused[] = {{"127.0.0.1", "127.0.0.1"}, {"169.254.1.1", "169.254.1.1"}, {"fe80::1", "fe80::1"},
                 {"fd00::1", "fd00::1"},     {"192.0.2.1", "192.0.2.1"},     {"::ffff:127.0.0.1", "127.0.0.1"},
                 {"0.1.2.3", "0.1.2.3"},     {"2002::1", "2002::1"},         {"64:ff9b::a00:1", "64:ff9b::a00:1"},
                 {"224.0.0.5", "224.0.0.5"}};
  for (const auto& r : refused) {
    auto e = CheckHomeHubAddr(*base::IPAddr::Parse(r.addr));
    // A fatal check, since the lines below read the error and a success has none.
    ASSERT_FALSE(e) << r.addr;
    EXPECT_TRUE(e.error().Is(ErrDisallowedAddress));
    EXPECT_EQ(e.error().Message(), kRefused + ": " + r.shown);
  }
  // A default-constructed address is not valid and has no text to show, so the message is the
  // sentinel alone.
  EXPECT_EQ(CheckHomeHubAddr(base::IPAddr{}).error().Message(), kRefused);
}

TEST(BaseURLPolicy, TheEdgeCases) {
  const std::string endpoint = netguard::ErrEndpoint.text;
  // Messages are compared exactly because they tell which check refused. With LAN access a refused
  // literal is named; localhost, and any literal without LAN access, gives the bare sentinel. Only
  // the guard's own check adds ": invalid URL".
  struct Case {
    const char* url;
    bool lan;
    std::string want;  // empty: accepted
  } cases[] = {
      {"http://10.0.0.5:8123", true, ""},
      {"http://172.16.0.1:8123", true, ""},
      {" HTTP://192.168.1.20:8123/ ", true, ""},
      {"http://100.64.0.1:8123", true, ""},
      {"http://[fd7a:115c:a1e0::1]:8123", true, ""},
      {"https://8.8.8.8", true, ""},
      {"http://homeassistant.local:8123", true, ""},
      {"https://hass.example.net", false, ""},
      {"http://127.0.0.1:8123", true, kRefused + ": 127.0.0.1"},
      {"http://169.254.1.1", true, kRefused + ": 169.254.1.1"},
      {"http://[fe80::1]:8123", true, kRefused + ": fe80::1"},
      {"http://[fd00::1]:8123", true, kRefused + ": fd00::1"},
      {"http://192.0.2.1", true, kRefused + ": 192.0.2.1"},
      // Plain http only to a LAN address.
      {"http://8.8.8.8:8123", true, endpoint},
      {"https://10.0.0.5", false, kRefused},
      {"https://192.168.1.20:8123", false, kRefused},
      {"https://127.0.0.1", false, kRefused},
      {"https://[fd7a:115c:a1e0::1]", false, kRefused},
      {"http://192.168.1.20:8123", false, endpoint},
      {"http://hass.example.net", false, endpoint},
      {"http://localhost:8123", true, kRefused},
      {"https://ha.LOCALHOST", true, kRefused},
      {"https://localhost", false, kRefused},
      {"https://hub.localhost", false, kRefused},
      {"ftp://192.168.1.2", true, endpoint},
      {"http://u:p@192.168.1.2", true, endpoint},
      {"http://", true, endpoint},
      {"https://", false, endpoint + ": invalid URL"},
  };
  for (const auto& c : cases) {
    auto r = validateBaseURL(c.url, c.lan);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r) << c.url << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().Message(), c.want) << c.url;
    }
  }
  // The dial hook refuses localhost whatever resolves it.
  auto local = dialPinnedHomeHub(Context::Background(), nullptr, "localhost:80", true, "localhost", 80);
  // The host matches the pin and the lookup is empty, which would mean the system resolver; the
  // refusal comes before either matters.
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().Message(), kRefused);
}

TEST(BaseURLPolicy, PinsAndNeedsLAN) {
  auto pin = [](const char* u) { return canonicalURLHostPort(*base::ParseURL(u)); };
  EXPECT_EQ(pin("https://Hub.HA.test"), "hub.ha.test:443");
  EXPECT_EQ(pin("http://hub.ha.test"), "hub.ha.test:80");
  // Reducing the mapped address removes its colons, so the brackets go too; the true IPv6 address
  // on the next line keeps them.
  EXPECT_EQ(pin("http://[::ffff:192.168.1.2]:8123"), "192.168.1.2:8123");
  EXPECT_EQ(pin("https://[FD7A:115C:A1E0::1]"), "[fd7a:115c:a1e0::1]:443");
  EXPECT_EQ(canonicalDialHostPort(" ::FFFF:10.0.0.1 ", " 80 "), "10.0.0.1:80");

  // Each true case has its own reason: plain http, a .local name, a name without a dot, the mesh
  // suffix, a private literal. "%zz" does not parse and so reads as false.
  struct {
    const char* url;
    bool want;
  } cases[] = {{"http://hass.example.net", true},    {"https://homeassistant.local:8123", true},
               {"https://homeassistant:8123", true}, {"https://hub.tail1234.ts.net", true},
               {"https://192.168.1.20", true},       {"https://hass.example.net", false},
               {"https://8.8.8.8", false},           {"%zz", false}};
  for (const auto& c : cases) EXPECT_EQ(NeedsLAN(c.url), c.want) << c.url;
}

class HAClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same token that get() sends, so a request that reaches the fake is accepted unless a
    // scripted rule says otherwise.
    server.Seed({{"tokens", {"ha-long-1"}}});
    // One name on the LAN and one on a public address, so a test picks the policy branch by its
    // choice of host. Tests may call Name again to move a host.
    server.Name("hub.ha.test", {"192.168.1.20"});
    server.Name("hass.example.net", {"151.101.1.69"});
  }
  // Uses doJSONOnce rather than doJSON, so a 403 comes back as it is, with no renewal or second
  // request to disturb the counts.
  Result<> get(const std::string& base, bool lan, const Context& ctx = Context::Background()) {
    Credentials c;
    c.BaseURL = base;
    c.AccessToken = "ha-long-1";
    c.AllowHomeHubLAN = lan;
    // The callback ignores the content, but the body must still be JSON: the "[1" case below fails
    // in here.
    const appliances::BodyDecoder decode = [&](std::string_view body) {
      return appliances::DecodeJSON(body, "config", [](jsonio::Reader&) {});
    };
    auto r = svc.doJSONOnce(ctx, "GET", "/api/config", nullptr, c, &decode);
    // Every failure in these tests passes through this check, so a new case is tested for a leaked
    // token without asking for it.
    if (!r) {
      EXPECT_TRUE(testing::tokenFree(r.error().Message()));
    }
    return r;
  }
  // Declared before svc, whose initialiser uses it. Members are destroyed in reverse order, so the
  // server also outlives the service.
  HAServer server;
  Service svc = server.MakeService();
};

TEST_F(HAClientTest, EveryConnectionGoesToAVettedAddressOverHttpOrHttps) {
  for (auto [base, lan] : std::initializer_list<std::pair<const char*, bool>>{{"http://192.168.1.20:8123/", true},
                                                                              {"https://hub.ha.test", true},
                                                                              {"http://hub.ha.test:8123", true},
                                                                              {"https://hass.example.net", false}}) {
    auto r = get(base, lan);
    EXPECT_TRUE(r) << base << ": " << r.error().Message();
  }
  EXPECT_EQ(server.Dialled(), (std::vector<std::string>{"192.168.1.20:8123", "192.168.1.20:443", "192.168.1.20:8123",
                                                        "151.101.1.69:443"}));
  for (const auto& r : server.cloud.Requests()) {
    EXPECT_EQ(r["headers"]["authorization"], "Bearer ha-long-1");
    EXPECT_EQ(r["headers"]["accept"], "application/json");
  }
}

TEST_F(HAClientTest, RefusalsBeforeAnyRequest) {
  // Plain http to a name that resolves to a public address.
  server.Name("hub.ha.test", {"8.8.8.8"});
  auto open = get("http://hub.ha.test:8123", true);
  ASSERT_FALSE(open);
  EXPECT_TRUE(open.error().Is(netguard::ErrEndpoint));
  EXPECT_EQ(open.error().Message(), "home assistant request failed: " + std::string(netguard::ErrEndpoint.text));
  // Nothing reached the server, so the bearer token was never sent over plain http.
  EXPECT_TRUE(server.cloud.Requests().empty());

  // First loopback, then a LAN address: the LAN address with LAN access,
  // refused without it.
  server.Name("hub.ha.test", {"127.0.0.1", "192.168.1.20"});
  auto lan = get("http://hub.ha.test:8123", true);
  ASSERT_TRUE(lan) << lan.error().Message();
  // The record of connections is cumulative, so a single entry also shows that the refused attempt
  // above opened none.
  EXPECT_EQ(server.Dialled(), std::vector<std::string>{"192.168.1.20:8123"});
  EXPECT_EQ(server.cloud.Requests().size(), 1u);
  // Same name and same addresses, but the public client accepts neither. Its error is not one of
  // the three that curateClientErr lets through, hence the generic text.
  auto pub = get("https://hub.ha.test", false);
  ASSERT_FALSE(pub);
  EXPECT_EQ(pub.error().Message(), "home assistant request failed: connection error");

  // No address passes: the first refusal, its address dropped.
  server.Name("hub.ha.test", {"127.0.0.1", "169.254.0.3"});
  auto none = get("http://hub.ha.test:8123", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "home assistant request failed: " + kRefused);
  // Still the one request and the one connection from the successful call above, so this attempt
  // added neither.
  EXPECT_EQ(server.cloud.Requests().size(), 1u);
  EXPECT_EQ(server.Dialled().size(), 1u);
}

TEST_F(HAClientTest, AnswersBecomeTheConnectorsErrors) {
  // Each rule is scripted just before its own request. The last body is one byte over the limit of
  // 2 MiB, 2 * 1024 * 1024 = 2097152, so it tests the exact boundary.
  struct Case {
    Json rule;
    std::string want;
  } cases[] = {
      {{{"path", "/api/config"}, {"redirect", "https://hass.example.net/api/config"}},
       "home assistant request failed: refusing cross-origin HTTP redirect"},
      {{{"path", "/api/config"}, {"status", 403}, {"body", "{}"}}, "home assistant authentication rejected (HTTP 403)"},
      {{{"path", "/api/config"}, {"status", 500}, {"body", "{}"}}, "home assistant returned HTTP 500"},
      {{{"path", "/api/config"}, {"status", 200}, {"body", "[1"}}, "invalid JSON response from Home Assistant"},
      {{{"path", "/api/config"}, {"status", 200}, {"bodyBytes", 2097153}}, "connector response exceeded 2097152 bytes"},
  };
  for (const auto& c : cases) {
    server.cloud.Script(c.rule);
    auto r = get("http://192.168.1.20:8123", true);
    ASSERT_FALSE(r) << c.rule.dump();
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The table compares only text; these two check that callers can still recognise the errors with
  // Is, which the wrapping must preserve.
  server.cloud.Script({{"path", "/api/config"}, {"status", 403}, {"body", "{}"}});
  EXPECT_TRUE(get("http://192.168.1.20:8123", true).error().Is(ErrAuthentication));
  // Scheme and port are unchanged and the target is an allowed LAN address, so the different host
  // alone makes this cross-origin.
  server.cloud.Script({{"path", "/api/config"}, {"redirect", "http://192.168.1.21:8123/api/config"}});
  EXPECT_TRUE(get("http://192.168.1.20:8123", true).error().Is(netguard::ErrCrossOriginHTTPRedirect));

  server.cloud.Script({{"path", "/api/config"}, {"delayMs", 1500}});
  // The 300 ms deadline falls well before the 1500 ms answer and the client's own 15 s limit, so
  // it is the context that ends the request.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto slow = get("http://192.168.1.20:8123", true, ctx);
  cancel();
  ASSERT_FALSE(slow);
  // A deadline has no wording of its own; it reads like any other transport failure.
  EXPECT_EQ(slow.error().Message(), "home assistant request failed: connection error");
}

}  // namespace
}  // namespace zz::synchub::connectors::homeassistant
