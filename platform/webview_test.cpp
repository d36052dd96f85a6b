#include "platform/webview.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zz::platform {
namespace {

TEST(CallReply, SettlesExactlyOnceAndNeverLeavesThePageWaiting) {
  std::vector<std::string> got;
  auto record = [&got](std::string envelope) { got.push_back(std::move(envelope)); };
  const std::string dropped(kDroppedCallEnvelope);

  {
    CallReply r(record);
    EXPECT_TRUE(r);
    r(R"({"ok":true,"r":1})");
    r(R"({"ok":true,"r":2})");
    EXPECT_FALSE(r);
  }
  { CallReply dropOnly(record); }
  {
    // A move hands the one answer over: the moved-from handle settles nothing.
    CallReply a(record);
    CallReply b(std::move(a));
    b(R"({"ok":true,"r":3})");
  }
  {
    // Assigning over an unanswered reply settles the old call first.
    CallReply a(record);
    a = CallReply(record);
    a(R"({"ok":true,"r":4})");
  }
  {
    // The delivering function may own what it answers through.
    auto owned = std::make_unique<int>(5);
    CallReply r(
        [&got, owned = std::move(owned)](std::string envelope) { got.push_back(envelope + std::to_string(*owned)); });
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"({"ok":true,"r":1})", dropped, R"({"ok":true,"r":3})", dropped,
                                           R"({"ok":true,"r":4})", dropped + "5"}));
}

}  // namespace
}  // namespace zz::platform
