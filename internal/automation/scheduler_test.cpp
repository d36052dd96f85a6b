/*
 * Drives the scheduler with a hand-moved clock, so waits of minutes or hours pass at once, while
 * jobs still run on a real worker thread. The usual pattern is to register jobs, advance the clock
 * so that due timers queue them, and then wait on the shared recorder before checking. With a
 * single worker, runs follow queue order, so a marker job proves that whatever was queued ahead of
 * it is done. A gate holds that worker when a test needs the queue to fill up.
 */
#include "internal/automation/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "internal/automation/next_run.h"
#include "internal/automation/test_support.h"

namespace zz::automation {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using applog::Level;

// A fixed start, far from the default SysTime that kNoNextRun stands for.
const SysTime kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 12h;

// Due once at `due`: the first NextRun answers `due`, every later one none.
std::function<SysTime(SysTime)> oneShot(SysTime due) {
  // The flag sits behind a shared_ptr because std::function needs a copyable callable and an
  // atomic can't be copied; copies of the function share one answer. Register uses up the first
  // call, so when the timer fires and asks for a next run it gets kNoNextRun.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  return [asked, due](SysTime) { return asked->exchange(true) ? kNoNextRun : due; };
}

Job recording(std::string name, std::function<SysTime(SysTime)> next, std::shared_ptr<Recorder> rec,
              std::string item = "") {
  // The name is copied here, before the next statement moves it into the job.
  if (item.empty()) item = name;
  return Job{std::move(name), std::move(next), [rec, item](const Context&) -> Result<> {
               rec->Add(item);
               return {};
             }};
}

// Drops StopTimer, like a timer whose callback had already started when it
// was stopped, so stale callbacks still arrive.
class LateStopTimers final : public TimerService {
 public:
  explicit LateStopTimers(std::shared_ptr<ManualClock> c) : clock_(std::move(c)) {}
  TimerId AfterFunc(Duration d, std::function<void()> fn) override { return clock_->AfterFunc(d, std::move(fn)); }
  // The timer stays armed in the manual clock, and false says that it was not stopped.
  bool StopTimer(TimerId) override { return false; }

 private:
  std::shared_ptr<ManualClock> clock_;
};

// Shared by all the tests below. The jobs hold the recorder and the gate by shared_ptr, so a
// worker that outlives its scheduler's destructor, which does not wait, still has both.
struct Fixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  LogCapture logs;
  struct Failure {
    std::string job, err;
    bool queueFull;
  };
  std::mutex failMu;  // guards failures; a leaf lock
  std::vector<Failure> failures;
  int flushes = 0;

  // Lets go of a worker still held by the current gate when a test ends early.
  ~Fixture() override { gate->Open(); }

  std::unique_ptr<Scheduler> make(int queueSize, std::shared_ptr<TimerService> timers = nullptr) {
    // One worker makes the order of runs predictable. The manual clock serves as clock and timer
    // service alike unless a test passes its own timers.
    auto s = NewScheduler(1, queueSize, {clock, timers ? timers : clock, logs.log});
    // A dropped run is reported with the scheduler's lock held, so this takes only failMu and
    // makes no call into the scheduler.
    s->OnJobError([this](const std::string& job, const Error& err) {
      std::lock_guard<std::mutex> lk(failMu);
      failures.push_back({job, err.Message(), err.Is(ErrJobQueueFull)});
    });
    return s;
  }

  std::vector<Failure> failed() {
    std::lock_guard<std::mutex> lk(failMu);
    return failures;
  }

  // A job that records its start and then waits for the gate, ignoring its
  // context; returns once the one worker is inside it.
  void block(Scheduler& s, std::string name = "blocker") {
    // The gate is captured by value: a test that later puts a new gate in the fixture does not
    // change what this job waits for.
    s.Register(Job{name, oneShot(clock->Now()), [rec = rec, gate = gate, name](const Context&) {
                     rec->Add(name);
                     gate->Wait();
                     return Result<>{};
                   }});
    // The job is due now, so its timer has a zero delay and fires without the clock moving.
    clock->Advance(0ns);
    ASSERT_TRUE(rec->WaitFor(name));
  }

  // Runs a marker through the one worker: everything queued before it has
  // run once it is recorded.
  void flush(Scheduler& s) {
    // Each marker needs a name of its own, or WaitFor would be satisfied by an earlier one. The
    // marker also needs a free queue slot, since a full queue would drop it.
    std::string name = "flush" + std::to_string(++flushes);
    s.Register(recording(name, oneShot(clock->Now()), rec));
    clock->Advance(0ns);
    ASSERT_TRUE(rec->WaitFor(name));
  }

