#include "base/url.h"

#include <gtest/gtest.h>

TEST(URL, SplitsTheParts) {
  struct Case {
    const char* in;
    const char* scheme;
    bool hasUser;
    const char* hostname;
    const char* port;
    const char* path;
    bool hasFragment;
    const char* fragment;
  };
  const Case cases[] = {
      {"HTTPS://mcp.example.com:443/mcp?x=1", "https", false, "mcp.example.com", "443", "/mcp", false, ""},
      {"https://user:pw@h/", "https", true, "h", "", "/", false, ""},
      {"https://@h/", "https", true, "h", "", "/", false, ""},
      {"https://h/p#", "https", false, "h", "", "/p", true, ""},
      {"https://h/p#frag", "https", false, "h", "", "/p", true, "frag"},
      {"http://[::1]:11434", "http", false, "::1", "11434", "", false, ""},
      {"http://[fd12::1]/", "http", false, "fd12::1", "", "/", false, ""},
      {"https://h:/x", "https", false, "h", "", "/x", false, ""},
      {"localhost:11434", "localhost", false, "", "", "11434", false, ""},
      {"/relative", "", false, "", "", "/relative", false, ""},
  };
  for (const auto& c : cases) {
    auto u = zz::base::ParseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->hasUser, c.hasUser) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->hasFragment, c.hasFragment) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
  }
}

TEST(URL, RefusesMalformed) {
  for (const char* bad : {"https://h:44a/", "https://[::1/", "https://[::1]x/", "https://a b/", "https://h/\n",
                          ":no-scheme"}) {
    EXPECT_FALSE(zz::base::ParseURL(bad)) << bad;
  }
}
