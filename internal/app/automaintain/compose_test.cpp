// Auto-maintenance in the application: which changed notes are queued.
#include <gtest/gtest.h>

#include <thread>

#include "internal/app/automaintain/feature.h"
#include "internal/app/compose_test_support.h"
#include "internal/automation/clock.h"

namespace zz::app {
namespace {

using namespace compose;

TEST(AppAutoMaintain, ChangedNotesAreQueuedOnlyWhenOnAndMarkdown) {
  struct Case {
    std::string path;
    std::optional<bool> setting;  // none: settings never loaded
    bool queued;
  };
  const std::vector<Case> cases = {
      {"a.md", true, true}, {"a.txt", true, false}, {"a.md", false, false}, {"a.md", std::nullopt, false}};
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    h.timings.queueTimers = clock;
    h.make();
    const std::string path = (h.home.dir() / "vault" / c.path).string();
    h.app->feature<AutoMaintainFeature>()->enqueue(path);  // before start-up there is no queue
    h.start();
    openNoteVault(h, {"a.md", "a.txt"}, c.setting);
    h.app->feature<AutoMaintainFeature>()->enqueue(path);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + path} : std::vector<std::string>{};
    for (int i = 0; i < 200 && withPrefix(h.script.log.calls(), "autoMaintain").size() != want.size(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    h.app->shutdown(Context::Background());
    EXPECT_EQ(withPrefix(h.script.log.calls(), "autoMaintain"), want) << path;
  }
}

}  // namespace
}  // namespace zz::app
