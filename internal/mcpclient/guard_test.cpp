/*
 * Exercises the egress guard from the bare URL check up to whole tool listings over TLS. The
 * client tests join a scripted lookup, which decides the addresses the guard sees, with a dial
 * function that sends vetted addresses to a fake server on loopback. Public addresses can thus be
 * used without leaving the machine, and the requests the fake has seen show whether a refusal came
 * before any traffic. Refusals are compared by text and by sentinel, since callers depend on both.
 */
#include "internal/mcpclient/guard.h"

#include <gtest/gtest.h>

#include "internal/mcpclient/client.h"
#include "internal/mcpclient/config.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/test_support.h"

using namespace zz::mcpclient;
using namespace zz::mcpclient::testing;
using zz::base::IPAddr;

namespace {

// Without the two flags this is a cloud configuration. The id matters to the client tests, whose
// messages start with "mcp [guarded]".
ServerConfig config(const std::string& endpoint, bool homeHub = false, bool insecure = false) {
  ServerConfig c;
  c.ID = "guarded";
  c.Name = "Guarded";
  c.Endpoint = endpoint;
  c.HomeHubLAN = homeHub;
  c.AllowInsecureHTTP = insecure;
  return c;
}

// A lookup that answers every name with these addresses and records names.
LookupIPFunc answer(std::vector<std::string> addrs, std::vector<std::string>* asked = nullptr) {
  // The addresses are copied because the lookup outlives this call; the list behind asked is not,
  // so it must outlive the client.
  return [addrs, asked](const zz::Context&, const std::string& host) -> zz::Result<std::vector<IPAddr>> {
    if (asked) asked->push_back(host);
    std::vector<IPAddr> out;
    for (const auto& a : addrs) out.push_back(*IPAddr::Parse(a));
    return out;
  };
}

// Every vetted address leads to the loopback fake.
DialFunc toFake(const FakeServer& s) {
  int port = s.Port();
  return [port](const std::string& ip, int) -> zz::Result<std::pair<std::string, int>> {
    // A colon marks an IPv6 address, which is sent to the loopback of its own family. The
    // requested port is ignored in favour of the fake's, so an endpoint on 443 works without
    // binding that port.
    return std::pair<std::string, int>{ip.find(':') != std::string::npos ? "::1" : "127.0.0.1", port};
  };
}

// Trusts the test authority in place of the system's, so that the fake's certificate can be
// verified; the zero time-out selects the default of 30 s. The EXPECTs do not stop a failure, so
// pass a configuration that validates.
std::shared_ptr<Client> guarded(const ServerConfig& cfg, LookupIPFunc lookup, DialFunc dial) {
  auto http = NewHTTPClientWithOptions(std::move(lookup), std::move(dial), TLSConfig{TestCA::Get().caFile},
                                       std::chrono::milliseconds(0), cfg);
  EXPECT_TRUE(http) << http.error().Message();
  auto c = NewClientWithHTTP(nullptr, *http, cfg);
  EXPECT_TRUE(c) << c.error().Message();
  return *c;
}

void answerTools(FakeServer& s) {
  s.Handle([](const httplib::Request& req, httplib::Response& res) {
    // A JSON-RPC answer has to carry the id of its request, hence the id is taken from the request
    // and not fixed.
    res.set_content(R"({"jsonrpc":"2.0","id":)" + idOf(req) + R"(,"result":{"tools":[{"name":"t"}]}})",
                    "application/json");
  });
}

}  // namespace

