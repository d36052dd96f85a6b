// The template refresh and the health upgrade through the operations, and
// the conversion of legacy health-log notes.
#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/app/dashboard/dashboards_test_support.h"
#include "internal/dashboard/templates.h"
#include "internal/health/day.h"
#include "internal/health/note.h"
#include "internal/vault/frontmatter.h"

namespace zz::app {
namespace {

using namespace dashtest;

// A minimal old note with steps and sleep. The date is not checked here, which lets tests pass an
// impossible one.
std::string legacy(std::string_view date, std::string_view source = "apple-health") {
  return "---\ntype: health-log\nsource: " + std::string(source) + "\ndate: " + std::string(date) + "\n---\n# Health " +
         std::string(date) + "\n- **Steps:** 8432 steps\n- **Sleep:** 420\n";
}

// Where the converted note for a date is expected; it dereferences the result, so the date must be
// valid.
std::string dayNote(std::string_view date) { return *health::FilePath("apple_health_export", date); }

// Makes the found paths relative to the vault, so that expected lists can be written without the
// temporary root.
std::vector<std::string> rel(const Fixture& f, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.lexically_relative(f.root).string());
  return out;
}

// An outdated health board. None of its widgets reads health.daily, so in the status call it is
// the upgrade check alone that leads to the search.
const std::string kOldHealth =
    "---\ntitle: Health\ntype: dashboard\ndashboard:\n  columns: 12\n---\n\n"
    "```widget\nid: steps-sample\ntype: stat\ntitle: Steps (sample)\nspan: 4\nsource:\n  kind: inline\n  rows:\n"
    "    - value: 1\n```\n\n"
    "```widget\nid: habits-guide\ntype: text\ntitle: Guide\nspan: 12\nmarkdown: Write Daily/ notes.\n```\n";

// Each file stands for one rule of the search, and most break just one. The expected lists fix the
// order as well as the choice.
TEST(LegacyHealthLogs, WhichNotesAreFound) {
  Fixture f;
  f.write("Journal/2024-05-01-health.md", legacy("2024-05-01"));
  f.write("A/x-Health.MD", legacy("2024-05-02"));
  f.write("A/x-health.markdown", legacy("2024-05-03"));
  f.write("A/xhealth.md", legacy("2024-05-03"));
  // Right name, but a source other than Apple Health, so its content rules it out.
  f.write("A/other-health.md", legacy("2024-05-03", "fitbit"));
  f.write("Health/Sources/y-health.md", legacy("2024-05-03"));
  f.write("Health/Archive/health-log/y-health.md", legacy("2024-05-03"));
  f.write(".hidden/y-health.md", legacy("2024-05-03"));
  // 30 February does not exist, yet the note is found: the search does not check the date, and the
  // conversion is what turns it down.
  f.write("B/bad-health.md", legacy("2024-02-30"));
  std::string big = legacy("2024-05-04") + "\n";
  // Pads the note to exactly 1048576 bytes, the largest size accepted. The file after it has one
  // byte more and must be missing from the result.
  big += std::string((1 << 20) - big.size(), 'x');
  f.write("C/exact-health.md", big);
  f.write("C/over-health.md", big + "x");
  f.write("D/enc-health.md", FakeCrypto::seal(legacy("2024-05-05")));
  // A folder link back to the vault: never entered, so no loop.
  fs::create_directory_symlink(f.root, f.abs("loop"));
  // A link to a note that is found anyway under its real path; following it would list the same
  // note twice.
  fs::create_symlink(f.abs("Journal/2024-05-01-health.md"), f.abs("link-health.md"));

  auto found = f.api.legacyHealthLogs(Context::Background());
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(rel(f, *found), (std::vector<std::string>{"A/x-Health.MD", "B/bad-health.md", "C/exact-health.md",
                                                      "Journal/2024-05-01-health.md"}));
  // With the passphrase set, the sealed note can be read and joins the list; before that it was
  // passed over in silence.
  f.files.SetPassphrase("pw");
  found = f.api.legacyHealthLogs(Context::Background());
  EXPECT_EQ(rel(f, *found), (std::vector<std::string>{"A/x-Health.MD", "B/bad-health.md", "C/exact-health.md",
                                                      "D/enc-health.md", "Journal/2024-05-01-health.md"}));

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // A cancelled context must give an error, not an empty list that would look like a vault without
  // old notes.
  EXPECT_FALSE(f.api.legacyHealthLogs(ctx));
}

// Covers two notes for one day, a day note that exists already, a date that cannot be parsed and a
// sealed note in one run.
TEST(LegacyHealthLogs, ConversionWritesDayNotesAndArchives) {
  Fixture f;
  f.write("Journal/2024-05-01-health.md", legacy("2024-05-01"));
  f.write("Other/2024-05-01-health.md", legacy("2024-05-01"));  // same name, same day
  f.write("Kept/2024-05-02-health.md", legacy("2024-05-02"));
  f.write(dayNote("2024-05-02"), "mine\n");
  f.write("B/bad-health.md", legacy("2024-02-30"));
  f.write("E/2024-05-03-health.md", FakeCrypto::seal(legacy("2024-05-03")));
  f.files.SetPassphrase("pw");

  auto c = f.api.convertLegacyHealthLogs(Context::Background());
  ASSERT_TRUE(c) << c.error().Message();
  // Four: both notes for 1 May, the one for 2 May whose day note was there already, and the sealed
  // one for 3 May. The skipped one has the impossible date.
  EXPECT_EQ(c->converted, 4);
  EXPECT_EQ(c->skipped, 1);

  // Read back through the health parser, so the test checks that the written note is valid and not
  // just that it exists.
  const std::string day = f.read(dayNote("2024-05-01"));
  const auto fields = vault::ParseFrontMatter(day).frontMatter;
  auto parsed = health::FromFields(fields);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->Date, "2024-05-01");
  EXPECT_EQ(parsed->Source, "apple_health_export");
  // The user's own day note wins over the converted one, although the old note still moves to the
  // archive.
  EXPECT_EQ(f.read(dayNote("2024-05-02")), "mine\n");
  // The source was sealed, so the day note has to start with the armor header.
  EXPECT_TRUE(base::HasPrefix(f.read(dayNote("2024-05-03")), vault::kArmorHeader));

