/*
 * Runs the Apple Health import end to end, from the connector through a scripted file dialog to
 * day notes in a temporary vault. The test first imports before the window is ready, then marks it
 * ready, queues the fixture archive and imports again. It then reads the notes back from disk and
 * parses them, so it checks what was stored and not just the returned count.
 */
#include "internal/app/synchub/applehealth/apple_health_api.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/pickers.h"
#include "internal/app/vault/feature.h"
#include "internal/health/day.h"
#include "internal/health/note.h"
#include "internal/synchub/applehealth/test_fixtures.h"
#include "internal/vault/frontmatter.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
using synchub::applehealth::testing::fixtures;

// Drops the host's events, as the test looks only at dialogs, results and files.
struct NoEvents : platform::EventSink {
  void Emit(std::string, Json) override {}
};

// Member order matters: host takes dialogs, vault takes host, and appleHealth takes the vault's
// file service, so each must be built after the one it uses and destroyed before it.
struct Fixture {
  base::testing::TempDir tmp{"zz-app-synchub"};
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  Host host{{dialogs, std::make_shared<platform::RecordingUrlOpener>(), std::make_shared<NoEvents>()}, {}};
  VaultFeature vault{host};
  AppleHealthConnector appleHealth{host, vault.vault().files()};

  // The connector reads the vault path from this file service at each import, so it has to be set
  // before the first one.
  Fixture() { vault.vault().files().SetVaultPath(tmp.path()); }
  Result<int> import(std::string dest = "") {
    return appleHealth.SyncHubImportAppleHealthArchive(Context::Background(), {std::move(dest)});
  }
};

TEST(AppleHealthImportApi, AsksThroughTheWindowsDialogAndWritesDayNotes) {
  Fixture f;
  auto early = f.import();
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(ErrFilePickerUnavailable));
  EXPECT_EQ(early.error().Message(), "file picker is unavailable without an active window");
  // An import refused for want of a window must not have opened a dialog either.
  EXPECT_TRUE(f.dialogs->Shown().empty());

  HostControl(f.host).markReady();
  f.dialogs->Queue({(fixtures() / "export.zip").string()});
  // The two clock readings bracket the import. The lower bound is floored later: an import begun
  // at 10:00:00.7 may store 10:00:00, which is before the raw reading but not before its whole
  // second.
  const auto before = std::chrono::system_clock::now();
  auto n = f.import("Elsewhere");
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(n) << n.error().Message();
  // One note for each of the three dates checked below.
  EXPECT_EQ(*n, 3);

  auto shown = f.dialogs->Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "open");
  EXPECT_EQ(shown[0].title, "Choose Apple Health export.zip or export.xml");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].displayName, "Archives");
  EXPECT_EQ(shown[0].filters[0].pattern, "*.zip;*.xml");

  for (const char* date : {"2024-03-05", "2024-03-06", "2024-03-07"}) {
    SCOPED_TRACE(date);
    auto rel = health::FilePath("apple_health_export", date);
    // FilePath gives a path relative to the vault, hence the join with the temporary folder.
    ASSERT_TRUE(rel);
    auto text = base::readWholeFile(f.tmp.path() / *rel);
    ASSERT_TRUE(text) << text.error().Message();
    const auto front = vault::ParseFrontMatter(*text).frontMatter;
    ASSERT_TRUE(front.count("sensitivity"));
    EXPECT_EQ(front.at("sensitivity"), "health");
    auto day = health::FromFields(front);
    ASSERT_TRUE(day) << day.error().Message();
    EXPECT_EQ(day->Date, date);
    EXPECT_EQ(day->Source, "apple_health_export");
    ASSERT_TRUE(day->UpdatedAt);
    // The note's time has whole seconds.
    EXPECT_GE(*day->UpdatedAt, std::chrono::floor<std::chrono::seconds>(before));
    EXPECT_LE(*day->UpdatedAt, after);
  }
  // The requested destination is not where notes go.
  EXPECT_FALSE(fs::exists(f.tmp.path() / "Elsewhere"));
}

}  // namespace
}  // namespace zz::app
