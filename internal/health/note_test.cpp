/*
 * Checks rendering and reading of health notes against each other and against exact text. Two
 * builders supply fixed Days whose full note text is spelled out; a round trip renders them and a
 * third, harder Day and reads each back through the vault's front matter reader. A table of
 * handwritten front matters then covers accepted variants and refused ones.
 */
#include "internal/health/note.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/vault/frontmatter.h"

namespace zz::health {
namespace {

// The result is dereferenced unchecked, so pass only literals that parse.
SysTime at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

// Byte order of these metric keys (hrv_ms, sleep_hours, steps) is the reverse of their table
// order, so a mix-up of the two orders would show.
Day exampleDay() {
  Day d;
  d.Date = "2024-03-05";
  d.Source = "google_health";
  d.Metrics = {{"steps", 8123}, {"sleep_hours", 7.25}, {"hrv_ms", 41.5}};
  d.HRVMethod = "rmssd";
  d.UpdatedAt = at("2024-03-05T18:00:00Z");
  return d;
}

// Has no metrics, and each workout lacks something else: the first has zero kcal, the second no
// start. The pipe and the colon need care in the table and in YAML.
Day workoutDay() {
  Day d;
  d.Date = "2024-11-30";
  d.Source = "apple_health_export";
  d.Workouts = {Workout{"Run | trail", "2024-11-30 07:00:00 +0100", 42.5, 0}, Workout{"Swim", "", 30, 250.75}};
  d.DeviceID = "Watch: 9";
  // The expected note has this moment as 18:30:15Z: one hour of offset taken off and the quarter
  // second dropped.
  d.UpdatedAt = at("2024-12-01T19:30:15.250+01:00");
  return d;
}

Result<Day> readBack(const std::string& note) { return FromFields(vault::ParseFrontMatter(note).frontMatter); }

TEST(HealthRender, ExampleNoteByteForByte) {
  auto note = Render(exampleDay());
  ASSERT_TRUE(note) << note.error().Message();
  EXPECT_EQ(*note,
            "---\n"
            "title: Health 2024-03-05\n"
            "type: health-daily\n"
            "date: \"2024-03-05\"\n"
            "sensitivity: health\n"
            "sources:\n"
            "    - google_health\n"
            "metrics:\n"
            "    hrv_ms: 41.5\n"
            "    sleep_hours: 7.25\n"
            "    steps: 8123\n"
            "hrv_method: rmssd\n"
            "updated_at: \"2024-03-05T18:00:00Z\"\n"
            "---\n"
            "\n"
            "# Health 2024-03-05\n"
            "\n"
            "Generated from google_health. Edits here are replaced on the next sync.\n"
            "\n"
            "| Metric | Value |\n"
            "|---|---|\n"
            "| Steps | 8123 |\n"
            "| Sleep (h) | 7.25 |\n"
            "| HRV (ms) | 41.5 |\n");
  EXPECT_EQ(*Render(exampleDay()), *note);
}

TEST(HealthRender, WorkoutsNoMetricsAndTimes) {
  auto note = Render(workoutDay());
  ASSERT_TRUE(note) << note.error().Message();
  // The first workout has no kcal line in the front matter, yet its table row shows 0. The pipe is
  // replaced only in the table; the front matter keeps it for reading back.
  EXPECT_EQ(*note,
            "---\n"
            "title: Health 2024-11-30\n"
            "type: health-daily\n"
            "date: \"2024-11-30\"\n"
            "sensitivity: health\n"
            "sources:\n"
            "    - apple_health_export\n"
            "metrics: {}\n"
            "workouts:\n"
            "    - activity_type: Run | trail\n"
            "      start: \"2024-11-30 07:00:00 +0100\"\n"
            "      duration_min: 42.5\n"
            "    - activity_type: Swim\n"
            "      duration_min: 30\n"
            "      kcal: 250.75\n"
            "device_id: 'Watch: 9'\n"
            "updated_at: \"2024-12-01T18:30:15Z\"\n"
            "---\n"
            "\n"
            "# Health 2024-11-30\n"
            "\n"
            "Generated from apple_health_export. Edits here are replaced on the next sync.\n"
            "\n"
            "| Metric | Value |\n"
            "|---|---|\n"
            "\n"
            "## Workouts\n"
            "\n"
            "| Activity | Minutes | kcal |\n"
            "|---|---|---|\n"
            "| Run / trail | 42.5 | 0 |\n"
            "| Swim | 30 | 250.75 |\n");

  Day noTime = workoutDay();
  noTime.UpdatedAt.reset();
  EXPECT_EQ(Render(noTime)->find("updated_at"), std::string::npos);

  Day bad = exampleDay();
  // Above the upper bound of 500000 that CaseTable's error text gives for steps.
  bad.Metrics["steps"] = 600000;
  auto refused = Render(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), bad.Validate().error().Message());
}

TEST(HealthFormatValue, TwoDecimalsTrimmed) {
  // 7.456 rounds up and 0.004 rounds to 0.00, which trims to 0. The zeros of 100 and 1000000 must
  // not be trimmed, which the path for whole values ensures.
  const std::pair<double, const char*> cases[] = {{8123, "8123"}, {7.5, "7.5"}, {7.456, "7.46"}, {0.004, "0"},
                                                  {100, "100"},   {0, "0"},     {1e6, "1000000"}};
  for (auto [v, want] : cases) EXPECT_EQ(FormatValue(v), want) << v;
  EXPECT_EQ(tableCell("  a|b|c "), "a/b/c");
}

// Rendering then reading the front matter through the vault's reader gives
// the Day back; only the fraction and zone of UpdatedAt and blanks at the
// ends of texts are lost.
TEST(HealthRoundTrip, EveryRenderedFixtureReadsBack) {
  Day texts;
  texts.Date = "2024-02-29";
  texts.Source = "x1";
  // 70.123456789 and 1e-5 would come back as 70.12 and 0 if the front matter used FormatValue. A
  // metric of 0 must be kept, unlike a kcal of 0.
  texts.Metrics = {{"steps", 0},         {"weight_kg", 70.123456789}, {"water_ml", 1e-5},
                   {"workout_count", 3}, {"hrv_ms", 999.999},         {"active_kcal", 49999.5}};
  texts.HRVMethod = "sdnn";
  // A YAML reader could take yes, null, 1:30 or 2024-03-05 for a boolean, a null, a number or a
  // date, and the dash, hash and colon for syntax. All must come back as text.
  texts.Workouts = {Workout{"  yes  ", "1:30", 1440, 50000}, Workout{"- dash # hash", " lead", 0, 0},
                    Workout{"null", "2024-03-05", 12.25, 1}, Workout{"Wal\xE2\x80\xA8k", "x: y", 1, 0}};
  texts.DeviceID = " Phone 'quoted' ";
  // In UTC this is 2024-03-01T07:59:59 and a fraction. Rounding instead of flooring would make it
  // 08:00:00.
  texts.UpdatedAt = at("2024-02-29T23:59:59.999999999-08:00");

  for (const Day& original : {exampleDay(), workoutDay(), texts}) {
    SCOPED_TRACE(original.Date);
    auto note = Render(original);
    ASSERT_TRUE(note) << note.error().Message();
    auto back = readBack(*note);
    ASSERT_TRUE(back) << back.error().Message() << "\n" << *note;
    // Holds what a read should give. Date, Source and HRVMethod are not adjusted below, as no
    // fixture has blanks around them.
    Day want = original;
    want.DeviceID = std::string(base::TrimSpace(want.DeviceID));
    for (Workout& w : want.Workouts) {
      w.ActivityType = std::string(base::TrimSpace(w.ActivityType));
      w.Start = std::string(base::TrimSpace(w.Start));
    }
    // The time is dereferenced unchecked, so each Day in this loop must have one.
    want.UpdatedAt = std::chrono::floor<std::chrono::seconds>(*want.UpdatedAt);
    EXPECT_EQ(back->Date, want.Date);
    EXPECT_EQ(back->Source, want.Source);
    // Doubles are compared exactly, so the YAML must carry every digit needed to restore them.
    EXPECT_EQ(back->Metrics, want.Metrics);
    EXPECT_EQ(back->HRVMethod, want.HRVMethod);
    EXPECT_EQ(back->DeviceID, want.DeviceID);
    EXPECT_EQ(back->UpdatedAt, want.UpdatedAt);
    // Stops here on a mismatch, because the loop below indexes both lists with one bound.
    ASSERT_EQ(back->Workouts.size(), want.Workouts.size());
    for (std::size_t i = 0; i < want.Workouts.size(); ++i) {
      EXPECT_EQ(back->Workouts[i].ActivityType, want.Workouts[i].ActivityType);
      EXPECT_EQ(back->Workouts[i].Start, want.Workouts[i].Start);
      EXPECT_EQ(back->Workouts[i].DurationMin, want.Workouts[i].DurationMin);
      EXPECT_EQ(back->Workouts[i].Kcal, want.Workouts[i].Kcal);
    }
    // Rendering what was read must give the note of the trimmed Day, so a note stays the same
    // through repeated reads and writes.
    EXPECT_EQ(*Render(*back), *Render(want));
  }
}

// Each case is a front matter run through readBack. An empty error means it must read and then
// pass check; otherwise the message must match exactly.
TEST(HealthFromFields, CaseTable) {
  // Has no closing line: each case adds its own keys and the end marker. Cases about the type or
  // an odd date write their own start.
  const std::string head = "---\ntype: health-daily\ndate: 2024-03-05\n";
  struct Case {
    const char* name;
    std::string note;
    std::string error;  // empty when it reads
    std::function<void(const Day&)> check;
  };
  // Two bad metrics fail at different stages: 1e400 reaches Validate as +Inf and fails on its
  // range, while true is stopped earlier by number().
  const std::vector<Case> cases = {
      {"sources as text", head + "sources: google_health\n---\n", "",
       [](const Day& d) { EXPECT_EQ(d.Source, "google_health"); }},
      {"sources as a one-element list", head + "sources: [google_health]\n---\n", "",
       [](const Day& d) { EXPECT_EQ(d.Source, "google_health"); }},
      {"sources with two elements", head + "sources:\n  - a1\n  - b2\n---\n",
       "invalid health rollup: sources must name exactly one source", nullptr},
      {"sources missing", head + "---\n", "invalid health rollup: sources must name exactly one source", nullptr},
      {"sources empty", head + "sources: []\n---\n", "invalid health rollup: sources must name exactly one source",
       nullptr},
      {"source as a mapping item", head + "sources:\n  - {a: 1}\n---\n",
       "invalid health rollup: sources must name exactly one source", nullptr},
      {"metric as quoted text", head + "sources: [x1]\nmetrics:\n  steps: \"8123\"\n---\n", "",
       [](const Day& d) { EXPECT_EQ(d.Metrics.at("steps"), 8123); }},
      {"metric true", head + "sources: [x1]\nmetrics:\n  steps: true\n---\n",
       "invalid health rollup: metric steps is not a number", nullptr},
      {"metric null is skipped", head + "sources: [x1]\nmetrics:\n  steps:\n  sleep_hours: 7\n---\n", "",
       [](const Day& d) {
         // Counted rather than read, because a null metric must be absent and not stored as 0.
         EXPECT_EQ(d.Metrics.count("steps"), 0u);
         EXPECT_EQ(d.Metrics.at("sleep_hours"), 7);
       }},
      {"metric out of range", head + "sources: [x1]\nmetrics:\n  steps: 1e400\n---\n",
       "invalid health rollup: metric steps=+Inf is outside 0..500000", nullptr},
      {"metrics not a mapping", head + "sources: [x1]\nmetrics: 5\n---\n", "",
       [](const Day& d) { EXPECT_TRUE(d.Metrics.empty()); }},
      {"date written as a date", head + "sources: [x1]\n---\n", "",
       [](const Day& d) { EXPECT_EQ(d.Date, "2024-03-05"); }},
      {"date off midnight", "---\ntype: health-daily\ndate: 2024-03-05T10:00:00Z\nsources: [x1]\n---\n",
       "invalid health rollup: date \"2024-03-05T10:00:00Z\" is not YYYY-MM-DD", nullptr},
      {"type with a capital", "---\ntype: Health-daily\ndate: 2024-03-05\nsources: [x1]\n---\n",
       "invalid health rollup: type is not health-daily", nullptr},
      {"type with a leading blank", "---\ntype: \" health-daily\"\ndate: 2024-03-05\nsources: [x1]\n---\n",
       "invalid health rollup: type is not health-daily", nullptr},
      {"workouts not mappings", head + "sources: [x1]\nworkouts:\n  - run\n---\n",
       "invalid health rollup: workouts must be a list of mappings", nullptr},
      {"workout numbers that are not numbers",
       head + "sources: [x1]\nworkouts:\n  - activity_type: Run\n    duration_min: x\n    kcal: [1]\n---\n", "",
       [](const Day& d) {
         // The workout is kept although x and a list are not numbers; each becomes 0.
         ASSERT_EQ(d.Workouts.size(), 1u);
         EXPECT_EQ(d.Workouts[0].DurationMin, 0);
         EXPECT_EQ(d.Workouts[0].Kcal, 0);
       }},
      {"bad updated_at is no time", head + "sources: [x1]\nupdated_at: yesterday\n---\n", "",
       [](const Day& d) { EXPECT_FALSE(d.UpdatedAt); }},
      {"hrv_method trimmed, non-text device",
       head + "sources: [x1]\nmetrics: {hrv_ms: 40}\nhrv_method: \" sdnn \"\ndevice_id: [a]\n---\n", "",
       [](const Day& d) {
         EXPECT_EQ(d.HRVMethod, "sdnn");
         EXPECT_EQ(d.DeviceID, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = readBack(c.note);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << d.error().Message();
      if (c.check) c.check(*d);
      continue;
    }
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), c.error);
    // The text alone would not show that the error wraps ErrInvalid.
    EXPECT_TRUE(d.error().Is(ErrInvalid));
  }
}

}  // namespace
}  // namespace zz::health
