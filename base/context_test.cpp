#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using zz::Context;

TEST(Context, CancelPropagatesDownNotUp) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrand] = Context::WithTimeout(child, 1h);
  auto [sibling, cancelSibling] = Context::WithCancel(parent);

  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  EXPECT_EQ(grandchild.Err()->Message(), "context canceled");
  EXPECT_TRUE(grandchild.Err()->Is(zz::ErrCanceled));

  cancelParent();
  EXPECT_TRUE(sibling.Done());
  EXPECT_FALSE(Context::Background().Done());
  cancelParent();  // a second cancel is harmless
  EXPECT_TRUE(parent.Err()->Is(zz::ErrCanceled));
}

TEST(Context, DeadlinesAndTheirReasons) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 50ms);
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  // A child's deadline never outlives its parent's.
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());

  auto start = zz::base::Clock::now();
  auto slept = child.SleepFor(10s);
  EXPECT_LT(zz::base::Clock::now() - start, 5s);
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(child.Err()->Is(zz::ErrDeadlineExceeded));
  // Cancelling after the deadline keeps the first reason.
  c2();
  EXPECT_TRUE(child.Err()->Is(zz::ErrDeadlineExceeded));

  auto [past, c3] = Context::WithDeadline(Context::Background(), zz::base::Clock::now() - 1s);
  EXPECT_TRUE(past.Err()->Is(zz::ErrDeadlineExceeded));
}

TEST(Context, HooksFireOnceAndUnregister) {
  std::atomic<int> fired{0};
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  {
    auto cb = ctx.OnDone([&] { fired++; });
    auto gone = ctx.OnDone([&] { fired += 100; });
    gone = zz::DoneCallback();  // unregistered before the end
    cancel();
    cancel();
  }
  EXPECT_EQ(fired.load(), 1);
  // Registering on an ended context runs at once.
  auto late = ctx.OnDone([&] { fired++; });
  EXPECT_EQ(fired.load(), 2);

  // A deadline fires hooks without anyone polling.
  std::atomic<bool> timerFired{false};
  auto [t, ct] = Context::WithTimeout(Context::Background(), 20ms);
  auto cb = t.OnDone([&] { timerFired = true; });
  for (int i = 0; i < 200 && !timerFired; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(timerFired);
}

// A hook unregistered while an earlier hook of the same context is still
// running must not run afterwards: its owner may already be gone.
TEST(Context, HookUnregisteredWhileAnotherRunsNeverRuns) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> firstRunning{false}, letFirstGo{false}, secondRan{false};
  auto first = ctx.OnDone([&] {
    firstRunning = true;
    while (!letFirstGo) std::this_thread::sleep_for(1ms);
  });
  auto second = std::make_unique<zz::DoneCallback>(ctx.OnDone([&] { secondRan = true; }));
  std::thread ender([&, c = cancel] { c(); });
  while (!firstRunning) std::this_thread::sleep_for(1ms);
  second.reset();  // its owner goes away while the first hook runs
  letFirstGo = true;
  ender.join();
  EXPECT_FALSE(secondRan);
}

TEST(Context, SleepWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(30ms);
    c();
  });
  auto start = zz::base::Clock::now();
  auto r = ctx.SleepFor(30s);
  t.join();
  EXPECT_FALSE(r);
  EXPECT_LT(zz::base::Clock::now() - start, 5s);
  auto [ok, c2] = Context::WithCancel(Context::Background());
  EXPECT_TRUE(ok.SleepFor(1ms));
}
