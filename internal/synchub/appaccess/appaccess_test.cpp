/*
 * Checks the outcome words, the stored file and the locking against real files in a temporary
 * folder. The first test runs as one sequence in which each step builds on the file left by the
 * step before.
 */
#include "internal/synchub/appaccess/appaccess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/macnotes/notes.h"
#include "internal/macreminders/client.h"

namespace zz::synchub::appaccess {
namespace {

namespace fs = std::filesystem;

TEST(AppAccess, OutcomesAreRememberedPerAppAndOnlyWhenKnown) {
  base::testing::TempDir dir;
  // This folder doesn't exist yet, so the first outcome that is stored also has to create it.
  const auto settings = dir / "zariva-zedizedu";
  EXPECT_EQ(accessOutcome(std::nullopt), "granted");
  // Wrapping adds context to the error but must not hide which refusal it is.
  EXPECT_EQ(accessOutcome(Error(macreminders::ErrNotAuthorized).Wrap("list apple reminders")), "denied");
  EXPECT_EQ(accessOutcome(Error(macnotes::ErrNotesAccessDenied).Wrap("list notes folders")), "denied");
  EXPECT_EQ(accessOutcome(Error(macreminders::ErrRunnerUnavailable)), "");
  EXPECT_EQ(accessOutcome(Error(macnotes::ErrUnsupportedPlatform)), "");

  rememberAppAccess(settings, "reminders", "");
  rememberAppAccess(settings, "calendar", "granted");
  EXPECT_FALSE(fs::exists(settings / "app-access.json"));

  rememberAppAccess(settings, "reminders", "denied");
  rememberAppAccess(settings, "notes", "granted");
  EXPECT_EQ(*base::readWholeFile(settings / "app-access.json"),
            "{\n  \"reminders\": \"denied\",\n  \"notes\": \"granted\"\n}");
  EXPECT_EQ(fs::status(settings / "app-access.json").permissions() & fs::perms::all, fs::perms(0600));
  // An unknown outcome must not erase the "denied" stored above.
  rememberAppAccess(settings, "reminders", "");
  EXPECT_EQ(loadAppAccess(settings).reminders, "denied");

  // A damaged file reads as unknown, and the next known outcome replaces it.
  std::ofstream(settings / "app-access.json") << "{not json";
  EXPECT_EQ(loadAppAccess(settings).notes, "");
  rememberAppAccess(settings, "reminders", "granted");
  EXPECT_EQ(loadAppAccess(settings).reminders, "granted");
}

TEST(AppAccess, StoredValuesAreTrimmedAndOnlyKnownOnesCount) {
  base::testing::TempDir dir;
  const std::string stored = R"({"reminders": "GRANTED", "notes": " granted "})";
  std::ofstream(dir / "app-access.json") << stored;
  const auto s = loadAppAccess(dir.path());
  EXPECT_EQ(s.reminders, "");
  EXPECT_EQ(s.notes, "granted");
  // The same outcome as stored leaves the file as it was.
  rememberAppAccess(dir.path(), "notes", "granted");
  // Comparing the raw text shows that nothing was written: a rewrite would have dropped "GRANTED"
  // and changed the layout.
  EXPECT_EQ(*base::readWholeFile(dir / "app-access.json"), stored);
  rememberAppAccess(dir.path(), "notes", "denied");
  // "GRANTED" was read as unknown, so the rewrite leaves the reminders key out.
  EXPECT_EQ(*base::readWholeFile(dir / "app-access.json"), "{\n  \"notes\": \"denied\"\n}");
}

// Each thread stores a different app's outcome in the same file. If the lock covered just the
// write, one of them could be lost. The threads are joined before the state is read.
TEST(AppAccess, ConcurrentOutcomesDoNotLoseEachOther) {
  base::testing::TempDir dir;
  std::vector<std::thread> threads;
  threads.emplace_back([&] { rememberAppAccess(dir.path(), "reminders", "granted"); });
  threads.emplace_back([&] { rememberAppAccess(dir.path(), "notes", "denied"); });
  for (auto& t : threads) t.join();
  const auto s = loadAppAccess(dir.path());
  EXPECT_EQ(s.reminders, "granted");
  EXPECT_EQ(s.notes, "denied");
}

}  // namespace
}  // namespace zz::synchub::appaccess
