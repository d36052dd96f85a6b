// The application's start-up and shut-down orders with recording
// stand-ins, and the jobs they register.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "internal/app/compose_test_support.h"
#include "internal/app/digest/feature.h"
#include "internal/app/reminders/feature.h"
#include "internal/automation/clock.h"
#include "internal/automation/next_run.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using namespace compose;

// Loading the AI configuration, stopping the capture and closing the index are all made to fail.
// The failing steps must still appear at their place in the recorded calls, with the later steps
// after them.
TEST(AppLifecycle, StartupAndShutdownRunTheirStepsInOrderAndSurviveFailures) {
  Harness h;
  h.script.failAIConfig = true;
  h.script.failCapture = true;
  h.script.failIndexClose = true;
  h.make();
  h.start();
  // Listed in start order; the shutdown check below walks the same list backwards.
  const std::vector<std::string> google = {"google-auth",   "google-tasks",  "google-calendar",
                                           "google-drive",  "google-docs",   "google-sheets",
                                           "google-slides", "google-people", "google-meet"};
  std::vector<std::string> want = {"loadAIConfig", "pruneOldRecordings"};
  for (const auto& m : google) want.push_back("init " + m);
  for (const auto* m : {"icloud-auth", "icloud-clouddocs", "icloud-clouddrive"})
    want.push_back(std::string("init ") + m);
  want.insert(want.end(), {"registerMCPTools", "startClipperServer"});
  EXPECT_EQ(h.script.log.calls(), want);
  EXPECT_EQ(h.host->pollersRunning(), 3);  // the semantic index's background pass among them

  // Drops the start-up calls, so that the next comparison sees the shutdown alone.
  h.script.log.clear();
  h.app->shutdown(Context::Background());
  want = {"stopClipperServer", "stopMeetingCapture", "stopLocalTranscription"};
  // Within a family the modules stop in reverse, google-meet first and google-auth last. The
  // families themselves keep their order: Google stops before iCloud, although it also started
  // first.
  for (auto it = google.rbegin(); it != google.rend(); ++it) want.push_back("stop " + *it);
  want.insert(want.end(), {"stop icloud-clouddrive", "stop icloud-clouddocs", "stop icloud-auth", "closeSearchIndex"});
  EXPECT_EQ(h.script.log.calls(), want);
  EXPECT_EQ(h.host->pollersRunning(), 0);

  // Startup and shutdown return nothing, so the log is where these failures can be seen.
  const std::string log = h.logFile.text();
  for (const char* line : {"msg=\"failed to load persisted AI config\" err=\"invalid config: invalid JSON: ",
                           "msg=\"failed to stop meeting capture during shutdown\" err=\"capture device gone\"",
                           "msg=\"failed to close search index\" err=\"index locked\""}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Neither blocked job is handed its Context, so cancelling cannot end it. Shutdown has to give up
// waiting and still stop the features.
TEST(AppLifecycle, StuckJobAndPollerAreCutOffAndTheRestStops) {
  Harness h;
  auto job = std::make_shared<StuckJob>();
  auto keepRelease = std::make_shared<StuckJob>();
  // The poller starts almost at once and is waited for only briefly, which keeps the test short.
  h.timings.pollerFirstRun = 10ms;
  h.timings.pollerWaitCap = 300ms;
  h.timings.scheduler = [job](JobErrorCallback onError) -> std::shared_ptr<JobScheduler> {
    auto s = automation::NewScheduler(1, 8);
    s->OnJobError(onError);
    const auto due = std::chrono::system_clock::now() + 10ms;
    // Asked before the due time it answers that time, afterwards kNoNextRun, so the job runs once.
    s->Register({"stuck", [due](SysTime t) { return t < due ? due : automation::kNoNextRun; },
                 [job](const Context&) { return job->run(); }});
    return std::make_shared<RealScheduler>(std::move(s));
  };
  h.script.keep = [keepRelease](const Context&) { return keepRelease->run(); };
  h.make();
  h.start();
  // Both jobs have to be running before shutdown begins, or there would be nothing stuck to wait
  // for.
  for (auto* s : {job.get(), keepRelease.get()}) {
    std::unique_lock lk(s->mu);
    ASSERT_TRUE(s->cv.wait_for(lk, 5s, [&] { return s->started; }));
  }
  h.script.log.clear();
  const auto t0 = std::chrono::steady_clock::now();
  h.app->shutdown(Context::Background());
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that shutdown does wait for running work, the upper one that the wait
  // ends although both jobs are still blocked. The cap on pollers accounts for only 300 ms of it.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);
  const auto calls = h.script.log.calls();
  ASSERT_FALSE(calls.empty());
  // First and last step are both there, so the waits that ran out did not cut the feature stops
  // short.
  EXPECT_EQ(calls.front(), "stopClipperServer");
  EXPECT_EQ(calls.back(), "closeSearchIndex");
  EXPECT_NE(h.logFile.text().find("pollers did not stop in time"), std::string::npos);
  // Lets both jobs go and waits until they have ended, so that neither is still blocked when the
  // harness is destroyed.
  for (auto* s : {job.get(), keepRelease.get()}) {
    std::unique_lock lk(s->mu);
    s->released = true;
    s->cv.notify_all();
    ASSERT_TRUE(s->cv.wait_for(lk, 5s, [&] { return s->ended; }));
  }
  // The count may drop a moment after the job has ended, so it is polled for up to 200 times 10
  // ms, which is 2 seconds.
  for (int i = 0; i < 200 && h.host->pollersRunning() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.host->pollersRunning(), 0);
}

TEST(AppJobs, RegistrationsAndTheDigestRule) {
  Harness h;
  auto sched = std::make_shared<RecordingScheduler>();
  // Hands the app a scheduler whose calls and jobs the test can read, so jobs are run below by
  // calling them directly.
  h.timings.scheduler = [sched](JobErrorCallback) { return sched; };
  h.make();
  h.start();
  // The digest is the one entry that start-up removes instead of adding.
  EXPECT_EQ(sched->calls, (std::vector<std::string>{"register nightly-reindex-embeddings", "unregister daily-digest",
                                                    "register mac-reminders-periodic-sync",
                                                    "register backup-sync-periodic", "register task-sync-periodic"}));
  // A vault's stored reminders are armed as it opens.
  const fs::path vault = h.home.dir() / "vault";
  fs::create_directories(vault / zz::vault::kMetaDirName);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the reload reads it. The time "tomorrow" of the second reminder does not parse.
  std::ofstream(vault / zz::vault::kMetaDirName / "reminders.json")
      << R"({"reminders":[{"id":"r1","text":"a","fireAt":"2030-01-02T03:04:05Z","createdAt":"2026-01-01T00:00:00Z"},)"
         R"({"id":"bad","text":"b","fireAt":"tomorrow","createdAt":"2026-01-01T00:00:00Z"}]})";
  h.app->feature<RemindersFeature>()->reloadDurableReminders(vault);
  // The bad reminder comes after r1 in the file, so r1 being the last call shows that the bad one
  // registered nothing.
  EXPECT_EQ(sched->calls.back(), "register durable-reminder:r1");
  EXPECT_NE(h.logFile.text().find("reminder has an unparseable fire time, skipping"), std::string::npos);

  const auto* zone = automation::localZone();
  // A fixed instant keeps the expected run times independent of the day the test runs.
  const SysTime ref = *ParseRFC3339("2026-03-08T09:00:00Z");
  struct Case {
    std::string cadence;
    int weekday, hour, minute;
    automation::NextRunFunc want;  // empty: no digest job
  };
  // The cadence is matched by exact case: "daily" gives a job, "Daily" and an empty one give none.
  // Weekday 0 is a real day in a weekly schedule, not a missing value.
  const std::vector<Case> cases = {
      {"weekly", 3, 8, 15, automation::weeklyAt(3, 8, 15, zone)}, {"", 0, 8, 0, nullptr},
      {"daily", 0, 2, 30, automation::dailyAt(2, 30, zone)},      {"Daily", 0, 2, 30, nullptr},
      {"weekly", 0, 8, 0, automation::weeklyAt(0, 8, 0, zone)},
  };
  for (const auto& c : cases) {
    // DigestSchedule takes the weekday last, while Case lists it before the hour.
    h.app->feature<DigestFeature>()->reschedule(DigestSchedule{c.cadence, c.hour, c.minute, c.weekday});
    std::lock_guard lk(sched->mu);
    auto it = sched->jobs.find("daily-digest");
    // The cases build on each other: "Daily" follows "daily", so finding no job also proves that
    // the earlier registration was taken away.
    ASSERT_EQ(it != sched->jobs.end(), static_cast<bool>(c.want)) << c.cadence;
    if (c.want) {
      // Function objects cannot be compared, so both are asked for the run that follows the same
      // instant.
      EXPECT_EQ(it->second.NextRun(ref), c.want(ref)) << c.cadence;
    }
  }
  // The nightly job does nothing without a vault, and refreshes unforced with one.
  Context bg = Context::Background();
  EXPECT_TRUE(sched->jobs["nightly-reindex-embeddings"].Run(bg));
  h.files().SetVaultPath(h.home.dir());
  EXPECT_TRUE(sched->jobs["nightly-reindex-embeddings"].Run(bg));
  // Two runs but one entry: the run without a vault never reached the reindexing.
  EXPECT_EQ(withPrefix(h.script.log.calls(), "reindex"), std::vector<std::string>{"reindexEmbeddings force=false"});
  // Task sync every 900 seconds; switched off it has nothing to do.
  EXPECT_EQ(sched->jobs["task-sync-periodic"].NextRun(ref), ref + std::chrono::seconds(900));
  EXPECT_TRUE(sched->jobs["task-sync-periodic"].Run(bg));
  h.app->shutdown(Context::Background());
}

}  // namespace
}  // namespace zz::app