  std::vector<std::string> items() { return rec->Items(); }
};

using SchedulerTest = Fixture;
using Items = std::vector<std::string>;

// Each firing before the due time arms another slice. For 12 minutes the remainders are 12, 7 and
// 2, giving waits of 5, 5 and 2.
TEST_F(SchedulerTest, WaitsInSlicesOfAtMostFiveMinutesAndQueuesOnce) {
  struct Case {
    Duration due;
    std::vector<Duration> slices;
  };
  const Case cases[] = {
      {12min, {5min, 5min, 2min}},
      {5min, {5min}},
      {0s, {0s}},
      {-1h, {0s}},  // already past when registered: queued at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due.count());
    auto s = make(16);
    // The clock is shared by all the cases and keeps earlier requests, so only those past this
    // index belong to the case.
    const auto before = clock->Requested().size();
    s->Register(recording("job", oneShot(clock->Now() + c.due), rec));
    for (Duration slice : c.slices) clock->Advance(slice);
    // Read before flush, whose marker requests a timer too.
    const auto requested = clock->Requested();
    EXPECT_EQ(std::vector<Duration>(requested.begin() + before, requested.end()), c.slices);
    flush(*s);
    const Items got = items();
    EXPECT_EQ(std::count(got.begin(), got.end(), "job"), 1);
    EXPECT_TRUE(s->Stop());
    rec->Clear();
  }
}

// The first marker runs one second before the due time and must come out alone; at the due time
// the job is queued ahead of the second marker.
TEST_F(SchedulerTest, NotQueuedBeforeItsDueTime) {
  auto s = make(16);
  s->Register(recording("job", oneShot(clock->Now() + 12min), rec));
  clock->Advance(12min - 1s);
  flush(*s);
  clock->Advance(1s);
  flush(*s);
  EXPECT_EQ(items(), (Items{"flush1", "job", "flush2"}));
}

