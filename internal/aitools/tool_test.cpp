/*
 * Checks the registry, the encoding of results, and the required and whole-number arguments.
 * Registry contents are compared as "name=description" strings, so one assertion shows both the
 * order and which tool won. Error cases compare whole messages, so a change in the wording or in
 * the order of wrapping fails here.
 */
#include "internal/aitools/tool.h"

#include <gtest/gtest.h>

#include <limits>

#include "internal/aitools/tool_args.h"

namespace zz::aitools {
namespace {

// Execute stays empty, which is enough because no test here runs a tool.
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
  EXPECT_FALSE(r.Lookup("anything").has_value());
}

TEST(Registry, RegisteringAgainReplacesTheToolAndKeepsItsPlace) {
  Registry r;
  r.RegisterAll({tool("a", "first a"), tool("b", "b")});
  r.Register(tool("a", "second a"));
  EXPECT_EQ(r.Len(), 2u);
  // The second "a" is listed before "b", in the place of the first.
  EXPECT_EQ(describe(r), (std::vector<std::string>{"a=second a", "b=b"}));
  ASSERT_TRUE(r.Lookup("a").has_value());
  EXPECT_EQ(r.Lookup("a")->Description, "second a");
  EXPECT_FALSE(r.Lookup("c").has_value());
}

TEST(MarshalResult, EncodesCompactlyAndRefusesNonFiniteNumbers) {
  EXPECT_EQ(*MarshalResult(std::vector<int>{}), "[]");
  EXPECT_EQ(*MarshalResult(Json(nullptr)), "null");
  // The keys have to keep their insertion order; sorted keys would put "n" before "path".
  EXPECT_EQ(*MarshalResult(Json{{"path", "a.md"}, {"n", 2}}), R"({"path":"a.md","n":2})");
  // Text from notes may hold any bytes: replaced, never an error.
  EXPECT_EQ(*MarshalResult(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
  auto nan = MarshalResult(Json{{"score", std::numeric_limits<double>::quiet_NaN()}});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().Message(), "failed to encode result: json: unsupported value: NaN");
  // The infinity sits in an inner array behind a valid number, so the search has to pass the 1 and
  // then descend.
  auto inf = MarshalResult(Json::array({1, Json::array({-std::numeric_limits<double>::infinity()})}));
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().Message(), "failed to encode result: json: unsupported value: -Inf");
}

TEST(RequireFields, ReportsTheFirstEmptyValueOnly) {
  auto r = RequireFields({{"path", ""}, {"query", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "missing required argument \"path\"");
  EXPECT_TRUE(RequireFields({{"path", " "}, {"query", "x"}}));
  // With no pairs nothing can be missing, so the result is success.
  EXPECT_TRUE(RequireFields({}));
}

TEST(OptionalIntArgument, WholeNumbersOnly) {
  // A null err means success is expected and want is compared; otherwise only the message is
  // compared and want plays no part. The largest number is 2^64-1, which fits an unsigned 64-bit
  // integer but not a signed one, and so reaches the range check.
  struct Case {
    const char* args;
    std::optional<std::int64_t> want;
    const char* err;
  } cases[] = {
      {R"({})", std::nullopt, nullptr},
      {R"({"n":null})", std::nullopt, nullptr},
      {R"({"n":-3})", -3, nullptr},
      {R"({"n":5.0})", 5, nullptr},
      {R"({"n":5.5})", std::nullopt, "invalid arguments: \"n\" must be a whole number"},
      {R"({"n":"5"})", std::nullopt, "invalid arguments: \"n\" must be a number, got string"},
      {R"({"n":18446744073709551615})", std::nullopt, "invalid arguments: \"n\" is out of range"},
  };
  for (const auto& c : cases) {
    // The decoded value is used without a check, so every args text in the table must be a valid
    // JSON object or null.
    auto r = OptionalIntArgument(*DecodeArguments(c.args), "n");
    if (c.err) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error().Message(), c.err);
    } else {
      ASSERT_TRUE(r) << c.args << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.args;
    }
  }
}

}  // namespace
}  // namespace zz::aitools
