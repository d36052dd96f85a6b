/*
 * Pins down the path, naming, direction and snapshot rules with literal inputs and expected
 * results. Most tests call a function directly and compare strings. The snapshot test works in a
 * temporary folder, where it loads missing, partial and broken files before saving one and reading
 * it back.
 */
#include <gtest/gtest.h>

#include "internal/synchub/twodrive/engine.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/synchub/twodrive/twodrive.h"

namespace zz::synchub::twodrive {
namespace {

using std::string_literals::operator""s;

// Each refused path must give its exact message, in which the offending path is quoted and
// escaped. The embedded NUL case needs the s literal, since a plain literal converted to
// std::string would end at the NUL.
TEST(ValidateRelPath, RefusesPathsThatLeaveTheRoot) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"a//b", R"(invalid relative sync path: "a//b")"},
      {"a/./b", R"(invalid relative sync path: "a/./b")"},
      {"../x", R"(invalid relative sync path: "../x")"},
      {"/a", R"(invalid relative sync path: "/a")"},
      {"a\\b", R"(invalid relative sync path: "a\\b")"},
      {"a\0b"s, R"(invalid relative sync path: "a\x00b")"},
      {"", R"(invalid relative sync path: "")"},
      {"a/", R"(invalid relative sync path: "a/")"},
      {"docs/Plan.PROTONDOC",
       "proton native pointer files (.protondoc, .protonsheet) cannot be read, written, or deleted: "
       "docs/Plan.PROTONDOC"},
  };
  for (const auto& c : cases) {
    auto r = ValidateRelPath(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.error);
  }
  // Segments that merely begin with a dot are accepted; "." and ".." as whole segments are not.
  auto ok = ValidateRelPath("Notes/.hidden/Plan.md");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "Notes/.hidden/Plan.md");
  EXPECT_TRUE(ValidateRelPath("a\\b").error().Is(ErrInvalidRelPath));
}

// Covers upper-case suffixes, backslash folders and names that are only a suffix, which come back
// unchanged yet flagged. The last two rows show that an ordinary path is not flagged but still
// gets its slashes normalised.
TEST(PlaceholderTargetPath, NamesTheFileAPlaceholderStandsFor) {
  const struct {
    std::string path;
    std::string target;
    bool placeholder;
  } cases[] = {
      {".Report.pdf.icloud", "Report.pdf", true},
      {"Docs/.Report.pdf.ICLOUD", "Docs/Report.pdf", true},
      {"Docs\\Report.pdf.icloud", "Docs/Report.pdf", true},
      {".icloud", ".icloud", true},
      {"..icloud", "..icloud", true},
      {"X.PART", "X", true},
      {".part", ".part", true},
      {"R.pdf.proton-placeholder", "R.pdf", true},
      {"Report.pdf", "Report.pdf", false},
      {"a\\Report.pdf", "a/Report.pdf", false},
  };
  for (const auto& c : cases) {
    auto [target, is] = PlaceholderTargetPath(c.path);
    EXPECT_EQ(target, c.target) << c.path;
    EXPECT_EQ(is, c.placeholder) << c.path;
  }
}

TEST(ConflictCopyPath, NamesCopiesByLabelDayAndCounter) {
  // 2026-03-05T23:30:00-02:00 is already the 6th in UTC.
  const SysTime t = *base::ParseRFC3339("2026-03-05T23:30:00-02:00");
  const SysTime march5 = *base::ParseRFC3339("2026-03-05T10:00:00Z");
  // Counter 1 leaves the number out of the name; the next line shows 3 being written after the
  // day.
  EXPECT_EQ(conflictCopyPathN("Notes/Plan.md", "secondary", march5, 1), "Notes/Plan (conflict secondary 2026-03-05).md");
  EXPECT_EQ(conflictCopyPathN("Plan.md", "zedizedu", march5, 3), "Plan (conflict zedizedu 2026-03-05 3).md");
  // All of ".env" counts as the extension, so "file" takes the place of the empty stem.
  EXPECT_EQ(conflictCopyPathN(".env", "cloud", march5, 1), "file (conflict cloud 2026-03-05).env");
  // A blank label becomes "remote", and the day is taken in UTC: 23:30 at -02:00 is 01:30 on the
  // 6th.
  EXPECT_EQ(conflictCopyPathN("a\\README", " ", t, 2), "a/README (conflict remote 2026-03-06 2)");
}

