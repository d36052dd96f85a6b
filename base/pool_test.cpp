/*
 * Tests the shared pool, BoundedQueue and ContextMutex with real threads. Work on the pool cannot
 * be joined, so those tests poll an atomic for up to five seconds and then assert. Locals that a
 * task captures by reference must outlive it, which decides where the tests wait.
 */
#include "base/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;

// Fifty tasks block on a latch that opens only after the checks, so the quick task can finish only
// if the pool adds workers beyond the blocked ones.
TEST(Pool, GrowsSoBlockedTasksDoNotDelayOthers) {
  constexpr int kBlocked = 50;
  std::latch release(1);
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < kBlocked; ++i) {
    zz::spawn([&] {
      started++;
      release.wait();
      finished++;
    });
  }
  std::atomic<bool> quick{false};
  zz::spawn([&] { quick = true; });
  for (int i = 0; i < 500 && (!quick || started < kBlocked); ++i) std::this_thread::sleep_for(10ms);
  // EXPECT and not ASSERT: returning here would leave the blocked tasks holding references to dead
  // locals.
  EXPECT_TRUE(quick);
  EXPECT_EQ(started.load(), kBlocked);
  release.count_down();
  // The latch lives on this stack: wait until every worker is done with it.
  for (int i = 0; i < 500 && finished < kBlocked; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished.load(), kBlocked);
}

TEST(Pool, SurvivesThrowingTask) {
  std::atomic<bool> after{false};
  zz::spawn([] { throw std::runtime_error("boom"); });
  zz::spawn([&] { after = true; });
  for (int i = 0; i < 500 && !after; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(after);
}

TEST(BoundedQueue, NonBlockingPutAndOrderedPop) {
  zz::BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));
  auto bg = zz::Context::Background();
  EXPECT_EQ(q.Pop(bg), 1);
  EXPECT_EQ(q.TryPop(), 2);
  EXPECT_EQ(q.TryPop(), std::nullopt);

  auto [ctx, cancel] = zz::Context::WithCancel(bg);
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // The queue is empty and open, so only the cancel can end this wait.
  EXPECT_EQ(q.Pop(ctx), std::nullopt);  // woken by the cancel
  t.join();
  q.TryPush(7);
  q.Close();
  // One item in a queue of two leaves room, so the refusal comes from Close.
  EXPECT_FALSE(q.TryPush(8));
  EXPECT_EQ(q.Pop(bg), 7);  // drained after close
  EXPECT_EQ(q.Pop(bg), std::nullopt);
}

TEST(ContextMutex, ExcludesAndLetsWaitersGiveUp) {
  zz::ContextMutex mu;
  auto bg = zz::Context::Background();
  {
    auto held = mu.Lock(bg);
    ASSERT_TRUE(held);
    auto [ctx, cancel] = zz::Context::WithCancel(bg);
    std::thread canceller([c = cancel] {
      std::this_thread::sleep_for(20ms);
      c();
    });
    // The same thread asks again while it holds the lock. The lock is not recursive, so this waits
    // until the cancel.
    auto waited = mu.Lock(ctx);
    // Joined before the assertion, because an early return would destroy a joinable thread and
    // terminate the program.
    canceller.join();
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().Is(zz::ErrCanceled));
  }
  // Released: many takers, one at a time.
  int inside = 0, most = 0, total = 0;
  std::vector<std::thread> takers;
  for (int i = 0; i < 8; ++i) {
    takers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto g = mu.Lock(bg);
        ASSERT_TRUE(g);
        most = std::max(most, ++inside);
        ++total;
        --inside;
      }
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(total, 1600);
}

TEST(Pool, ASpawnThatCannotStartQueuesNothing) {
  std::atomic<int> refused{0};
  zz::base::failThreadStartsForTest(true);
  EXPECT_THROW(zz::spawn([&] { refused++; }), std::system_error);
  zz::base::failThreadStartsForTest(false);
  std::atomic<bool> later{false};
  zz::spawn([&] { later = true; });
  for (int i = 0; i < 500 && !later; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(later);
  // Leaves time for the refused task to run, had it been queued after all.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(refused.load(), 0);
}
