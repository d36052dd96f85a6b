#include "base/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

// Decoding keeps the order of keys in linear time, and the caps refuse
// what no settings file or peer's answer holds with a clear reason.
TEST(Json, ObjectsDecodeInLinearTimeWithinTheirCaps) {
  auto object = [](int keys, const std::string& value) {
    std::string t = "{";
    for (int i = 0; i < keys; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + value;
    return t + "}";
  };
  // The order, a key written twice (first place, last value), nested and
  // scalar values, on both sides of the size where keys get an index.
  for (int n : {3, 40}) {
    std::string t = object(n, "1");
    t.insert(t.size() - 1, ",\"k1\":{\"x\":[true,null,\"s\"]},\"k0\":2.5");
    auto j = zz::ParseJson(t);
    ASSERT_TRUE(j) << j.error().Message();
    ASSERT_EQ(j->size(), static_cast<std::size_t>(n));
    EXPECT_EQ(j->begin().key(), "k0");
    EXPECT_EQ((*j)["k0"], 2.5);
    EXPECT_EQ(zz::DumpJson((*j)["k1"]), R"({"x":[true,null,"s"]})");
    EXPECT_EQ(std::next(j->begin(), 2).key(), "k2");
    EXPECT_EQ(zz::DumpJson(*j), zz::DumpJson(zz::Json::parse(t)));
  }
  EXPECT_EQ(zz::DumpJson(*zz::ParseJson(R"([1,"a",{"b":[]},-2,18446744073709551615])")),
            R"([1,"a",{"b":[]},-2,18446744073709551615])");

  // 80,000 keys (a hostile model reply of about 1 MiB) and 40,000 keys (a
  // bridge call): refused by the default cap, decoded when allowed. The
  // decode runs aside, so that a slow one fails the test instead of
  // holding it.
  auto decodeAside = [](std::string text, zz::base::JsonLimits limits) {
    auto run = std::async(std::launch::async, [text = std::move(text), limits] { return zz::ParseJson(text, limits); });
    EXPECT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the decode took minutes";
    return run.get();
  };
  for (int n : {80000, 40000}) {
    auto refused = decodeAside(object(n, "\"v\""), {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(zz::base::ErrJsonTooLarge));
    EXPECT_EQ(refused.error().Message(), "invalid JSON: an object holds more than 10000 keys");
    auto allowed = decodeAside(object(n, "\"v\""), {100000, 1000000});
    ASSERT_TRUE(allowed) << allowed.error().Message();
    EXPECT_EQ(allowed->size(), static_cast<std::size_t>(n));
    EXPECT_EQ(std::prev(allowed->end()).key(), "k" + std::to_string(n - 1));
  }
  std::string values = "[0";
  for (int i = 0; i < 1000; ++i) values += ",0";
  auto tooMany = zz::ParseJson(values + "]", {10, 1000});
  ASSERT_FALSE(tooMany);
  EXPECT_TRUE(tooMany.error().Is(zz::base::ErrJsonTooLarge));
  EXPECT_EQ(tooMany.error().Message(), "invalid JSON: the text holds more than 1000 values");
  EXPECT_FALSE(zz::ParseJson("{\"a\":1} x").error().Is(zz::base::ErrJsonTooLarge));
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