  const std::string archive = "Health/Archive/health-log/";
  EXPECT_TRUE(fs::exists(f.abs(archive + "2024-05-01-health.md")));
  // Both notes for 1 May share a file name, so the second one archived gets a number.
  EXPECT_TRUE(fs::exists(f.abs(archive + "2024-05-01-health 2.md")));
  EXPECT_TRUE(fs::exists(f.abs(archive + "2024-05-02-health.md")));
  EXPECT_FALSE(fs::exists(f.abs("Journal/2024-05-01-health.md")));
  EXPECT_TRUE(fs::exists(f.abs("B/bad-health.md")));
  // Only the unreadable one is found again.
  EXPECT_EQ(rel(f, *f.api.legacyHealthLogs(Context::Background())), std::vector<std::string>{"B/bad-health.md"});
}

// Fills all 100 names, the plain one and 2 to 100, so that no free one is left.
TEST(LegacyHealthLogs, ArchiveNamesRunOut) {
  Fixture f;
  const std::string archive = "Health/Archive/health-log/";
  f.write(archive + "n-health.md", "x");
  for (int i = 2; i <= 100; ++i) f.write(archive + "n-health " + std::to_string(i) + ".md", "x");
  f.write("J/n-health.md", legacy("2024-06-01"));
  auto r = f.api.archiveLegacyHealthLog(f.root, f.abs("J/n-health.md"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "could not archive n-health.md: too many copies");
  auto c = f.api.convertLegacyHealthLogs(Context::Background());
  // Counted as skipped although its day note was written, because the old note could not be moved
  // away.
  EXPECT_EQ(c->converted, 0);
  EXPECT_EQ(c->skipped, 1);
  EXPECT_TRUE(fs::exists(f.abs(dayNote("2024-06-01"))));  // written before the move failed
}

// Five notes with a cap of two take three runs: 2, 2 and 1. This works only because each run
// archives what it converted.
TEST(LegacyHealthLogs, ALaterRunContinuesAfterTheCap) {
  Fixture f;
  for (int d = 1; d <= 5; ++d)
    f.write("J/2024-07-0" + std::to_string(d) + "-health.md", legacy("2024-07-0" + std::to_string(d)));
  f.api.setLegacyHealthLogCap(2);
  EXPECT_EQ(f.api.convertLegacyHealthLogs(Context::Background())->converted, 2);
  EXPECT_EQ(f.api.convertLegacyHealthLogs(Context::Background())->converted, 2);
  EXPECT_EQ(f.api.convertLegacyHealthLogs(Context::Background())->converted, 1);
  for (int d = 1; d <= 5; ++d) EXPECT_TRUE(fs::exists(f.abs(dayNote("2024-07-0" + std::to_string(d)))));
}

// The vault holds two old notes, one convertible and one with an impossible date, and three
// boards: outdated, current and unrelated to health.
TEST(DashboardHealthUpgrade, StatusAndUpgrade) {
  Fixture f;
  f.write("Journal/2024-05-01-health.md", legacy("2024-05-01"));
  f.write("B/bad-health.md", legacy("2024-02-30"));
  f.write("Boards/old.md", kOldHealth);
  f.write("Boards/current.md", dashboard::Template("habits-and-health")->Markdown);
  f.write("Boards/other.md", board({"id: a\ntype: stat\nsource:\n  kind: vault.notes"}));

  auto other = f.api.DashboardHealthUpgradeStatus(Context::Background(), "Boards/other.md");
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(Json(*other).dump(), R"({"needsUpgrade":false,"legacyImports":0})");
  // The unrelated board must not start a walk, which is why its count is zero despite the two old
  // notes.
  EXPECT_EQ(f.api.legacyHealthLogWalks(), 0);
  // The current board needs no upgrade, but it shows health data, so the old notes are counted.
  // Both count, as the status does not try to convert them.
  EXPECT_EQ(Json(*f.api.DashboardHealthUpgradeStatus(Context::Background(), "Boards/current.md")).dump(),
            R"({"needsUpgrade":false,"legacyImports":2})");
  // An absolute path inside the vault is accepted as well as a relative one.
  EXPECT_EQ(Json(*f.api.DashboardHealthUpgradeStatus(Context::Background(), f.abs("Boards/old.md").string())).dump(),
            R"({"needsUpgrade":true,"legacyImports":2})");
  EXPECT_EQ(f.api.DashboardHealthUpgradeStatus(Context::Background(), ".zedizedu/x.md").error().Message(),
            "path is inside a protected vault directory (.keys or .zedizedu)");

  // Nothing to do and no conversion: nothing written, nothing sent.
  auto none = f.api.DashboardUpgradeHealth(Context::Background(), "Boards/other.md", false);
  ASSERT_TRUE(none);
  EXPECT_EQ(Json(*none).dump(), R"({"dashboardUpdated":false,"converted":0,"skipped":0})");
  EXPECT_EQ(f.updates(), 0u);

  auto up = f.api.DashboardUpgradeHealth(Context::Background(), "Boards/old.md", true);
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(Json(*up).dump(), R"({"dashboardUpdated":true,"converted":1,"skipped":1})");
  // One event, from the dashboard edit; converting notes sends none of its own.
  EXPECT_EQ(f.updates(), 1u);
  EXPECT_FALSE(dashboard::NeedsHealthUpgrade(f.read("Boards/old.md")));
  // After the upgrade the board reads real health data, so a later status call still looks for old
  // notes.
  EXPECT_TRUE(isHealthDashboard(f.read("Boards/old.md")));
  EXPECT_TRUE(fs::exists(f.abs(dayNote("2024-05-01"))));
}

// The board mixes one widget known from the daily digest template with one of the user's own.
TEST(DashboardTemplateRefresh, StatusAndRefresh) {
  Fixture f;
  const std::string old =
      board({"id: notes-velocity\ntype: stat\nspan: 4\nsource:\n  kind: vault.notes\n  aggregate: count",
             "id: mine\ntype: stat\nsource:\n  kind: vault.notes"});
  f.write("Boards/digest.md", old);
  auto s = f.api.DashboardTemplateRefreshStatus("Boards/digest.md");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->TemplateID, "daily-digest");
  // One and not two: the user's own widget is not up for replacement.
  EXPECT_EQ(s->Replaced, 1);
  ASSERT_TRUE(f.api.DashboardRefreshTemplate("Boards/digest.md"));
  EXPECT_EQ(f.updates(), 1u);
  EXPECT_EQ(f.api.DashboardTemplateRefreshStatus("Boards/digest.md")->TemplateID, "");
  auto again = f.api.DashboardRefreshTemplate("Boards/digest.md");
  ASSERT_FALSE(again);
  // A second refresh is an error and not a silent success, and the event count below stays at one.
  EXPECT_TRUE(again.error().Is(dashboard::ErrNothingToRefresh));
  EXPECT_EQ(f.updates(), 1u);
  // A path that leads out of the vault is refused even for a call that only reads.
  EXPECT_FALSE(f.api.DashboardTemplateRefreshStatus("../outside.md"));
}

}  // namespace
}  // namespace zz::app
