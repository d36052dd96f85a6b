/*
 * Checks, through small hand-written notes, which texts count as legacy health notes, how their
 * lines become a DailyMetrics, and which front matter marks a note as health data. The recognition
 * and sensitivity tests run tables of text and expected answer. The parsing test reads one crowded
 * note whose lines each exercise a rule, then a few short ones. One check also passes a parsed day
 * through ToHealthDay, tying this reader to the day conversion.
 */
#include "internal/synchub/applehealth/legacy.h"

#include <string>

#include <gtest/gtest.h>

namespace zz::synchub::applehealth {
namespace {

// Type and source must match in exact case, stand unindented and sit in a block that opens on the
// first line and is closed, by "---" or "...". A quoted value followed by a comment fails: the
// text does not end in its quote, so only the comment is cut and the quotes stay in the value.
TEST(AppleHealthLegacy, Recognition) {
  struct Case {
    std::string text;
    bool legacy;
  };
  const Case cases[] = {
      {"---\ntype: health-log\nsource: apple-health\ndate: 2024-03-05\n---\n", true},
      {"---\r\ntype: health-log\r\nsource: apple-health\r\n...\r\nbody", true},
      {"---\ntype: health-log\nsource: Apple-Health\n---\n", false},
      {"---\n  type: health-log\nsource: apple-health\n---\n", false},
      {"---\ntype: \"health-log\"\nsource: 'apple-health'\n---\n", true},
      {"---\ntype: health-log # old\nsource: apple-health\n---\n", true},
      {"---\ntype: \"health-log\" # old\nsource: apple-health\n---\n", false},
      {"---\ntype: health-log\nsource: apple-health\n", false},
      {"x\n---\ntype: health-log\nsource: apple-health\n---\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHealthLogNote(c.text), c.legacy) << c.text;
  // Blanks are trimmed outside the quotes and again inside them.
  EXPECT_EQ(cleanYAMLValue("  ' a '  "), "a");
  // The first "#" has no blank before it, so it belongs to the value.
  EXPECT_EQ(cleanYAMLValue("a#b # c"), "a#b");
}

TEST(AppleHealthLegacy, Parsing) {
  // Metric lines count under whatever heading they stand, so the Steps line below Notes still
  // applies. Workout lines count only in the workouts section, which the deeper "### Morning"
  // heading does not end but "## Notes" does.
  const std::string note =
      "---\ntype: health-log\nsource: apple-health\ndate: 2024-03-05\n---\n"
      "# Health 2024-03-05\n"
      "- **Steps:** 8432.9 steps\n"
      "  - **Active Energy:** 412.5 kcal\n"
      "- **Sleep:** 420\n"
      "- **Weight:** 70.2 kg\n"
      "- **Weight:** 70.4 kg\n"
      "- **Hydration:** 1.2.3 mL\n"
      "- **Mindful Minutes:** 15\n"
      "- **Heart Rate:** 70\n"
      "## workouts\n"
      "- Running \xE2\x80\x94 30.5 min (250 kcal)\n"
      "### Morning\n"
      "- Yoga \xE2\x80\x94 1.2.3 min\n"
      "- not a workout\n"
      "## Notes\n"
      "- Walk \xE2\x80\x94 10 min\n"
      "- **Steps:** 1\n";
  DailyMetrics m;
  ASSERT_TRUE(ParseHealthLogNote(note, m));
  EXPECT_EQ(m.Date, "2024-03-05");
  EXPECT_EQ(m.Steps, 1);  // a later line of the same label replaces
  EXPECT_EQ(m.ActiveEnergyKcal, 412.5);
  EXPECT_EQ(m.SleepMinutes, 420);
  EXPECT_EQ(m.WeightKg, 70.4);
  // The number 1.2.3 cannot be read, so the field keeps its default.
  EXPECT_EQ(m.HydrationML, 0);
  EXPECT_EQ(m.MindfulMinutes, 15);
  ASSERT_EQ(m.Workouts.size(), 2u);
  EXPECT_EQ(m.Workouts[0].ActivityType, "Running");
  EXPECT_EQ(m.Workouts[0].DurationMinutes, 30.5);
  EXPECT_EQ(m.Workouts[0].EnergyKcal, 250);
  EXPECT_EQ(m.Workouts[1].ActivityType, "Yoga");
  // An unreadable duration leaves 0 but does not drop the workout.
  EXPECT_EQ(m.Workouts[1].DurationMinutes, 0);

  DailyMetrics first;
  ASSERT_TRUE(ParseHealthLogNote(
      "---\ntype: health-log\nsource: apple-health\ndate: 2024-03-05\n---\n- **Steps:** 8432.9\n- **Sleep:** 420\n",
      first));
  // The fraction is cut, not rounded; rounding would give 8433.
  EXPECT_EQ(first.Steps, 8432);
  // 420 minutes / 60 = 7 hours.
  EXPECT_EQ(ToHealthDay(first, SysTime{}).Metrics.at("sleep_hours"), 7);

  DailyMetrics none;
  EXPECT_FALSE(ParseHealthLogNote("---\ntype: health-log\nsource: apple-health\ndate: 2024-02-30\n---\n", none));
  EXPECT_FALSE(ParseHealthLogNote("---\ntype: note\n---\n", none));
  // 2024 is a leap year, so February 29 passes where February 30 fails.
  EXPECT_TRUE(ParseHealthLogNote("---\ntype: health-log\nsource: apple-health\ndate: 2024-02-29\n---\n", none));
}

// This test is looser than recognition: the key may be nested or in any case. The value must still
// be the whole word health, inside a closed block at the very start of the text.
TEST(AppleHealthLegacy, HealthSensitivity) {
  struct Case {
    std::string text;
    bool sensitive;
  };
  const Case cases[] = {
      {"---\nsensitivity: health\n---\nbody", true},
      {"---\nSensitivity: 'Health'\n---\n", true},
      {"---\nmeta:\n    sensitivity: health # private\n---\n", true},
      {"---\nsensitivity: \"health\" # private\n---\n", true},
      {"---\nsensitivity: 'health' # it's private\n---\n", true},
      {"---\nsensitivity: health-data\n---\n", false},
      {"---\nsensitivity: \"health\" extra\n---\n", false},
      {"---\nsensitivity: health\n", false},
      {"\n---\nsensitivity: health\n---\n", false},
      {"---\ntitle: x\n---\nsensitivity: health\n", false},
      {"---\n---\nsensitivity: health\n", false},
      {"---\r\nsensitivity: HEALTH\r\n---\r\n", true},
      {"\xEF\xBB\xBF---\nsensitivity: health\n---\n", true},
      {"\xEF\xBB\xBF---\r\nsensitivity: health\r\n---\r\n", true},
      {"---\nsensitivity: [health]\n---\n", true},
      {"---\nsensitivity: [private, 'Health']\n---\n", true},
      {"---\nsensitivity: private, health\n---\n", true},
      {"---\nsensitivity:\n  - private\n  # note\n  - health\n---\n", true},
      {"---\nsensitivity:\n- \"health\" # x\n---\n", true},
      {"---\nsensitivity:\n  - #health\n---\n", true},
      {"---\nsensitivity: [healthy]\n---\n", false},
      {"---\nsensitivity:\ntitle: health\n---\n", false},
      {"---\nsensitivity:\n  - private\ntags:\n  - health\n---\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasHealthSensitivity(c.text), c.sensitive) << c.text;
}

}  // namespace
}  // namespace zz::synchub::applehealth