// A replaced registration leaves an entry with a newer generation, and Unregister leaves none;
// either way the old callback must return without queuing its job.
TEST_F(SchedulerTest, StaleTimersOfAnEarlierRegistrationDoNothing) {
  struct Case {
    const char* name;
    bool reregister;
    Items want;
  };
  const Case cases[] = {
      {"registered again", true, {"new", "flush1"}},
      {"unregistered", false, {"flush1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the marker names, so each case can expect "flush1".
    flushes = 0;
    rec->Clear();
    auto s = make(16, std::make_shared<LateStopTimers>(clock));
    s->Register(recording("a", oneShot(clock->Now() + 1min), rec, "old"));
    if (c.reregister) {
      s->Register(recording("a", oneShot(clock->Now() + 2min), rec, "new"));
    } else {
      s->Unregister("a");
    }
    clock->Advance(1min);  // the first timer still fires: it must find itself stale
    clock->Advance(1min);
    flush(*s);
    EXPECT_EQ(items(), c.want);
    EXPECT_TRUE(s->Stop());
  }
}

// A queue entry holds the job itself, not its name, so forgetting the name removes the timer for
// the next run but not the run already waiting.
TEST_F(SchedulerTest, QueuedRunStillRunsAfterUnregister) {
  auto s = make(16);
  block(*s);
  s->Register(recording("a", everyInterval(1min), rec));
  clock->Advance(1min);  // queued behind the blocker
  s->Unregister("a");
  gate->Open();
  clock->Advance(5min);  // no timer is left for "a"
  flush(*s);
  EXPECT_EQ(items(), (Items{"blocker", "a", "flush1"}));
}

// The first run is due at 10. Each firing counts on from its own due time, so 20 and 30 are
// already past and get zero delays, while 40 has to wait. With two slots and the worker blocked,
// 10 and 20 fit and 30 is dropped.
TEST_F(SchedulerTest, LatePeriodicTimerQueuesOncePerMissedIntervalAndReportsDrops) {
  struct Case {
    int queueSize;
    int runs, dropped;
  };
  // Registered at 0 with a 10-minute interval, woken at 35 minutes: the runs
  // due at 10, 20 and 30 are queued in quick succession.
  const Case cases[] = {{8, 3, 0}, {2, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queueSize);
    flushes = 0;
    rec->Clear();
    // The case before opened its gate, so block needs a new one to hold the worker.
    gate = std::make_shared<Gate>();
    {
      std::lock_guard<std::mutex> lk(failMu);
      failures.clear();
    }
    auto s = make(c.queueSize);
    block(*s);
    s->Register(recording("tick", everyInterval(10min), rec));
    // Moves the time on without running the timers due on the way, as if the machine had slept;
    // the Advance after it runs them late.
    clock->JumpAhead(35min);
    clock->Advance(0ns);
    gate->Open();
    // The 1 is the blocker. Waiting for the ticks also empties the queue, so that the marker
    // cannot be dropped.
    ASSERT_TRUE(rec->WaitForCount(1 + c.runs));
    flush(*s);
    const Items got = items();
    EXPECT_EQ(std::count(got.begin(), got.end(), "tick"), c.runs);
    const auto f = failed();
    ASSERT_EQ(f.size(), std::size_t(c.dropped));
    for (const auto& fail : f) {
      EXPECT_EQ(fail.job, "tick");
      EXPECT_TRUE(fail.queueFull);
      EXPECT_EQ(fail.err, "scheduler: job queue full, run dropped");
    }
    // The next run is armed from the last due time (30), not from the wake-up.
    clock->Advance(5min - 1s);
    flush(*s);
    clock->Advance(1s);
    flush(*s);
    const Items after = items();
    // The tick due at 40 must fall between the two markers, neither a second early nor missing.
    EXPECT_EQ(Items(after.end() - 3, after.end()),
              (Items{"flush" + std::to_string(flushes - 1), "tick", "flush" + std::to_string(flushes)}));
    EXPECT_TRUE(s->Stop());
  }
}

// A one-shot has no later run to make up for a dropped one, so the scheduler tries it again after
// five seconds. A periodic job gets no such retry.
TEST_F(SchedulerTest, DroppedOneShotIsRetriedOnceAfterFiveSeconds) {
  struct Case {
    const char* name;
    bool freeBeforeRetry;
  };
  const Case cases[] = {{"queue free again", true}, {"queue still full", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flushes = 0;
    rec->Clear();
    gate = std::make_shared<Gate>();
    {
      std::lock_guard<std::mutex> lk(failMu);
      failures.clear();
    }
    auto s = make(1);
    block(*s);
    s->Register(recording("filler", oneShot(clock->Now()), rec));
    s->Register(recording("once", oneShot(clock->Now()), rec));
    clock->Advance(0ns);  // "filler" takes the one slot, "once" is dropped
    ASSERT_EQ(failed().size(), 1u);
    EXPECT_EQ(failed()[0].job, "once");
    if (c.freeBeforeRetry) {
      gate->Open();
      // Once "filler" has started, the single slot is free for the marker below.
      ASSERT_TRUE(rec->WaitFor("filler"));
      clock->Advance(5s - 1ms);
      flush(*s);
      clock->Advance(1ms);
      ASSERT_TRUE(rec->WaitFor("once"));  // the one slot is free again for the marker
      flush(*s);
      EXPECT_EQ(items(), (Items{"blocker", "filler", "flush1", "once", "flush2"}));
    } else {
      // The worker is still held and "filler" still has the slot, so the retry fails and only logs
      // a warning.
      clock->Advance(5s);
      EXPECT_TRUE(logs.Has(Level::kWarn, "scheduler: one-shot job queue still full on retry, dropping for good",
                           {{"job", std::string("once")}}));
      gate->Open();
      ASSERT_TRUE(rec->WaitFor("filler"));
      clock->Advance(1h);  // there is no second retry
      flush(*s);
      EXPECT_EQ(items(), (Items{"blocker", "filler", "flush1"}));
    }
    // The single failure is the first drop.
    EXPECT_EQ(failed().size(), 1u);  // the retry never reports again
    EXPECT_TRUE(s->Stop());
  }
}

// A returned error goes to OnJobError alone, while something thrown goes to the log alone. A
// thrown number carries no text, so a fixed one is logged.
TEST_F(SchedulerTest, FailedRunsGoToTheCallbackAndFaultsAreLogged) {
  struct Case {
    const char* name;
    std::function<Result<>()> run;
    std::string failure;    // what OnJobError gets, empty for none
    std::string recovered;  // what the fault log says, empty for none
  };
  const Case cases[] = {
      {"error", [] { return Result<>(Errorf("disk full")); }, "disk full", ""},
      {"exception", []() -> Result<> { throw std::runtime_error("boom"); }, "", "boom"},
      {"error thrown", []() -> Result<> { throw Errorf("thrown error"); }, "", "thrown error"},
      {"text", []() -> Result<> { throw std::string("a text"); }, "", "a text"},
      {"number", []() -> Result<> { throw 42; }, "", "unknown panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flushes = 0;
    rec->Clear();
    {
      std::lock_guard<std::mutex> lk(failMu);
      failures.clear();
    }
    auto s = make(16);
    s->Register(Job{c.name, oneShot(clock->Now()), [run = c.run](const Context&) { return run(); }});
    // Runs on the same worker, so it shows both that the thread survived the throw and that the
    // job before it has finished, its report included.
    s->Register(recording("later", oneShot(clock->Now()), rec));
    clock->Advance(0ns);
    ASSERT_TRUE(rec->WaitFor("later"));
    const auto f = failed();
    if (c.failure.empty()) {
      EXPECT_TRUE(f.empty());
    } else {
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].job, c.name);
      EXPECT_EQ(f[0].err, c.failure);
    }
    const bool logged =
        logs.Has(Level::kError, "scheduler: job panicked", {{"job", std::string(c.name)}, {"recovered", c.recovered}});
    // The log is shared by the cases, but the job name in the fields keeps one case from matching
    // another's line.
    EXPECT_EQ(logged, !c.recovered.empty());
    EXPECT_TRUE(s->Stop());
  }
}

// The blocker ignores its context, so Stop has to give up on it. One more run sits in the queue
// and one periodic timer is pending, to show what Stop does with each.
TEST_F(SchedulerTest, StopWithAHungJobGivesUpAfterFiveSeconds) {
  auto s = make(16);
  block(*s);
  s->Register(recording("queued", oneShot(clock->Now()), rec));
  clock->Advance(0ns);
  s->Register(recording("periodic", everyInterval(1min), rec));
  ASSERT_EQ(clock->Pending(), 1u);
  // Taken before Stop starts, so the loop below can tell when Stop has asked for its own timer.
  // Advancing sooner would move the clock before that wait began, and the five seconds would end
  // later than the test expects.
  const auto asked = clock->Requested().size();

  auto stop = std::async(std::launch::async, [&] { return s->Stop(); });
  while (clock->Requested().size() == asked) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(clock->Requested().back(), Duration(5s));
  EXPECT_EQ(clock->Pending(), 1u);  // the periodic timer is gone; only Stop's wait is left
  clock->Advance(5s - 1ms);
  // This is real time: a short pause in which Stop must not return, one millisecond of manual time
  // before its limit.
  EXPECT_EQ(stop.wait_for(20ms), std::future_status::timeout);
  clock->Advance(1ms);
  EXPECT_FALSE(stop.get());
  EXPECT_FALSE(s->Stop());  // a second Stop answers the same at once

  s->Register(recording("late", oneShot(clock->Now()), rec));
  EXPECT_EQ(clock->Pending(), 0u);  // ignored after Stop

  gate->Open();  // the hung run ends; the run still queued is skipped
  EXPECT_TRUE(logs.WaitFor(Level::kDebug, "scheduler: skipping a queued job, the scheduler is shutting down",
                           {{"job", std::string("queued")}}));
  // The skipped run never reached its recorder.
  EXPECT_EQ(items(), (Items{"blocker"}));
}

// Nothing in the test lets an hour pass, so only the cancelled context can end the sleep. TRY then
// returns that error, which counts as a failed run and reaches the callback before Stop sees the
// worker finish.
TEST_F(SchedulerTest, StopCancelsTheContextOfARunningJob) {
  auto s = make(16);
  s->Register(Job{"waits", oneShot(clock->Now()), [rec = rec](const Context& ctx) -> Result<> {
                    rec->Add("started");
                    TRY(ctx.SleepFor(1h));
                    return {};
                  }});
  clock->Advance(0ns);
  ASSERT_TRUE(rec->WaitFor("started"));
  EXPECT_TRUE(s->Stop());
  // A repeated Stop gives the remembered answer, here true because the workers had finished.
  EXPECT_TRUE(s->Stop());
  const auto f = failed();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].err, "context canceled");
}

TEST_F(SchedulerTest, DefaultsForWorkersAndQueueSize) {
  // 0 workers still runs jobs; a queue size of 0 holds 16.
  auto s = NewScheduler(0, 0, {clock, clock, logs.log});
  std::atomic<int> fullDrops{0};
  s->OnJobError([&](const std::string&, const Error& e) { fullDrops += e.Is(ErrJobQueueFull); });
  block(*s);
  // One run is in the worker and 16 fit in the queue, so the last of these 17 is dropped.
  for (int i = 0; i < 17; ++i) {
    s->Register(recording("j" + std::to_string(i), oneShot(clock->Now()), rec));
  }
  clock->Advance(0ns);
  // Can be checked at once, since drops are reported from the timer callbacks that Advance runs.
  EXPECT_EQ(fullDrops.load(), 1);
  gate->Open();
  // The blocker and the 16 queued runs make 17. The dropped one is not retried, as the clock stays
  // where it is.
  EXPECT_TRUE(rec->WaitForCount(17));
  EXPECT_TRUE(s->Stop());
}

}  // namespace
}  // namespace zz::automation
