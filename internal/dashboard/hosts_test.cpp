/*
 * Pins down how a web host becomes the text it is allowed under, and which hosts are refused. URLs
 * go through ParseURL and NormalizeHostPort to a host key; host-and-port texts are split, matched
 * against an allow-list and judged as entries of one; service URLs go through
 * validateServiceHTTPSURL, and parsed ones through rejectDisallowedServiceHost. The tables pair
 * inputs with the exact key or error text, so a change of wording fails here too.
 */
#include "internal/dashboard/hosts.h"

#include "internal/dashboard/errors.h"
#include "internal/dashboard/public_addr.h"
#include "internal/dashboard/serviceurl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"

namespace zz::dashboard {
namespace {

// Hands a parse error on as it is, so the table sees parse failures and refused hosts by one path
// and tells them apart by message.
Result<std::string> normalize(const std::string& url) {
  auto u = base::ParseURL(url);
  if (!u) return u.error();
  return NormalizeHostPort(*u);
}

TEST(Hosts, NormalizeHostPort) {
  struct Case {
    const char* url;
    const char* want;  // the host key, or the error text
    bool ok;
  };
  // Port 443 drops out of the key while 8443 stays. The IPv6 rows also shorten the zero groups,
  // 2001:DB8:0:0::1 to 2001:db8::1, and keep the brackets so that a port can follow.
  const Case cases[] = {
      {"https://Example.COM:443/feed", "example.com", true},
      {"HTTPS://Example.COM:8443/feed", "example.com:8443", true},
      {"https://[2001:DB8:0:0::1]/x", "[2001:db8::1]", true},
      {"https://[2001:DB8:0:0::1]:8443/x", "[2001:db8::1]:8443", true},
      {"https://10.0.0.1:443", "10.0.0.1", true},
      {"http://example.com/", "web sources only allow https:// URLs", false},
      {"https://me@example.com/", "web source URLs must not contain credentials", false},
      {"https://me:pw@example.com/", "web source URLs must not contain credentials", false},
      {"https:///path", "web source URL is missing a host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = normalize(c.url);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
}

TEST(Hosts, AllowListAndEntries) {
  // The first entry has capitals and a written-out 443, yet must match plain example.com: the list
  // need not be canonical for the match.
  const std::vector<std::string> list = {"Example.com:443", "api.test:8443", "[2001:db8::1]"};
  EXPECT_TRUE(HostMatchesAllowList("example.com", list));
  EXPECT_TRUE(HostMatchesAllowList(" EXAMPLE.com:443 ", list));
  EXPECT_TRUE(HostMatchesAllowList("api.test:8443", list));
  // No port means 443, which is not the listed 8443.
  EXPECT_FALSE(HostMatchesAllowList("api.test", list));
  EXPECT_FALSE(HostMatchesAllowList("example.com:8443", list));
  EXPECT_TRUE(HostMatchesAllowList("[2001:db8::1]:443", list));
  // A colon with no port after it stays in the host without brackets, but is dropped after "]".
  // The port is 443 either way.
  EXPECT_EQ(splitHostPort("x.test:"), (std::pair<std::string, std::string>{"x.test:", "443"}));
  EXPECT_EQ(splitHostPort("[::1]:8080"), (std::pair<std::string, std::string>{"[::1]", "8080"}));
  EXPECT_EQ(splitHostPort("[::1]:"), (std::pair<std::string, std::string>{"[::1]", "443"}));
  EXPECT_EQ(splitHostPort("[::1"), (std::pair<std::string, std::string>{"[::1", "443"}));

  struct Entry {
    const char* text;
    bool ok;
  };
  // An entry must already be canonical: capitals are refused, not folded, which is why
  // parseAllowHosts lowers the case before it asks.
  const Entry entries[] = {
      {"example.com", true},       {"example.com:8443", true},
      {"[2001:db8::1]", true},     {"10.1.2.3", true},
      {"a-b.c0.test", true},       {"example.com.", false},
      {"a_b.test", false},         {"example.com:443", false},
      {"example.com/feed", false}, {"Example.com", false},
      {"[2001:DB8::1]", false},    {"", false},
      {"me@example.com", false},   {"a..b", false},
      {"x.test?q", false},         {"ex ample.com", false},
  };
  for (const Entry& e : entries) EXPECT_EQ(validAllowHost(e.text), e.ok) << e.text;
}

TEST(Hosts, ServiceURLCheck) {
  struct Case {
    const char* url;
    const char* hostPort;  // the allow-list key, or the error after "invalid widget: "
    bool ok;
  };
  // Local names are refused even with a final dot, and a_b.example gets the same message.
  // Credentials, plain http and a blank inside the host are turned away with the other one.
  const Case cases[] = {
      {"  https://Feeds.Example.com:8443/a.json?x=1  ", "feeds.example.com:8443", true},
      {"https://feeds.example.com:443/", "feeds.example.com", true},
      {"https://8.8.8.8/x", "8.8.8.8", true},
      {"https://localhost/x", "invalid or non-public HTTPS host in URL", false},
      {"https://x.local/x", "invalid or non-public HTTPS host in URL", false},
      {"https://x.localhost./x", "invalid or non-public HTTPS host in URL", false},
      {"https://10.0.0.1/x", "invalid or non-public HTTPS host in URL", false},
      {"https://[::1]/x", "invalid or non-public HTTPS host in URL", false},
      {"https://a_b.example/x", "invalid or non-public HTTPS host in URL", false},
      {"https://me@example.com/x", "an https:// URL is required", false},
      {"http://example.com/x", "an https:// URL is required", false},
      {"https://exa mple.com/", "an https:// URL is required", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = validateServiceHTTPSURL(c.url);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->hostPort, c.hostPort);
      // Only the outer blanks go from the URL; the lower case applies to hostPort alone, so
      // Feeds.Example.com keeps its capitals here.
      EXPECT_EQ(r->url, base::TrimSpace(c.url));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrInvalidWidget));
    EXPECT_EQ(r.error().Message(), std::string("invalid widget: ") + c.hostPort);
  }
  // Called directly, the host check must itself cope with capitals and a final dot, and its errors
  // match ErrNonPublicAddress.
  for (const char* host : {"https://LOCALHOST./", "https://x.Local/", "https://127.0.0.1/", "https://[fec0::1]/"}) {
    auto u = base::ParseURL(host);
    ASSERT_TRUE(u);
    auto r = rejectDisallowedServiceHost(*u);
    ASSERT_FALSE(r) << host;
    EXPECT_TRUE(r.error().Is(ErrNonPublicAddress));
  }
  EXPECT_EQ(rejectDisallowedServiceHost(*base::ParseURL("https://127.0.0.1/")).error().Message(),
            "refusing connection to non-public IP address: 127.0.0.1");
  EXPECT_TRUE(rejectDisallowedServiceHost(*base::ParseURL("https://example.com/")));
}

}  // namespace
}  // namespace zz::dashboard