TEST(ValidateServerEndpoint, ChecksSchemePortAndHost) {
  struct Case {
    const char* endpoint;
    bool homeHub, insecure;
    const char* err;  // after "disallowed MCP endpoint: "; nullptr passes
  };
  const Case cases[] = {
      {"https://mcp.example.com/mcp", false, false, nullptr},
      {"https://MCP.Example.com:443/mcp", false, false, nullptr},
      {"https://mcp.example.com:8443/mcp", false, false, "cloud MCP requires port 443"},
      {"http://mcp.example.com/mcp", false, false, "cloud MCP requires https://"},
      {"https://user:pw@mcp.example.com/", false, false, "malformed URL or embedded credentials"},
      {"https://@mcp.example.com/", true, false, "malformed URL or embedded credentials"},
      {"https://mcp.example.com/mcp#part", false, false, "malformed URL or embedded credentials"},
      {"https://mcp.example.com/mcp#", false, false, nullptr},
      {"https:///mcp", false, false, "malformed URL or embedded credentials"},
      {"https://mcp example.com/", false, false, "malformed URL or embedded credentials"},
      {"https://localhost/mcp", false, false, "loopback hostnames are forbidden"},
      {"https://localhost:8443/mcp", true, false, "loopback hostnames are forbidden"},
      {"https://x.LOCALHOST/", true, false, "loopback hostnames are forbidden"},
      {"https://printer.local/", false, false, ".local hostnames require HomeHubLAN=true"},
      {"https://printer.local:8443/", true, false, nullptr},
      {"https://10.0.0.1/", false, false, "refusing connection to non-public IP address: 10.0.0.1"},
      {"https://[::ffff:10.0.0.1]/", false, false, "refusing connection to non-public IP address: 10.0.0.1"},
      {"https://[::ffff:10.0.0.1]/", true, false, nullptr},
      {"https://93.184.216.34/", false, false, nullptr},
      {"http://192.168.1.20:8123/api", true, false, "http:// on Home Hub LAN requires allowInsecureHttp=true"},
      {"http://192.168.1.20:8123/api", true, true, nullptr},
      {"https://hub.example.com:0/", true, false, "invalid port \"0\""},
      {"https://hub.example.com:70000/", true, false, "invalid port \"70000\""},
      {"ftp://hub.example.com/", true, true, "unsupported URL scheme \"ftp\""},
      {"https://127.0.0.1/", true, false, "blocked address 127.0.0.1"},
      {"https://[::1]:8443/", true, false, "blocked address ::1"},
      {"https://169.254.169.254/", true, false, "blocked address 169.254.169.254"},
      {"https://100.64.1.2/", true, false, nullptr},
      {"https://[fd12::1]:8443/", true, false, nullptr},
      {"https://[fe80::1%25eth0]/", false, false, "refusing connection to non-public IP address: fe80::1"},
      {"https://192.0.2.10/", true, false, "192.0.2.10"},
      {"https://8.8.8.8:8443/", true, false, nullptr},  // a hub may be public
  };
  for (const auto& c : cases) {
    auto r = ValidateServerEndpoint(config(c.endpoint, c.homeHub, c.insecure));
    if (!c.err) {
      EXPECT_TRUE(r) << c.endpoint << ": " << r.error().Message();
      continue;
    }
    // Leaves the test at the first endpoint that is wrongly accepted, before error() is read.
    ASSERT_FALSE(r) << c.endpoint;
    EXPECT_EQ(r.error().Message(), std::string("disallowed MCP endpoint: ") + c.err) << c.endpoint;
    EXPECT_TRUE(r.error().Is(ErrDisallowedEndpoint));
  }
  // The pin holds the normalised form that later dial targets are compared with: a lowercase host,
  // and the scheme's port where the URL names none.
  auto pinned = *ValidateServerEndpoint(config("https://MCP.Example.com/mcp"));
  EXPECT_EQ(pinned.Host, "mcp.example.com");
  EXPECT_EQ(pinned.Port, "443");
  // Plain http needs both flags, and its missing port becomes 80.
  EXPECT_EQ(ValidateServerEndpoint(config("http://[FD12::1]/", true, true))->Port, "80");
  EXPECT_EQ(ValidateServerEndpoint(config("http://[FD12::1]/", true, true))->Host, "fd12::1");
}

