// STAND-IN(clipper): the web clipper's hand-off to auto-maintenance in the
// application.
#include <gtest/gtest.h>

#include <thread>

#include "internal/app/compose_test_support.h"
#include "internal/automation/clock.h"

namespace zz::app {
namespace {

using namespace compose;

TEST(AppClipper, OnlyPlainClipsWithAutoSummaryReachAutoMaintenance) {
  struct Case {
    bool encrypted, autoSummary, queued;
  };
  const std::vector<Case> cases = {{false, true, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    h.timings.queueTimers = clock;
    h.fakeClipper = false;
    h.make();
    const ClipperCallbacks cb = h.app->feature<ClipperStandIn>()->callbacks();
    EXPECT_EQ(cb.VaultPath(), "");
    h.start();
    const std::string clip = (openNoteVault(h, {"clip.md"}, true) / "clip.md").string();
    EXPECT_EQ(cb.VaultPath(), (h.home.dir() / "vault").string());
    cb.OnNoteClipped(ClipResult{clip, c.encrypted}, c.autoSummary);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + clip} : std::vector<std::string>{};
    for (int i = 0; i < 200 && withPrefix(h.script.log.calls(), "autoMaintain").size() != want.size(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    h.app->shutdown(Context::Background());
    EXPECT_EQ(withPrefix(h.script.log.calls(), "autoMaintain"), want) << c.encrypted << c.autoSummary;
  }
}

}  // namespace
}  // namespace zz::app
