/*
 * Exercises the worker count, ParallelFor, WorkerTeam and ReleaseLater, both with the pool working
 * and with thread starts refused. NoThreads switches the refusal on for its scope, which makes the
 * fallback paths run predictably on the calling thread. The other tests use atomics or a mutex,
 * since their callbacks may run on several threads at once.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace zz;

namespace {

// Makes every spawn fail while alive.
struct NoThreads {
  // The switch is shared by the whole process, so the destructor must turn it off again or later
  // tests would find spawn failing.
  NoThreads() { base::failThreadStartsForTest(true); }
  ~NoThreads() { base::failThreadStartsForTest(false); }
};

}  // namespace

TEST(Parallel, WorkersFollowItemsCapAndCores) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // No items, or a cap of zero, still gives one worker.
  EXPECT_EQ(Workers(0, 8), 1);
  EXPECT_EQ(Workers(1, 8), 1);
  EXPECT_EQ(Workers(3, 0), 1);
  EXPECT_EQ(Workers(1000, 1), 1);
  EXPECT_EQ(Workers(1000, 1000), cores);
  EXPECT_EQ(Workers(2, 1000), std::min(2, cores));
}

TEST(Parallel, RunsEachItemOnceAcrossThreads) {
  constexpr std::size_t n = 2000;
  std::vector<std::atomic<int>> runs(n);
  std::mutex mu;
  std::set<std::thread::id> threads;
  Result<> r = ParallelFor(Context::Background(), n, 4, [&](std::size_t i) {
    runs[i]++;
    std::lock_guard lk(mu);
    threads.insert(std::this_thread::get_id());
  });
  ASSERT_TRUE(r);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  // The caller and at most three helpers. Fewer is fine, as a quick thread may claim everything
  // before the others start.
  EXPECT_LE(threads.size(), 4u);
}

TEST(Parallel, WithoutThreadsEverythingRunsOnceOnTheCaller) {
  NoThreads none;
  // Shows that the refusal is in force, without which the checks below would prove little.
  EXPECT_THROW(spawn([] {}), std::system_error);
  constexpr std::size_t n = 50;
  std::vector<int> runs(n);  // plain ints: only the caller may touch them
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  Result<> r = ParallelFor(Context::Background(), n, 8, [&](std::size_t i) {
    if (std::this_thread::get_id() != caller) elsewhere++;
    runs[i]++;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(elsewhere.load(), 0);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << i;

  // A failure is reported once, and the items after it are not started.
  int failures = 0;
  // With the caller alone, items run in index order, so item 4 is certain not to have started when
  // item 3 fails.
  std::vector<int> ran(n);
  r = ParallelFor(Context::Background(), n, 8, [&](std::size_t i) -> Result<> {
    ran[i]++;
    if (i == 3) {
      ++failures;
      return Error("item 3 failed");
    }
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "item 3 failed");
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(ran[4], 0);
}

TEST(Parallel, CarriesTheFirstFailureOut) {
  static constexpr Sentinel ErrBroken{"broken"};
  std::atomic<int> thrown{0};
  Result<> r = ParallelFor(Context::Background(), 100, 4, [&](std::size_t i) -> Result<> {
    if (i == 10) return Error(ErrBroken).Wrap("item 10");
    return {};
  });
  ASSERT_FALSE(r);
  // The sentinel must still be found beneath the text that Wrap added.
  EXPECT_TRUE(r.error().Is(ErrBroken));

  // This callback returns nothing, so it takes the void branch of ParallelFor, where throwing is
  // the way to report a failure.
  r = ParallelFor(Context::Background(), 100, 4, [&](std::size_t i) {
    if (i == 0) {
      thrown++;
      throw std::runtime_error("thrown by item 0");
    }
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "thrown by item 0");
  EXPECT_EQ(thrown.load(), 1);
}

TEST(Parallel, StopsWhenTheContextEnds) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> ran{0};
  // One worker means no helpers and a fixed order: items 0 to 5 run, item 5 cancels, and the check
  // before the next claim stops the loop, hence 6 runs.
  Result<> r = ParallelFor(ctx, 1000, 1, [&](std::size_t i) {
    ran++;
    if (i == 5) cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_EQ(ran.load(), 6);
}

TEST(Parallel, TeamJoinsOnlyTheHelpersThatStarted) {
  std::atomic<int> ran{0};
  {
    NoThreads none;
    base::WorkerTeam team([&] { ran++; });
    // Grow reports no helper, and Join must return at once instead of waiting for one that never
    // started.
    EXPECT_EQ(team.Grow(3), 0);
    EXPECT_FALSE(team.Join());
  }
  EXPECT_EQ(ran.load(), 0);
  base::WorkerTeam team([&] { ran++; });
  EXPECT_EQ(team.Grow(3), 3);
  EXPECT_FALSE(team.Join());
  EXPECT_EQ(ran.load(), 3);
}

TEST(Parallel, ReleaseLaterFreesOnceWithOrWithoutThreads) {
  struct Counted {
    std::atomic<int>* freed;
    ~Counted() { (*freed)++; }
  };
  std::atomic<int> freed{0};
  {
    NoThreads none;
    ReleaseLater(std::make_shared<Counted>(&freed));
    // The refused spawn destroys the lambda that holds the last reference, so the object is gone
    // before ReleaseLater returns.
    EXPECT_EQ(freed.load(), 1);
  }
  ReleaseLater(std::make_shared<Counted>(&freed));
  // Here a pool thread frees the object at its own pace, so poll for up to 500 × 10 ms, five
  // seconds.
  for (int i = 0; i < 500 && freed < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(freed.load(), 2);
}
