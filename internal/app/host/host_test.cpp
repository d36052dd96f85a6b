/*
 * Checks the host against recording fakes: first the gating of dialogs, events, URLs and quitting,
 * then the pollers on a manual clock. Tests play the application through HostControl, which takes
 * the start-up and shut-down steps that Host keeps private. In the poller tests schedule time
 * moves only by Advance, while the passes run on a real task. The tests therefore wait for a pass
 * with a time-out, and sleep briefly where no pass should come.
 */
#include "internal/app/host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/testing/scoped_env.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/automation/clock.h"

namespace zz::app {
namespace {

using testing::RecordingEvents;

using namespace std::chrono_literals;

// The fakes are shared with the host, so a test can script replies and read what arrived. The
// empty timings keep the defaults.
struct Fixture {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingUrlOpener> urls = std::make_shared<platform::RecordingUrlOpener>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  Host host{{dialogs, urls, events}, {}};
};

TEST(Host, DialogsAndEventsWaitForTheReadyFlag) {
  Fixture f;
  const std::vector<Result<std::string>> early = {
      f.host.selectDirectory({"Pick", ""}),
      f.host.openFileDialog({"Open", "", {}}),
      f.host.saveFileDialog({"Save", "", "n.md", {}}),
      f.host.question({"Sure?", "", {"Yes", "No"}, "No", "No"}),
  };
  for (const auto& r : early) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "the application window is not ready yet");
    EXPECT_TRUE(r.error().Is(ErrWindowNotReady));
  }
  // Dropped, not kept for later: the list of events checked at the end holds this line once, from
  // the second emit.
  f.host.emit("index-success", "a.md");
  EXPECT_TRUE(f.dialogs->Asked().empty());
  EXPECT_TRUE(f.events->lines().empty());

  HostControl(f.host).begin(Context::Background());
  HostControl(f.host).markReady();
  // One reply is queued for two dialogs. The second finds none and returns an empty string as a
  // success, which the host passes on unchanged as a cancelled dialog.
  f.dialogs->Queue({"/home/u/n.md", ""});
  EXPECT_EQ(*f.host.saveFileDialog({"Save", "", "n.md", {}}), "/home/u/n.md");
  auto cancelled = f.host.openFileDialog({"Open", "", {}});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(f.dialogs->Asked(), (std::vector<std::string>{"save: Save", "open: Open"}));

  f.host.emit("index-success", "a.md");
  f.host.emit("digest-updated");
  // Each argument becomes one element of the payload, so the vector stays a nested list and is not
  // spread out.
  f.host.emit("synchub:drive-progress", std::vector<int>{1, 2}, Json{{"step", 3}});
  f.host.emitArgs("scheduler-error", Json::array({Json{{"job", "j"}, {"error", "boom"}}}));
  // A payload that is not an array is dropped, so five calls leave four lines.
  f.host.emitArgs("not-a-list", Json::object());
  EXPECT_EQ(f.events->lines(), (std::vector<std::string>{
                                   R"(index-success ["a.md"])",
                                   "digest-updated []",
                                   R"(synchub:drive-progress [[1,2],{"step":3}])",
                                   R"(scheduler-error [{"job":"j","error":"boom"}])",
                               }));
}

TEST(Host, OnlyWebAndMailURLsReachTheSystem) {
  struct Case {
    const char* url;
    bool handed;
  };
  // The refused URLs cover other schemes, a blank, a line break, an empty rest after the colon, a
  // scheme with a leading dash and no colon at all.
  const Case cases[] = {
      {"https://example.org/a?b=c", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:someone@example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zedizedu://app/index.html", false},
      {"https://exa mple.org", false},
      {"https://example.org/\n--flag", false},
      {"https:", false},
      {"mailto:", false},
      {"-https://example.org", false},
      {"", false},
  };
  Fixture f;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    f.host.openBrowserURL(c.url);
    // Handed on unchanged: the upper-case URL must arrive in upper case, as only the scheme
    // comparison ignores case.
    if (c.handed) expected.push_back(c.url);
  }
  EXPECT_EQ(f.urls->Opened(), expected);
}

