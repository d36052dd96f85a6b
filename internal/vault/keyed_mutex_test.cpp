#include "internal/vault/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using zz::vault::keyedMutex;
using namespace std::chrono_literals;

TEST(KeyedMutex, SerialisesOneKeyAndDropsIdleEntries) {
  keyedMutex m;
  int counter = 0;  // guarded by the key "k"
  std::atomic<int> inside{0}, maxInside{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto unlock = m.Lock("k");
        int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        ++counter;
        --inside;
        unlock();
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 16000);
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_EQ(m.size(), 0u);
}

TEST(KeyedMutex, KeysAreIndependentExactTexts) {
  keyedMutex m;
  auto held = m.Lock("/v/a.md");
  // Another key, even one differing only in case, is free at once.
  auto other = std::async(std::launch::async, [&] {
    auto u = m.Lock("/v/A.md");
    return true;
  });
  ASSERT_EQ(other.wait_for(2s), std::future_status::ready);

  // The same key waits until the holder releases; then the entry is shared
  // by the waiter and dropped when both are done.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto u = m.Lock("/v/a.md");
    got = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  EXPECT_EQ(m.size(), 1u);
  held();
  held();  // a second call does nothing
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(m.size(), 0u);

  // A handle released by going out of scope (or moved) releases once.
  {
    auto a = m.Lock("x");
    keyedMutex::Unlock b = std::move(a);
    a();
    EXPECT_EQ(m.size(), 1u);
  }
  EXPECT_EQ(m.size(), 0u);
}
