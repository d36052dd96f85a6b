#include "internal/aitools/tool.h"

#include <gtest/gtest.h>

namespace zz::aitools {
namespace {

Tool tool(std::string name, std::string description) {
  Tool t;
  t.Name = std::move(name);
  t.Description = std::move(description);
  return t;
}

std::vector<std::string> describe(const Registry& r) {
  std::vector<std::string> out;
  for (const auto& t : r.List()) out.push_back(t.Name + "=" + t.Description);
  return out;
}

TEST(Registry, EmptyHasNoTools) {
  Registry r;
  EXPECT_EQ(r.Len(), 0u);
  EXPECT_TRUE(r.List().empty());
  EXPECT_FALSE(r.Get("anything").has_value());
}

TEST(Registry, RegisteringAgainReplacesTheToolAndKeepsItsPlace) {
  Registry r;
  r.Register(tool("a", "first a"));
  r.Register(tool("b", "b"));
  r.Register(tool("c", "c"));
  r.Register(tool("a", "second a"));
  EXPECT_EQ(r.Len(), 3u);
  EXPECT_EQ(describe(r), (std::vector<std::string>{"a=second a", "b=b", "c=c"}));
  ASSERT_TRUE(r.Get("a").has_value());
  EXPECT_EQ(r.Get("a")->Description, "second a");
}

}  // namespace
}  // namespace zz::aitools