TEST(Host, OnlyFileURLsAreOpenedAsVaultFiles) {
  Fixture f;
  EXPECT_FALSE(f.host.openFileURL("https://example.org/"));
  // The prefix must stand at the very first character.
  EXPECT_FALSE(f.host.openFileURL("-file:///x"));
  EXPECT_TRUE(f.host.openFileURL("file:///tmp/x.pdf"));
  EXPECT_EQ(f.urls->Opened(), std::vector<std::string>{"file:///tmp/x.pdf"});
}

TEST(Host, CancellingTheBackgroundLeavesTheWindowContext) {
  Fixture f;
  EXPECT_FALSE(f.host.backgroundContext().Done());
  HostControl(f.host).begin(Context::Background());
  // Copied before the cancel, to show that a context already handed out sees it too.
  Context bg = f.host.backgroundContext();
  HostControl(f.host).cancelBackground();
  EXPECT_TRUE(bg.Done());
  EXPECT_FALSE(f.host.windowContext().Done());
}

TEST(Host, ConfigFolderComesFromTheConfigurationHome) {
  // Set before the fixture is built, because the host works out its folder once, in the
  // constructor.
  base::testing::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/zz-app-test-config");
  EXPECT_EQ(Fixture().host.configDir(), fs::path("/tmp/zz-app-test-config/zariva-zedizedu"));
}

TEST(Host, QuitsTheWindowOnlyOnceReadyAnd400msLater) {
  for (bool ready : {false, true}) {
    std::mutex mu;  // guards quitAt; leaf lock
    std::condition_variable cv;
    std::optional<std::chrono::steady_clock::time_point> quitAt;
    AppPlatform p{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr};
    p.quit = [&] {
      std::lock_guard lk(mu);
      quitAt = std::chrono::steady_clock::now();
      cv.notify_all();
    };
    Host host(std::move(p), {});
    if (ready) HostControl(host).markReady();
    // Taken before the call, so the measured delay cannot come out shorter than the real one.
    const auto t0 = std::chrono::steady_clock::now();
    host.quitSoon();
    std::unique_lock lk(mu);
    // The round that is not ready waits the full 1.5 s and must see no quit; the ready round ends
    // as soon as the callback has set the time.
    EXPECT_EQ(cv.wait_for(lk, 1500ms, [&] { return quitAt.has_value(); }), ready);
    if (ready) {
      EXPECT_GE(*quitAt - t0, 400ms);
    }
  }
}

}  // namespace
}  // namespace zz::app

namespace zz::app {
namespace {

// Passes that record when they start (on the manual clock) and may be held
// until the test lets them end.
struct Passes {
  std::shared_ptr<automation::ManualClock> clock;
  SysTime start;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::seconds> began;
  int ended = 0;
  bool hold = false;

  void run() {
    std::unique_lock lk(mu);
    // Recorded before the hold, so waitBegun also counts a pass that is being held.
    began.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - start));
    cv.notify_all();
    // Waiting releases mu, so the test can read the list and lift the hold while the pass is
    // stopped here.
    cv.wait(lk, [&] { return !hold; });
    ++ended;
    cv.notify_all();
  }
  void setHold(bool h) {
    std::lock_guard lk(mu);
    hold = h;
    cv.notify_all();
  }
  bool waitBegun(std::size_t n) {
    std::unique_lock lk(mu);
    // Capped in real time, so a pass that never comes fails the test instead of hanging it.
    return cv.wait_for(lk, 5s, [&] { return began.size() >= n; });
  }
  bool waitEnded(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return ended >= n; });
  }
  std::vector<std::chrono::seconds> seen() {
    std::lock_guard lk(mu);
    return began;
  }
};

struct PollerFixture {
  std::shared_ptr<automation::ManualClock> clock = std::make_shared<automation::ManualClock>(SysTime{} + 1000h);
  std::shared_ptr<Host> host;
  Passes passes;
  PollerFixture() {
    AppTimings t;
    t.pollerClock = clock;
    t.pollerTimers = clock;
    host = std::make_shared<Host>(
        AppPlatform{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
                    std::make_shared<RecordingEvents>()},
        t);
    // Must come before startPoller, or the poller would take a context that cancelBackground does
    // not reach.
    HostControl(*host).begin(Context::Background());
    passes.clock = clock;
    // The manual clock stands still here, so this is also the instant the poller's schedule counts
    // from.
    passes.start = clock->Now();
    // The pass uses the fixture through a plain pointer, so a test has to cancel and wait for the
    // poller before the fixture goes.
    host->startPoller(1h, [this](const Context&) { passes.run(); });
  }
  // A little real time for a pass that should not start.
  void settle() { std::this_thread::sleep_for(50ms); }
};

