/*
 * Checks firing order and stopping, first on virtual time that moves only when the test moves it,
 * then on the process-wide timer service with real waits.
 */
#include "internal/automation/clock.h"

#include <gtest/gtest.h>

#include <mutex>

#include "internal/automation/test_support.h"

namespace zz::automation {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, FiresInDueOrderAtEachDueTime) {
  const SysTime start = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  ManualClock c(start);
  std::vector<std::string> fired;
  auto note = [&](std::string name) {
    // Records whole seconds since the start, read as the callback runs: b, started at 1 s for 1 s
    // more, gives b@2.
    return [&, name] { fired.push_back(name + "@" + std::to_string((c.Now() - start) / 1s)); };
  };
  c.AfterFunc(3s, note("c"));
  c.AfterFunc(1s, [&] {
    note("a")();
    c.AfterFunc(1s, note("b"));  // started by a callback, due within the same Advance
  });
  auto stopped = c.AfterFunc(2s, note("stopped"));
  c.AfterFunc(3s, note("d"));  // a tie keeps the order of starting
  EXPECT_TRUE(c.StopTimer(stopped));
  EXPECT_FALSE(c.StopTimer(stopped));
  c.Advance(3s);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@1", "b@2", "c@3", "d@3"}));

  c.AfterFunc(1s, note("late"));
  // The timer is due at 4 s but the clock jumps from 3 to 13; firing late must not turn time back,
  // hence late@13.
  c.JumpAhead(10s);
  EXPECT_EQ(fired.size(), 4u);
  c.Advance(0s);
  EXPECT_EQ(fired.back(), "late@13");
  EXPECT_EQ(c.Pending(), 0u);
}

TEST(SystemTimers, FiresOnceUnlessStopped) {
  auto timers = SystemTimers();
  auto rec = std::make_shared<testing::Recorder>();
  // Started before fast yet due after it, so the recorded order must follow due times.
  auto slow = timers->AfterFunc(300ms, [rec] { rec->Add("slow"); });
  auto stopped = timers->AfterFunc(5s, [rec] { rec->Add("stopped"); });
  timers->AfterFunc(10ms, [rec] { rec->Add("fast"); });
  EXPECT_TRUE(timers->StopTimer(stopped));
  ASSERT_TRUE(rec->WaitFor("slow"));
  EXPECT_EQ(rec->Items(), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_FALSE(timers->StopTimer(slow));  // already fired
}

}  // namespace
}  // namespace zz::automation
