#include "base/url.h"

#include <gtest/gtest.h>

using zz::base::ParseURL;
using zz::base::RedactURL;

TEST(URL, ParsesAsTheReferenceParserDoes) {
  struct Case {
    std::string in;
    std::string scheme, opaque, host, hostname, port, path, query, fragment;
    std::string user = "", password = "-";  // "-": no user info or no password
  };
  const Case cases[] = {
      {"http://example.com/a", "http", "", "example.com", "example.com", "", "/a", "", ""},
      {"HTTPS://Ex.COM:8443/x?y=1#frag", "https", "", "Ex.COM:8443", "Ex.COM", "8443", "/x", "y=1", "frag"},
      {"localhost:11434", "localhost", "11434", "", "", "", "", "", ""},
      {"LOCALHOST:9", "localhost", "9", "", "", "", "", "", ""},
      {"http://[::1]:11434/", "http", "", "[::1]:11434", "::1", "11434", "/", "", ""},
      {"http://[fe80::1%25eth0]/", "http", "", "[fe80::1%eth0]", "fe80::1%eth0", "", "/", "", ""},
      {"http://user:p%40ss@host/", "http", "", "host", "host", "", "/", "", "", "user", "p@ss"},
      {"http://a@b@host/", "http", "", "host", "host", "", "/", "", "", "a@b", "-"},
      {"http://host/#", "http", "", "host", "host", "", "/", "", ""},
      {"http://host/p%20q#a%20b", "http", "", "host", "host", "", "/p q", "", "a b"},
      {"http://host:/", "http", "", "host:", "host", "", "/", "", ""},
      {"http:///path", "http", "", "", "", "", "/path", "", ""},
      {"/relative/path?x", "", "", "", "", "", "/relative/path", "x", ""},
      {"mailto:a@b", "mailto", "a@b", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->opaque, c.opaque) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->rawQuery, c.query) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
    EXPECT_EQ(u->user ? u->user->username : "", c.user) << c.in;
    EXPECT_EQ(u->user && u->user->password ? *u->user->password : "-", c.password) << c.in;
  }
}

TEST(URL, RefusesMalformedText) {
  struct Case {
    std::string in, err;
  };
  const Case cases[] = {
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://host:abc/", R"(parse "http://host:abc/": invalid port ":abc" after host)"},
      {"http://[::1]x/", R"(invalid port "x" after host)"},
      {"http://host/%zz", R"(invalid URL escape "%zz")"},
      {"http://ho st/", R"(invalid character " " in host name)"},
      {"http://h%41/", R"(invalid URL escape "%41")"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1http://x", "first path segment in URL cannot contain colon"},
      {"http://h/\n", "net/url: invalid control character in URL"},
      {"http://us er@h/", "net/url: invalid userinfo"},
      {"http://h/#%z", R"(parse "http://h/#%z": invalid URL escape "%z")"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_NE(u.error().Message().find(c.err), std::string::npos) << c.in << " -> " << u.error().Message();
  }
}

TEST(URL, RedactsCredentialsForErrorTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1"},
      {"https://u:pw@api.example.com/v1", "https://redacted@api.example.com/v1"},
      {"https://sk-token@api.example.com", "https://redacted@api.example.com"},
      {"https://a@b@h.example.com/p?x=1", "https://redacted@h.example.com/p?x=1"},
      {"https://h.example.com/p@q", "https://h.example.com/p@q"},  // an "@" in the path is no user info
      {"https://h.example.com/v1?key=sk-1&model=x&api_token=t2&X-Amz-Signature=s3&page=2",
       "https://h.example.com/v1?key=redacted&model=x&api_token=redacted&X-Amz-Signature=redacted&page=2"},
      {"https://h.example.com/?Client_Secret=s&password=p&auth=a&empty=",
       "https://h.example.com/?Client_Secret=redacted&password=redacted&auth=redacted&empty="},
      {"https://h.example.com/cb#access_token=ya29.x&state=s",
       "https://h.example.com/cb#access_token=redacted&state=s"},
      {"https://h.example.com/p?token=a#frag", "https://h.example.com/p?token=redacted#frag"},
      {"not a url ?key=k1", "not a url ?key=redacted"},
      {"http://u:pw@[::1", "http://redacted@[::1"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactURL(in), want) << in;
  // A URL that does not parse is shown redacted in the parser's own error.
  auto bad = ParseURL("http://u:pw@[::1/?key=sk-1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().find("pw"), std::string::npos) << bad.error().Message();
  EXPECT_EQ(bad.error().Message().find("sk-1"), std::string::npos) << bad.error().Message();
}

TEST(URL, SameHTTPHostAndLoopback) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"https://GW.example.com/a", "https://gw.example.com", true},
      {"  https://h/x  ", "HTTPS://h", true},
      {"https://h:8443", "https://h", false},
      {"http://h", "https://h", false},
      {"localhost:1", "localhost:1", false},  // no host
      {"", "", false},
      {"http://[::1", "http://[::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zz::base::sameHTTPHost(c.a, c.b), c.same) << c.a << " | " << c.b;

  for (const char* h : {"localhost", "LocalHost", "127.0.0.1", "127.0.0.2", "::1"}) {
    EXPECT_TRUE(zz::base::IsLoopbackHostname(h)) << h;
  }
  for (const char* h : {"", "foo.localhost", "10.0.0.1", "128.0.0.1", "::2", "192.168.1.5"}) {
    EXPECT_FALSE(zz::base::IsLoopbackHostname(h)) << h;
  }
}

TEST(URL, WritesItselfBack) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"https://host/a b", "https://host/a%20b"},
      {"HTTPS://Host/p?q=a b#f g", "https://Host/p?q=a b#f%20g"},
      {"https://host/a%2Fb/%7e", "https://host/a%2Fb/%7e"},  // the escapes as written stand
      {"https://host/caf\xC3\xA9", "https://host/caf%C3%A9"},
      {"https://host/(x)!*'", "https://host/(x)!*'"},
      {"https://host/a%20b?", "https://host/a%20b?"},
      {"https://u%2Fs:p%40w@host:8443/", "https://u%2Fs:p%40w@host:8443/"},
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
      {"https://m\xC3\xBCnchen.de/", "https://m%C3%BCnchen.de/"},
      {"https://host", "https://host"},
      {"https://host/#top", "https://host/#top"},
      {"https://host/#a[1]", "https://host/#a[1]"},
      {"https://host/#a%20b", "https://host/#a%20b"},
      {"https://host/#a\"b", "https://host/#a%22b"},
      {"mailto:a@b", "mailto:a@b"},
      {"cid:/part1", "cid:/part1"},
      {"/rel/a b", "/rel/a%20b"},
      {"a:b/c", "a:b/c"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->String(), c.out) << c.in;
    auto again = ParseURL(c.out);
    ASSERT_TRUE(again) << c.out;
    EXPECT_EQ(again->String(), c.out) << "written form is stable: " << c.out;
  }
  zz::base::URL rel;
  rel.path = "a:b";
  EXPECT_EQ(rel.String(), "./a:b");
}
