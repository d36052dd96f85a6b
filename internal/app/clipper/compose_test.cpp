// The web clipper in the application: the integration switches start and
// stop its server, and saved clips reach auto-maintenance.
#include <gtest/gtest.h>

#include <thread>

#include "internal/app/clipper/feature.h"
#include "internal/app/compose_test_support.h"
#include "internal/automation/clock.h"
#include "internal/ingest/errors.h"

namespace zz::app {
namespace {

using namespace compose;

// The calls of auto-maintenance once they number `count` (or after 2 s).
std::vector<std::string> autoMaintainCalls(Harness& h, std::size_t count) {
  for (int i = 0; i < 200 && withPrefix(h.script.log.calls(), "autoMaintain").size() != count; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return withPrefix(h.script.log.calls(), "autoMaintain");
}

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
    ClipperFeature* clipper = h.app->feature<ClipperFeature>();
    EXPECT_EQ(clipper->clipperVaultPath(), "");
    h.start();
    const fs::path clip = openNoteVault(h, {"clip.md"}, true) / "clip.md";
    EXPECT_EQ(clipper->clipperVaultPath(), (h.home.dir() / "vault").string());
    ingest::IngestResult saved;
    saved.NotePath = clip;
    saved.Encrypted = c.encrypted;
    clipper->onClipperNoteSaved(saved, c.autoSummary);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + clip.string()} : std::vector<std::string>{};
    const auto got = autoMaintainCalls(h, want.size());
    h.app->shutdown(Context::Background());
    EXPECT_EQ(got, want) << c.encrypted << c.autoSummary;
  }
}

TEST(AppClipper, ClipsIntoOneNoteWithinTheQuietTimeGiveOnePass) {
  Harness h;
  auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
  h.timings.queueTimers = clock;
  h.fakeClipper = false;
  h.make();
  h.start();
  ClipperFeature* clipper = h.app->feature<ClipperFeature>();
  ingest::IngestResult saved;
  saved.NotePath = openNoteVault(h, {"clip.md"}, true) / "clip.md";
  for (int i = 0; i < 3; ++i) {
    saved.Updated = i > 0;  // a merge into the note counts as a new clip
    clipper->onClipperNoteSaved(saved, true);
    clock->Advance(1s);
  }
  EXPECT_TRUE(autoMaintainCalls(h, 1).empty()) << "the quiet time restarts at each clip";
  clock->Advance(3s);
  const auto got = autoMaintainCalls(h, 1);
  // Nothing more arrives later.
  clock->Advance(10s);
  std::this_thread::sleep_for(50ms);
  h.app->shutdown(Context::Background());
  EXPECT_EQ(got, std::vector<std::string>{"autoMaintain " + saved.NotePath.string()});
  EXPECT_EQ(withPrefix(h.script.log.calls(), "autoMaintain").size(), 1u);
}

TEST(AppClipper, TheIntegrationSwitchesStartAndStopTheServer) {
  Harness h;
  h.fakeClipper = false;
  ASSERT_TRUE(h.peers.listenOn(std::string(kClipperListener), "0-0"));
  h.make();
  h.start();
  ClipperFeature* clipper = h.app->feature<ClipperFeature>();
  EXPECT_FALSE(clipper->clipperCreated()) << "start-up with the clipper off makes nothing";

  // With no vault open the encrypted-note callbacks refuse.
  auto wrote = clipper->writeClipperEncryptedNote(h.home.dir() / "x.md", "secret");
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().Is(ingest::ErrEncryptedFolderNeedsKey));
  auto read = clipper->readClipperNote(h.home.dir() / "x.md");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "encrypted zedizedu requires vault public key");

  vault::IntegrationsService& integrations = h.app->feature<VaultFeature>()->vault().integrations();
  ASSERT_TRUE(integrations.IntegrationsSet(R"({"webClipper":{"enabled":true}})"));
  auto on = clipper->ClipperStatus();
  ASSERT_TRUE(on) << on.error().Message();
  EXPECT_TRUE(on->Running);
  EXPECT_GT(on->Port, 0);

  ASSERT_TRUE(integrations.IntegrationsSet(R"({"webClipper":{"enabled":false}})"));
  auto off = clipper->ClipperStatus();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Running);
  EXPECT_EQ(off->Port, 0);
  h.app->shutdown(Context::Background());
}

}  // namespace
}  // namespace zz::app
