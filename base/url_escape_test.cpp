#include "base/url_escape.h"

#include <gtest/gtest.h>

TEST(UrlEscape, MatchesGo) {
  struct Case {
    std::string in, path, query;
  };
  std::vector<Case> cases = {
      {"", "", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b", "a%20b", "a+b"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"/;,?", "%2F%3B%2C%3F", "%2F%3B%2C%3F"},
      {"#%'\"<>[]", "%23%25%27%22%3C%3E%5B%5D", "%23%25%27%22%3C%3E%5B%5D"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zz::base::PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(zz::base::QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(zz::base::PathUnescape(c.path), c.in) << c.path;
  }
  EXPECT_EQ(zz::base::PathUnescape("a+b%2fc"), "a+b/c");
  for (const char* bad : {"%", "%4", "a%zz", "%g0"}) EXPECT_EQ(zz::base::PathUnescape(bad), std::nullopt) << bad;
}

TEST(UrlEscape, FormSortsKeysAndKeepsValueOrder) {
  zz::base::FormValues v{{"scope", {"b c"}}, {"a&b", {"2", "1"}}, {"Z", {""}}};
  EXPECT_EQ(zz::base::EncodeForm(v), "Z=&a%26b=2&a%26b=1&scope=b+c");
  EXPECT_EQ(zz::base::EncodeForm({}), "");
}

TEST(UrlEscape, URLPartsKeepWhatTheirPartAllows) {
  using namespace zz::base;
  const std::string all = "a/;,?:@&=+$-_.~!*'()[]#% \"<>\xC3\xA9";
  EXPECT_EQ(EscapeURLPath(all), "a/;,%3F:@&=+$-_.~%21%2A%27%28%29%5B%5D%23%25%20%22%3C%3E%C3%A9");
  EXPECT_EQ(EscapeURLFragment(all), "a/;,?:@&=+$-_.~!*%27()%5B%5D%23%25%20%22%3C%3E%C3%A9");
  EXPECT_EQ(EscapeURLHost(all), "a%2F;,%3F:%40&=+$-_.~!*'()[]%23%25%20\"<>%C3%A9");
  EXPECT_EQ(EscapeURLUserinfo(all), "a%2F;,%3F%3A%40&=+$-_.~%21%2A%27%28%29%5B%5D%23%25%20%22%3C%3E%C3%A9");
  EXPECT_TRUE(ValidEncodedURLPath("/a(b)%2F[c]!*'@:"));
  EXPECT_FALSE(ValidEncodedURLPath("/a b"));
  EXPECT_FALSE(ValidEncodedURLPath("/a?b"));
  EXPECT_FALSE(ValidEncodedURLPath("/caf\xC3\xA9"));
  EXPECT_TRUE(ValidEncodedURLFragment("a?b/c"));
  EXPECT_FALSE(ValidEncodedURLFragment("a\"b"));
}
