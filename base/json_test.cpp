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
