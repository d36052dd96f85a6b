/*
 * Runs the import from the dialog to the notes on disk, with the vault's real file service and
 * path guard behind the writer port. A scripted picker stands in for the dialog and fixture
 * archives supply the data. The tests then read the notes back, or check that a refused import
 * left nothing behind.
 */
#include "internal/synchub/applehealth/import.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/health/note.h"
#include "internal/synchub/applehealth/legacy.h"
#include "internal/synchub/applehealth/reader.h"
#include "internal/synchub/applehealth/test_fixtures.h"
#include "internal/vault/file_service.h"
#include "internal/vault/guards.h"

namespace zz::synchub::applehealth {
namespace {

namespace fs = std::filesystem;
using testing::fixtures;

// The vault's own file service and guard behind the import's port.
class VaultWriter : public DayNoteWriter {
 public:
  explicit VaultWriter(const fs::path& vault) : files_(vault::FileService::Ports{}) { files_.SetVaultPath(vault); }
  Result<fs::path> RequireDestructiveTarget(const fs::path& p) override {
    // The guard gets the vault path from the file service, so the check and the write refer to the
    // same vault.
    return vault::requireDestructiveTarget(files_.VaultPath(), p);
  }
  Result<> WriteFile(const fs::path& p, std::string_view text) override { return files_.WriteFile(p, text); }

 private:
  vault::FileService files_;
};

// Plays the dialog: each call records what it was asked and takes the next answer. With no answers
// left it returns an empty path, which the import takes as a cancelled dialog.
struct Picker {
  std::vector<std::string> answers;
  std::vector<std::string> asked;
  FilePicker fn() {
    // The function keeps a pointer to this Picker, which must therefore outlive it and stay in
    // place.
    return [this](std::string_view title, std::string_view filter, std::string_view pattern) -> Result<std::string> {
      asked.push_back(std::string(title) + "|" + std::string(filter) + "|" + std::string(pattern));
      if (answers.empty()) return std::string();
      std::string a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

// A file that can't be opened gives an empty string, so a missing note fails the checks that
// follow.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fixed time, so that the UpdatedAt read back from a note can be compared exactly.
const SysTime kNow = SysTime(std::chrono::seconds(1709900000));

TEST(AppleHealthImportOperation, WritesOneNotePerDay) {
  base::testing::TempDir dir;
  const fs::path vault = dir.path() / "vault";
  fs::create_directories(vault);
  VaultWriter writer(vault);
  Picker picker;
  picker.answers = {(fixtures() / "export.zip").string()};
  auto n = ImportAppleHealthArchive(Context::Background(), vault, picker.fn(), writer, kNow);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 3);
  // Must hold before asked[0] is read, hence ASSERT and not EXPECT.
  ASSERT_EQ(picker.asked.size(), 1u);
  EXPECT_EQ(picker.asked[0], "Choose Apple Health export.zip or export.xml|Archives|*.zip;*.xml");
  // The three days of the fixture, each filed under its year.
  for (const char* date : {"2024-03-05", "2024-03-06", "2024-03-07"}) {
    SCOPED_TRACE(date);
    const fs::path note = vault / "Health/Sources/apple_health_export/2024" / (std::string(date) + ".md");
    const std::string text = slurp(note);
    EXPECT_TRUE(HasHealthSensitivity(text));
    auto day = health::FromFields(vault::ParseFrontMatter(text).frontMatter);
    ASSERT_TRUE(day) << day.error().Message();
    EXPECT_EQ(day->Date, date);
    EXPECT_EQ(day->UpdatedAt, kNow);
  }

  // A second import rewrites the same notes with the new time.
  picker.answers = {(fixtures() / "export.xml").string()};
  const SysTime later = kNow + std::chrono::hours(1);
  // Notes that replace existing ones count as written, so the result is 3 again.
  ASSERT_EQ(*ImportAppleHealthArchive(Context::Background(), vault, picker.fn(), writer, later), 3);
  auto again = health::FromFields(
      vault::ParseFrontMatter(slurp(vault / "Health/Sources/apple_health_export/2024/2024-03-05.md")).frontMatter);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->UpdatedAt, later);
}

TEST(AppleHealthImportOperation, CancelNoVaultAndRefusals) {
  base::testing::TempDir dir;
  const fs::path vault = dir.path() / "vault";
  fs::create_directories(vault);
  VaultWriter writer(vault);
  Picker picker;

  // The picker has no answers here, so this is the cancelled dialog: success with 0 notes.
  auto cancelled = ImportAppleHealthArchive(Context::Background(), vault, picker.fn(), writer, kNow);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, 0);

  auto noVault = ImportAppleHealthArchive(Context::Background(), fs::path(), picker.fn(), writer, kNow);
  ASSERT_FALSE(noVault);
  EXPECT_EQ(noVault.error().Message(), "no vault is open");
  // The one entry is from the cancelled run above.
  EXPECT_EQ(picker.asked.size(), 1u);  // no dialog without a vault

  // This archive fails in the reader, after the dialog and before any write.
  picker.answers = {(fixtures() / "laughs.xml").string()};
  auto hostile = ImportAppleHealthArchive(Context::Background(), vault, picker.fn(), writer, kNow);
  ASSERT_FALSE(hostile);
  EXPECT_TRUE(hostile.error().Is(ErrEntities));

  FilePicker broken = [](std::string_view, std::string_view, std::string_view) -> Result<std::string> {
    return Error("file picker is unavailable without an active window");
  };
  auto noWindow = ImportAppleHealthArchive(Context::Background(), vault, broken, writer, kNow);
  ASSERT_FALSE(noWindow);
  EXPECT_EQ(noWindow.error().Message(), "file picker is unavailable without an active window");
  // Covers the four runs so far: none of them may have created the folder. The symlink below also
  // needs the name to be free.
  EXPECT_FALSE(fs::exists(vault / "Health"));

  // A Health folder that links outside the vault: the guard refuses and
  // nothing lands outside.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, vault / "Health");
  picker.answers = {(fixtures() / "export.xml").string()};
  // The note's path lies inside the vault by its text alone; it is the link that leads outside.
  // The guard has to follow it to refuse.
  auto escaped = ImportAppleHealthArchive(Context::Background(), vault, picker.fn(), writer, kNow);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().Message(), "path is outside the vault");
  EXPECT_TRUE(fs::is_empty(outside));
}

// Calls the writing step directly, with no dialog or archive. The bad day stands in the middle, so
// a count of 2 shows that the loop went on past it.
TEST(AppleHealthImportOperation, UnrenderableDaysAreSkipped) {
  base::testing::TempDir dir;
  VaultWriter writer(dir.path());
  std::vector<DailyMetrics> days(3);
  days[0].Date = "2024-03-05";
  days[1].Date = "0000-13-01";  // not a date: skipped, not counted
  days[2].Date = "2024-03-07";
  WriteOutcome out = writeAppleHealthRollups(writer, dir.path(), days, kNow);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.written, 2);
}

}  // namespace
}  // namespace zz::synchub::applehealth
