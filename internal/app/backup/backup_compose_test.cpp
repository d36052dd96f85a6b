// The backup job in the application: only real failures
// of a pass reach the UI.
#include <gtest/gtest.h>

#include <thread>

#include "internal/app/compose_test_support.h"
#include "internal/automation/clock.h"
#include "internal/vault/note_errors.h"

namespace zz::app {
namespace {

using namespace compose;

TEST(AppJobs, OnlyRealBackupFailuresReachTheUI) {
  struct Case {
    Result<> pass;
    bool event;
  };
  const std::vector<Case> cases = {
      {Error("rclone failed: token=ghp_abcdefghijklmnopqrstuvwxyz0123456789 rejected"), true},
      {Error(backup::ErrBackupNotEnabled), false},
      {Error(vault::ErrNoVaultOpen), false},
      {Error(backup::ErrBackupInProgress).Wrap("backup"), false},
      {Result<>(), false},
  };
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    // The queue holds every run the steps below make due (the two
    // 15-minute jobs' 48, the daily jobs' and the backup's), so none is
    // dropped however far the one worker falls behind.
    h.timings.scheduler = [clock](JobErrorCallback onError) -> std::shared_ptr<JobScheduler> {
      auto s = automation::NewScheduler(1, 128, {clock, clock, nullptr});
      s->OnJobError(onError);
      return std::make_shared<RealScheduler>(std::move(s));
    };
    h.script.backup = [pass = c.pass](const Context&) { return pass; };
    const std::string passError = c.pass ? "" : c.pass.error().Message();
    h.make();
    h.start();
    // Step through the scheduler's wait slices up to the first backup run,
    // then wait for the worker to reach it.
    for (int m = 0; m <= 6 * 12; ++m) clock->Advance(5min);
    for (int i = 0; i < 6000 && h.script.backupRuns.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(h.script.backupRuns.load(), 1) << passError;
    h.app->shutdown(Context::Background());  // waits for the worker, so its report is in
    // Only the backup's reports matter here.
    auto got = h.events->named("scheduler-error");
    std::erase_if(got, [](const auto& e) { return e.second["job"] != "backup-sync-periodic"; });
    if (!c.event) {
      EXPECT_TRUE(got.empty()) << passError << " " << (got.empty() ? "" : DumpJson(got[0].second));
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second["job"], "backup-sync-periodic");
    EXPECT_EQ(got[0].second["error"], applog::sanitizeForLog(passError));
    EXPECT_EQ(got[0].second["error"].get<std::string>().find("ghp_abcdef"), std::string::npos);
    EXPECT_NE(h.logFile.text().find("scheduled job failed"), std::string::npos);
  }
}

}  // namespace
}  // namespace zz::app
