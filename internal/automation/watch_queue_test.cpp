#include "internal/automation/watch_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "internal/automation/test_support.h"

namespace zz::automation {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using applog::Level;
using Items = std::vector<std::string>;

const SysTime kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 12h;
constexpr Duration kQuiet = 3s;

struct WatchQueueTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  LogCapture logs;
  std::mutex dropMu;  // guards drops; a leaf lock
  Items drops;

  ~WatchQueueTest() override { gate->Open(); }

  // Records each key (marked, when asked, if its context was already
  // cancelled); the key "busy" waits for the gate and "boom" throws.
  std::unique_ptr<WatchQueue> make(int queueSize, bool markCancelled = false) {
    auto q = NewWatchQueue(1, queueSize, kQuiet,
                           [rec = rec, gate = gate, markCancelled](const Context& ctx, const std::string& key) {
                             rec->Add(markCancelled && ctx.Done() ? key + " (cancelled)" : key);
                             if (key == "busy") gate->Wait();
                             if (key == "boom") throw std::runtime_error("it broke");
                           },
                           {clock, logs.log});
    q->OnDrop([this](const std::string& key) {
      std::lock_guard<std::mutex> lk(dropMu);
      drops.push_back(key);
    });
    return q;
  }

  void occupyWorker(WatchQueue& q) {
    q.Enqueue("busy");
    clock->Advance(kQuiet);
    ASSERT_TRUE(rec->WaitFor("busy"));
  }

  // Waits until a Stop running on another thread has armed its 5-s wait,
  // which it does after stopping the timers and closing the queue.
  void awaitStopWait(std::size_t askedBefore) {
    while (clock->Requested().size() == askedBefore) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(WatchQueueTest, BurstForOneKeyIsProcessedOnceAfterTheLastQuietTime) {
  auto q = make(64);
  for (int i = 0; i < 10; ++i) {
    if (i > 0) clock->Advance(1s);
    q->Enqueue("note.md");
  }
  EXPECT_EQ(clock->Pending(), 1u);
  clock->Advance(kQuiet - 1ms);
  EXPECT_EQ(clock->Pending(), 1u);  // still waiting: nothing was queued
  clock->Advance(1ms);
  EXPECT_EQ(clock->Pending(), 0u);
  EXPECT_TRUE(q->Stop());  // keys already queued are processed before Stop returns
  EXPECT_EQ(rec->Items(), (Items{"note.md"}));
}

TEST_F(WatchQueueTest, KeysWaitIndependently) {
  auto q = make(64);
  q->Enqueue("a.md");
  clock->Advance(1s);
  q->Enqueue("b.md");
  clock->Advance(2s);
  ASSERT_TRUE(rec->WaitFor("a.md"));
  EXPECT_EQ(rec->Items(), (Items{"a.md"}));
  q->Enqueue("a.md");  // a new wait for a, while b's goes on
  clock->Advance(1s);
  ASSERT_TRUE(rec->WaitFor("b.md"));
  clock->Advance(2s);
  EXPECT_TRUE(q->Stop());
  EXPECT_EQ(rec->Items(), (Items{"a.md", "b.md", "a.md"}));
}

TEST_F(WatchQueueTest, KeyFindingTheQueueFullIsDropped) {
  auto q = make(64);
  occupyWorker(*q);
  Items want{"busy"};
  for (int i = 0; i < 64; ++i) {
    want.push_back("k" + std::to_string(i));
    q->Enqueue(want.back());
  }
  clock->Advance(kQuiet);  // 64 keys now wait in the queue
  q->Enqueue("extra");
  clock->Advance(kQuiet);
  {
    std::lock_guard<std::mutex> lk(dropMu);
    EXPECT_EQ(drops, (Items{"extra"}));
  }
  gate->Open();
  clock->Advance(1h);  // a dropped key is not retried
  EXPECT_TRUE(q->Stop());
  EXPECT_EQ(rec->Items(), want);
}

TEST_F(WatchQueueTest, NothingNewAfterStopButQueuedKeysAreProcessedCancelled) {
  auto q = make(64, true);
  occupyWorker(*q);
  q->Enqueue("queued.md");
  clock->Advance(kQuiet);
  q->Enqueue("waiting.md");  // its quiet time has not ended at Stop

  const auto asked = clock->Requested().size();
  auto stop = std::async(std::launch::async, [&] { return q->Stop(); });
  awaitStopWait(asked);
  EXPECT_EQ(clock->Pending(), 1u);  // only Stop's own wait
  q->Enqueue("late.md");
  EXPECT_EQ(clock->Pending(), 1u);
  gate->Open();
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(q->Stop());
  clock->Advance(1h);
  EXPECT_EQ(rec->Items(), (Items{"busy", "queued.md (cancelled)"}));
}

TEST_F(WatchQueueTest, StopWithAHungWorkerGivesUpAfterFiveSeconds) {
  auto q = make(64);
  occupyWorker(*q);
  const auto asked = clock->Requested().size();
  auto stop = std::async(std::launch::async, [&] { return q->Stop(); });
  awaitStopWait(asked);
  clock->Advance(5s - 1ms);
  EXPECT_EQ(stop.wait_for(20ms), std::future_status::timeout);
  clock->Advance(1ms);
  EXPECT_FALSE(stop.get());
  EXPECT_FALSE(q->Stop());
}

TEST_F(WatchQueueTest, FaultInProcessIsLoggedAndLaterKeysGoOn) {
  auto q = make(64);
  q->Enqueue("boom");
  clock->Advance(1s);
  q->Enqueue("after.md");
  clock->Advance(kQuiet);
  EXPECT_TRUE(q->Stop());
  EXPECT_EQ(rec->Items(), (Items{"boom", "after.md"}));
  EXPECT_TRUE(logs.Has(Level::kError, "watch-queue job panicked",
                       {{"path", std::string("boom")}, {"recovered", std::string("it broke")}}));
}

}  // namespace
}  // namespace zz::automation
