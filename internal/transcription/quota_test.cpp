/*
 * Runs IsQuotaExceeded over a table of statuses and bodies and prints the body of a failing row.
 */
#include "internal/transcription/quota.h"

#include <gtest/gtest.h>

TEST(Quota, OnlyTheExactCodeOnAFailure) {
  // 399 against 400 pins the lower bound; the 402 rows vary letter case, type, nesting and syntax.
  struct Case {
    int status;
    const char* body;
    bool want;
  } cases[] = {
      {429, R"({"error":{"code":"quota_exceeded","message":"x"}})", true},
      {400, R"({"error":{"code":"quota_exceeded"}})", true},
      {399, R"({"error":{"code":"quota_exceeded"}})", false},
      {200, R"({"error":{"code":"quota_exceeded"}})", false},
      {402, R"({"error":{"code":"Quota_Exceeded"}})", false},
      {402, R"({"error":{"code":7}})", false},
      {402, R"({"error":"quota_exceeded"})", false},
      {402, "quota_exceeded", false},
      {402, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zz::transcription::IsQuotaExceeded(c.status, c.body), c.want) << c.body;
}
