#include "internal/app/vault/change_feed.h"

#include <gtest/gtest.h>

#include "internal/automation/clock.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::vector<std::string>>;

struct Feed {
  std::shared_ptr<automation::ManualClock> clock = std::make_shared<automation::ManualClock>(SysTime{});
  Events sent;
  std::shared_ptr<ChangeFeed> feed =
      std::make_shared<ChangeFeed>(clock, 150ms, [this](std::vector<std::string> p) { sent.push_back(std::move(p)); });
};

TEST(ChangeFeed, OneEventPerBurst) {
  Feed f;
  const fs::path v = "/v";
  f.feed->add(v, "/v/b.md");
  f.feed->add(v, "/v/a.md");
  f.feed->add(v, "/v/b.md");
  f.clock->Advance(149ms);
  EXPECT_TRUE(f.sent.empty());
  f.feed->add(v, "/v/c.md");  // joins the batch already waiting
  f.clock->Advance(1ms);
  EXPECT_EQ(f.sent, (Events{{"/v/a.md", "/v/b.md", "/v/c.md"}}));
  EXPECT_EQ(f.clock->Pending(), 0u);

  // The next change starts a new batch; a switch to another vault drops
  // what the earlier one still had waiting.
  f.feed->add(v, "/v/a.md");
  f.feed->add("/w", "/w/x.md");
  f.clock->Advance(150ms);
  EXPECT_EQ(f.sent.back(), std::vector<std::string>{"/w/x.md"});

  // Past the cap the event names the vault alone.
  for (std::size_t i = 0; i <= ChangeFeed::kMaxPaths; ++i) f.feed->add(v, "/v/n" + std::to_string(i) + ".md");
  f.clock->Advance(150ms);
  EXPECT_EQ(f.sent.back(), std::vector<std::string>{"/v"});
  EXPECT_EQ(f.sent.size(), 3u);
}

TEST(ChangeFeed, ATimerFiringAfterTheFeedWentIsHarmless) {
  Feed f;
  f.feed->add("/v", "/v/a.md");
  f.feed.reset();
  f.clock->Advance(1s);
  EXPECT_TRUE(f.sent.empty());
}

}  // namespace
}  // namespace zz::app