TEST(GuardedClient, ConnectsOnlyToVettedAddresses) {
  FakeServer s(/*tls=*/true);
  answerTools(s);
  auto bg = zz::Context::Background();
  const auto cloud = config("https://mcp.example.com/mcp");

  std::vector<std::string> asked;
  auto ok = guarded(cloud, answer({"93.184.216.34"}, &asked), toFake(s))->ListTools(bg);
  ASSERT_TRUE(ok) << ok.error().Message();
  // One entry means the name was resolved once, for the connection itself; the check of the socket
  // works on the address and asks no further lookup.
  EXPECT_EQ(asked, std::vector<std::string>{"mcp.example.com"});
  ASSERT_EQ(s.Seen().size(), 1u);

  struct Case {
    const char* what;
    ServerConfig cfg;
    std::vector<std::string> addrs;
    const char* detail;  // the guard's refusal, which the client's text leaves out
  };
  const Case refused[] = {
      {"one public, one private",
       cloud,
       {"93.184.216.34", "10.0.0.5"},
       "disallowed MCP endpoint: refusing connection to non-public IP address: 10.0.0.5"},
      {"mapped private",
       cloud,
       {"::ffff:10.0.0.1"},
       "disallowed MCP endpoint: refusing connection to non-public IP address: 10.0.0.1"},
      {"hub name at loopback",
       config("https://hub.example.com:8443/mcp", true),
       {"127.0.0.1"},
       "disallowed MCP endpoint: blocked address 127.0.0.1"},
      {"nothing resolved", cloud, {}, "disallowed MCP endpoint: no IP addresses resolved for mcp.example.com"},
  };
  for (const auto& c : refused) {
    // Building the client succeeds, because the endpoint check resolves no names; the refusal
    // comes with the request.
    auto http = *NewHTTPClientWithOptions(answer(c.addrs), toFake(s), TLSConfig{TestCA::Get().caFile},
                                          std::chrono::milliseconds(0), c.cfg);
    zz::platform::HttpRequest req;
    req.method = "POST";
    req.url = c.cfg.Endpoint;
    // The raw client is asked first because its error still holds the guard's detail. The MCP
    // client then runs the same case and must show the curated reason alone, yet keep the
    // sentinel.
    auto raw = http->Do(bg, req);
    ASSERT_FALSE(raw) << c.what;
    EXPECT_TRUE(raw.error().Is(ErrDisallowedEndpoint)) << c.what;
    EXPECT_NE(raw.error().Message().find(c.detail), std::string::npos) << c.what << ": " << raw.error().Message();
    auto r = guarded(c.cfg, answer(c.addrs), toFake(s))->ListTools(bg);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(), "mcp [guarded] tools/list: endpoint IP or host blocked by network guard") << c.what;
    EXPECT_TRUE(r.error().Is(ErrDisallowedEndpoint));
  }
  // Still the one request from the accepted call above.
  EXPECT_EQ(s.Seen().size(), 1u) << "a refused name reaches nothing";

  // A home hub may resolve to the mapped form of a private address.
  EXPECT_TRUE(
      guarded(config("https://hub.example.com:8443/mcp", true), answer({"::ffff:10.0.0.1"}), toFake(s))->ListTools(bg));

  // TLS still checks the endpoint's name against the certificate.
  auto wrongName =
      guarded(config("https://wrong.example.net/mcp"), answer({"93.184.216.34"}), toFake(s))->ListTools(bg);
  // The address is public and passes the guard, so this failure comes later, in the TLS handshake,
  // and gets the transport reason instead of the guard's.
  ASSERT_FALSE(wrongName);
  EXPECT_EQ(wrongName.error().Message(), "mcp [guarded] tools/list: network transport failure");

  // The pinned host matches in any letter case and without brackets.
  auto pinned = *ValidateServerEndpoint(config("https://[fd12::1]:8443/", true));
  // The lookup would answer with nothing, which is refused, so success shows that a literal is
  // taken as it stands.
  EXPECT_TRUE(resolvePinnedAndVerified(bg, "[FD12::1]", "8443", true, answer({}), pinned));
  // fd12::2 would be an allowed private address by itself; it is refused because it is not the
  // pinned host.
  auto other = resolvePinnedAndVerified(bg, "fd12::2", "8443", true, answer({}), pinned);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(),
            "disallowed MCP endpoint: dial target fd12::2:8443 does not match pinned fd12::1:8443");
}

