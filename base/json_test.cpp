#include "base/json.h"

#include <gtest/gtest.h>

TEST(Json, OrderOptionalsAndEmptyLists) {
  zz::Json j;
  j["zeta"] = 1;
  j["alpha"] = 2;
  std::optional<std::string> none, some = "x";
  j["none"] = none;
  j["some"] = some;
  zz::base::SetIfNotEmpty(j, "skipped", std::string());
  zz::base::SetIfNotEmpty(j, "skippedOpt", none);
  zz::base::SetIfNotEmpty(j, "kept", std::vector<int>{1});
  j["list"] = zz::base::ArrayOf(std::vector<int>{});
  EXPECT_EQ(zz::DumpJson(j), R"({"zeta":1,"alpha":2,"none":null,"some":"x","kept":[1],"list":[]})");
  auto back = j["some"].get<std::optional<std::string>>();
  EXPECT_EQ(back, "x");
  EXPECT_EQ(j["none"].get<std::optional<int>>(), std::nullopt);
}

TEST(Json, InvalidUtf8AndBadTextNeverThrow) {
  zz::Json j = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(zz::DumpJson(j),
            "\"a\xEF\xBF\xBD"
            "b\"");
  auto bad = zz::ParseJson("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("invalid JSON"), std::string::npos);
  auto huge = zz::ParseJson("[" + std::string(400, '1') + "]");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().Message().find("invalid JSON"), std::string::npos);
  auto ok = zz::ParseJson(R"({"a":[1,2]})");
  ASSERT_TRUE(ok);
  auto wrong = zz::base::JsonTo<std::string>((*ok)["a"]);
  EXPECT_FALSE(wrong);
}

TEST(Json, NestingDepthIsMeasuredWithoutParsing) {
  using zz::base::JsonNestingDepth;
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(JsonNestingDepth(nested(128), 200), 128);
  EXPECT_GT(JsonNestingDepth(nested(100000), 128), 128);  // stops counting past the limit
  // Brackets inside strings are text, escaped quotes included.
  EXPECT_EQ(JsonNestingDepth(R"(["[[[[", {"k": "]]{{"}])", 10), 2);
  EXPECT_EQ(JsonNestingDepth(R"(["\"[", [[]]])", 10), 3);
  EXPECT_EQ(JsonNestingDepth("7", 10), 0);
}

TEST(Json, ExtractJSONObjectTakesTheFirstBalancedObject) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {R"(Sure! Here it is: {"summary": "x", "tags": []} hope that helps {"no": 1})",
       R"({"summary": "x", "tags": []})"},
      {R"({"summary": "a } brace \" and {", "n": {"k": 1}} tail)",
       R"({"summary": "a } brace \" and {", "n": {"k": 1}})"},
      {"```json\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"no braces at all", std::nullopt},
      {R"({"open": "never closed")", std::nullopt},
      // The only braces sit inside a JSON string: the quote after the first
      // brace opens a string that never ends.
      {R"("{\"summary\": \"x\"}")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = zz::base::ExtractJSONObject(c.in);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.in;
  }
}