TEST(NormalizeDirection, KeepsOnlyTheTwoOneWayValues) {
  EXPECT_EQ(NormalizeDirection(" cloud_to_zedizedu\n"), kCloudToVault);
  EXPECT_EQ(NormalizeDirection("zedizedu_to_cloud"), kVaultToCloud);
  // Matching is case-sensitive, so "Cloud_To_Zedizedu" falls back to two-way like any unknown
  // word.
  for (const char* d : {"", "Cloud_To_Zedizedu", "two_way", "sideways"}) EXPECT_EQ(NormalizeDirection(d), kTwoWay) << d;
}

TEST(ExportedSecondaryPath, GivesTheExportTheModesExtension) {
  EXPECT_EQ(exportedSecondaryPath("Plans/Budget.gdoc", "docx"), "Plans/Budget.docx");
  // Only a lower-case ".gdoc" is replaced in these cases; the upper-case one is kept and the new
  // extension is added after it.
  EXPECT_EQ(exportedSecondaryPath("Plans/Budget.GDOC", "docx"), "Plans/Budget.GDOC.docx");
  // An extension that already matches the mode, whatever its case, is not added again.
  EXPECT_EQ(exportedSecondaryPath("Plans/Budget.PDF", "pdf"), "Plans/Budget.PDF");
  // The dot in the folder "v1.2" must not be taken for the start of an extension.
  EXPECT_EQ(exportedSecondaryPath("v1.2/Budget", "md"), "v1.2/Budget.md");
}

TEST(Snapshot, LoadsOldAndPartialFilesAndRefusesBadJson) {
  base::testing::TempDir dir;
  const std::string path = (dir / "snap.json").string();
  auto missing = LoadSnapshot(path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->SchemaVersion, 1);
  EXPECT_TRUE(missing->Entries.empty());

  // Members absent from the file keep their defaults, so the schema version is still 1.
  ASSERT_TRUE(base::atomicWriteFile(path, R"({"pairId":"p"})", 0600));
  auto partial = LoadSnapshot(path);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->SchemaVersion, 1);
  EXPECT_EQ(partial->PairID, "p");

  ASSERT_TRUE(base::atomicWriteFile(path, "{\"entries\":", 0600));
  auto bad = LoadSnapshot(path);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::HasPrefix(bad.error().Message(), "corrupt twodrive baseline snapshot: ")) << bad.error().Message();

  Snapshot s;
  // Zero is set on purpose: the saved text below must show version 1.
  s.SchemaVersion = 0;
  s.PairID = "pair_1";
  s.ExportMode = "md";
  BaselineEntry e;
  e.Key = e.PrimaryPath = e.SecondaryPath = "a.md";
  e.PrimaryHash = "sha256:x";
  e.PrimarySize = 3;
  e.UpdatedAt = *base::ParseRFC3339("2026-03-05T10:00:00.5Z");
  s.Entries["a.md"] = e;
  // The folder "sub" does not exist yet, so this also checks that saving creates it.
  ASSERT_TRUE(SaveSnapshot((dir / "sub/snap.json").string(), s));
  auto text = base::readWholeFile(dir / "sub/snap.json");
  ASSERT_TRUE(text);
  // Compares the whole file, fixing member order and indentation. The false pushOnly and
  // isNativeDoc flags are left out, while empty hashes and zero sizes are written.
  EXPECT_EQ(*text, R"({
  "schemaVersion": 1,
  "pairId": "pair_1",
  "exportMode": "md",
  "entries": {
    "a.md": {
      "key": "a.md",
      "primaryPath": "a.md",
      "secondaryPath": "a.md",
      "primaryHash": "sha256:x",
      "secondaryHash": "",
      "primarySize": 3,
      "secondarySize": 0,
      "updatedAt": "2026-03-05T10:00:00.5Z"
    }
  }
})");
  auto back = LoadSnapshot((dir / "sub/snap.json").string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Entries.at("a.md").UpdatedAt, e.UpdatedAt);
  EXPECT_EQ(back->Entries.at("a.md").PrimarySize, 3);
}

}  // namespace
}  // namespace zz::synchub::twodrive