TEST(GuardedClient, RedirectsStayWithTheOrigin) {
  FakeServer s(/*tls=*/true);
  // Atomic because the handler runs on the server's threads while the test reads the count.
  std::atomic<int> loops{0};
  s.Handle([&](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    // Status 307 makes the client repeat the method and body, so the request arriving at /ok is
    // still the original JSON-RPC call.
    if (p == "/same") return res.set_redirect("/ok", 307);
    if (p == "/host") return res.set_redirect("https://other.example.com/ok", 307);
    if (p == "/scheme") return res.set_redirect("http://mcp.example.com/ok", 307);
    if (p == "/port") return res.set_redirect("https://mcp.example.com:8443/ok", 307);
    // Each answer names a new path: /loop leads to /loop1, that to /loop2, and so on. The fifth
    // request, for /loop4, is answered with /loop5, which is no longer followed, so the counter
    // ends at 5.
    if (p.rfind("/loop", 0) == 0) return res.set_redirect("/loop" + std::to_string(++loops), 307);
    res.set_content(R"({"jsonrpc":"2.0","id":)" + idOf(req) + R"(,"result":{"tools":[{"name":"t"}]}})",
                    "application/json");
  });
  auto bg = zz::Context::Background();
  auto at = [&](const char* path) {
    return guarded(config(std::string("https://mcp.example.com") + path), answer({"93.184.216.34"}), toFake(s));
  };
  auto same = at("/same")->ListTools(bg);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(s.Seen().back().path, "/ok");
  // The first three differ from the origin in host, scheme or port alone. /loop stays within the
  // origin and is stopped by the limit, but the client reports it with the same reason.
  for (const char* path : {"/host", "/scheme", "/port", "/loop"}) {
    auto r = at(path)->ListTools(bg);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().Message(), "mcp [guarded] tools/list: cross-origin redirect refused") << path;
    EXPECT_TRUE(r.error().Is(ErrCrossOriginRedirect)) << path;
  }
  EXPECT_EQ(loops.load(), 5) << "five requests, four redirects followed";

  // The limit reads as a refused redirect too.
  std::vector<std::string> five(5, "https://mcp.example.com/");
  auto limit = SameOriginCheckRedirect("https://mcp.example.com/", five);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().Message(), "refusing cross-origin MCP HTTP redirect: stopped after 5 redirects");
  EXPECT_TRUE(limit.error().Is(ErrCrossOriginRedirect));
}

TEST(GuardedClient, NeverUsesTheEnvironmentsProxy) {
  FakeServer s(/*tls=*/true);
  answerTools(s);
  FakeServer proxy;
  // A request that went through the proxy would fail with this 502, so the test notices it by the
  // result as well as by the proxy's own record.
  proxy.Handle([](const httplib::Request&, httplib::Response& res) { res.status = 502; });
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.Port());
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(var, proxyURL.c_str(), 1);
  }
  auto r = guarded(config("https://mcp.example.com/mcp"), answer({"93.184.216.34"}), toFake(s))
               ->ListTools(zz::Context::Background());
  // Cleared before the first ASSERT, which could otherwise leave the test with the variables still
  // set for those that follow.
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(var);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(s.Seen().size(), 1u);
  EXPECT_TRUE(proxy.Seen().empty());
}

TEST(CheckHomeHubAddr, JudgesMappedAddressesAsIPv4) {
  for (bool homeHub : {false, true}) {
    auto mapped = checkResolvedAddr(*IPAddr::Parse("::ffff:10.0.0.1"), homeHub);
    auto plain = checkResolvedAddr(*IPAddr::Parse("10.0.0.1"), homeHub);
    // Agreement is what counts, as the verdict differs by mode: the cloud rules refuse both forms,
    // with the same text, and home-hub mode accepts both.
    EXPECT_EQ(bool(mapped), bool(plain));
    if (!mapped) {
      EXPECT_EQ(mapped.error().Message(), plain.error().Message());
    }
  }
  // A default-constructed address is invalid and must be refused before any prefix is consulted.
  EXPECT_EQ(CheckHomeHubAddr(IPAddr()).error().Message(), "disallowed MCP endpoint: invalid IP");
  for (const char* blocked :
       {"0.1.2.3", "224.0.0.251", "240.0.0.1", "::", "fe80::1", "ff02::1", "2002::1", "64:ff9b::1", "64:ff9b:1::1"}) {
    EXPECT_EQ(CheckHomeHubAddr(*IPAddr::Parse(blocked)).error().Message(),
              std::string("disallowed MCP endpoint: blocked address ") + IPAddr::Parse(blocked)->String());
  }
  for (const char* allowed : {"10.1.1.1", "172.20.0.1", "192.168.0.9", "100.100.1.1", "fc00::9", "1.1.1.1"}) {
    EXPECT_TRUE(CheckHomeHubAddr(*IPAddr::Parse(allowed))) << allowed;
  }
}
