/*
 * Captures lines through LogCapture and compares them in full, so the time, the order of the
 * fields and the quoting all count.
 */
#include "zividiv/logger.h"

#include <gtest/gtest.h>

#include "zividiv/test_support.h"

namespace zz::zividiv {
namespace {

TEST(Logger, LineFormatAndQuoting) {
  testing::LogCapture log;
  Logger l = log.logger();
  l.Info("closing event bus");
  // The empty value and those with spaces, equals signs or quotes come out quoted; the number and
  // the flag do not.
  l.Warn("odd values", "empty", "", "blank", "a b", "eq", "k=v", "quote", "say \"x\"", "count", 3, "flag", true);
  l.Error("failed", "error", zz::base::Error("first\nsecond"), "plain", "google-auth.Service", "utf8", "héllo");
  // Below the level of the captured logger, so no fourth line may appear.
  l.Debug("dropped at info", "k", 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "time=2026-01-02T03:04:05.000Z level=INFO msg=\"closing event bus\"",
                             "time=2026-01-02T03:04:05.000Z level=WARN msg=\"odd values\" empty=\"\" blank=\"a b\" "
                             "eq=\"k=v\" quote=\"say \\\"x\\\"\" count=3 flag=true",
                             "time=2026-01-02T03:04:05.000Z level=ERROR msg=failed error=\"first\\nsecond\" "
                             "plain=google-auth.Service utf8=héllo",
                         }));
  EXPECT_FALSE(l.Enabled(LogLevel::kDebug));
  EXPECT_TRUE(testing::LogCapture(LogLevel::kDebug).logger().Enabled(LogLevel::kDebug));
}

}  // namespace
}  // namespace zz::zividiv