TEST(HostPoller, TicksCountFromStartUpWhateverThePassesTake) {
  PollerFixture f;
  using S = std::vector<std::chrono::seconds>;
  // One second short of the default first-run wait of 20 s.
  f.clock->Advance(19s);
  f.settle();
  EXPECT_EQ(f.passes.seen(), S{});

  // The first pass at 20 s takes ten minutes; the next still comes at 1 h.
  f.passes.setHold(true);
  f.clock->Advance(1s);
  ASSERT_TRUE(f.passes.waitBegun(1));
  f.clock->Advance(10min);
  f.passes.setHold(false);
  ASSERT_TRUE(f.passes.waitEnded(1));
  // The clock stands at 620 s and moves on by 2979 s to 3599 s, one second before the first tick.
  // A schedule that counted from the end of the pass would not tick at 3600 s.
  f.clock->Advance(1h - 20s - 10min - 1s);
  f.settle();
  EXPECT_EQ(f.passes.seen(), S{20s});
  f.clock->Advance(1s);
  ASSERT_TRUE(f.passes.waitBegun(2));
  f.clock->Advance(1h);
  ASSERT_TRUE(f.passes.waitBegun(3));
  EXPECT_EQ(f.passes.seen(), (S{20s, 3600s, 7200s}));

  // Two ticks during one long pass make one pass when it ends.
  ASSERT_TRUE(f.passes.waitEnded(3));
  // Pass 3 has ended by now, so the hold can only catch pass 4.
  f.passes.setHold(true);
  f.clock->Advance(1h);
  ASSERT_TRUE(f.passes.waitBegun(4));
  // Moves from 10800 s to 18000 s, so the ticks at 14400 s and 18000 s both fall while pass 4 is
  // held. They raise the same flag, and pass 5 begins at 18000 s.
  f.clock->Advance(2h);
  f.passes.setHold(false);
  ASSERT_TRUE(f.passes.waitBegun(5));
  ASSERT_TRUE(f.passes.waitEnded(5));
  f.settle();
  EXPECT_EQ(f.passes.seen(), (S{20s, 3600s, 7200s, 10800s, 18000s}));

  // Shut-down waits for a running pass.
  f.passes.setHold(true);
  f.clock->Advance(1h);
  ASSERT_TRUE(f.passes.waitBegun(6));
  std::atomic<bool> stopped{false};
  // On its own thread because waitForPollers blocks until the held pass is let go. The 50 ms of
  // settling stay well inside its default cap of 5 s.
  std::thread down([&] {
    HostControl(*f.host).cancelBackground();
    HostControl(*f.host).waitForPollers();
    stopped = true;
  });
  f.settle();
  EXPECT_FALSE(stopped);
  f.passes.setHold(false);
  down.join();
  EXPECT_EQ(f.host->pollersRunning(), 0);
  // Three more tick times go by, and the count must stay at six.
  f.clock->Advance(3h);
  f.settle();
  EXPECT_EQ(f.passes.seen().size(), 6u);
}

TEST(HostPoller, ShutDownDuringTheFirstWaitMakesNoPass) {
  PollerFixture f;
  // Halfway through the first-run wait, so the task is still in waitFirst when the cancel wakes
  // it.
  f.clock->Advance(10s);
  HostControl(*f.host).cancelBackground();
  HostControl(*f.host).waitForPollers();
  EXPECT_EQ(f.host->pollersRunning(), 0);
  f.clock->Advance(2h);
  f.settle();
  EXPECT_TRUE(f.passes.seen().empty());
  // Neither the first-run timer nor the tick may stay armed, as each would keep the ended schedule
  // alive.
  EXPECT_EQ(f.clock->Pending(), 0u);
}

}  // namespace
}  // namespace zz::app
