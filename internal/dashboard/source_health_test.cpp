/*
 * Checks the health source at two levels: directly, through the window, date and Daily note
 * helpers, and end to end, through a resolver with a fake vault and a fixed clock. Day notes are
 * rendered to text and parsed back before use, so the end-to-end tests also cover the stored
 * format. Expected rows are mostly compared whole, which makes an extra key fail a test just as a
 * missing one does. The dates all hang on kToday, so moving it means working out the windows
 * again.
 */
#include "internal/dashboard/source_health.h"

#include <gtest/gtest.h>

#include "internal/dashboard/resolver_test_support.h"
#include "internal/health/note.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;

const date::local_days kToday{date::year(2025) / 3 / 20};

Now berlinNow() { return localNow("Europe/Berlin", kToday + 10h); }

TEST(HealthSource, Window) {
  const Now now = berlinNow();
  struct Case {
    const char* range;
    std::size_t days;
    const char* last;
  };
  // "2y" is 730 days and "9999m" far more, and both are cut to 366. "0d" is not a valid count and
  // gets the default of 30.
  const Case cases[] = {
      {"", 30, "2025-03-20"},       {"400d", 366, "2025-03-20"}, {"2w", 14, "2025-03-20"},
      {"3m", 90, "2025-03-20"},     {"1y", 365, "2025-03-20"},   {"2y", 366, "2025-03-20"},
      {"9999m", 366, "2025-03-20"}, {"today", 7, "2025-03-20"},  {"yesterday", 7, "2025-03-19"},
      {"0d", 30, "2025-03-20"},     {"1d", 1, "2025-03-20"},
  };
  for (const Case& c : cases) {
    const auto w = healthWindow(now, c.range);
    EXPECT_EQ(w.size(), c.days) << c.range;
    EXPECT_EQ(w.back(), c.last) << c.range;
  }
  // Fourteen days with both ends counted: 7 to 20 March.
  EXPECT_EQ(healthWindow(now, "2w").front(), "2025-03-07");
  // A window across the change to summer time still counts calendar days.
  EXPECT_EQ(healthWindow(localNow("Europe/Berlin", date::local_days{date::year(2025) / 3 / 31} + 1h), "3d"),
            (std::vector<std::string>{"2025-03-29", "2025-03-30", "2025-03-31"}));
}

// Builds a stored note from metrics by way of health::Render and the matching file path. The HRV
// method is filled in just when hrv_ms is given, and the update time is the same for each note,
// 06:00 UTC on 20 March.
Note dayNote(const std::string& source, const std::string& date, std::map<std::string, double, std::less<>> metrics,
             std::vector<health::Workout> workouts = {}) {
  health::Day d;
  d.Date = date;
  d.Source = source;
  d.Metrics = std::move(metrics);
  d.Workouts = std::move(workouts);
  if (d.Metrics.count("hrv_ms")) d.HRVMethod = "sdnn";
  d.UpdatedAt = date::sys_days{date::year(2025) / 3 / 20} + 6h;
  auto text = health::Render(d);
  EXPECT_TRUE(text) << text.error().Message();
  return noteFromText(*health::FilePath(source, date), *text);
}

// Owns the result that w() refers into, so keep it in a variable for as long as the widget or its
// rows are used.
struct Resolved {
  ResolveResult res;
  const WidgetResult& w() const { return res.Widgets[0]; }
};

// sourceKeys is appended below "source:" in the block, so each of its lines needs an indent of two
// spaces and a line end. notePath is the dashboard's own path, which the source leaves out of its
// data.
Resolved resolveHealth(std::vector<Note> notes, const std::string& sourceKeys, const std::string& notePath = "D.md") {
  auto vault = std::make_shared<FakeVault>();
  vault->notes = std::move(notes);
  Resolver r;
  r.Vault = vault;
  const Now now = berlinNow();
  r.Now = [now] { return now; };
  return Resolved{r.Resolve(Context::Background(),
                            board({"id: h\ntype: stat\nsource:\n  kind: health.daily\n" + sourceKeys}), notePath)};
}

// Returns a pointer into rows, or null if the day has no row.
const Row* rowOf(const Rows& rows, const std::string& date) {
  for (const Row& r : rows) {
    if (r["date"] == date) return &r;
  }
  return nullptr;
}

// The error appears when no note counts as health data: an empty vault, an unrelated note, a
// health note refused for its negative steps, or a Daily note outside the window.
TEST(HealthSource, NoHealthData) {
  for (const auto& notes : {std::vector<Note>{}, std::vector<Note>{makeNote("Other/x.md")},
                            // refused by the day reader: it counts for nothing
                            std::vector<Note>{noteFromText("Health/Sources/google_health/2025/2025-03-19.md",
                                                           "---\ntype: health-daily\ndate: 2025-03-19\nsources: "
                                                           "[google_health]\nmetrics:\n  steps: -5\n---\n")},
                            // outside the window, a Daily note does not count either
                            std::vector<Note>{noteFromText("Daily/2024-01-01.md", "---\nsleep_hours: 7\n---\n")}}) {
    const Resolved run = resolveHealth(notes, "  include: daily\n");
    EXPECT_EQ(run.w().Error, kNoHealthData);
    EXPECT_EQ(run.w().ConnectAction, "connect_health");
    EXPECT_TRUE(run.w().Rows.empty());
    // The error result is not marked as protected, unlike the bare rows further down.
    EXPECT_FALSE(run.w().Encrypted);
  }
  // A day note outside the window is health data: bare rows, no error.
  const Resolved old = resolveHealth({dayNote("google_health", "2024-01-01", {{"steps", 10}})}, "  range: 7d\n");
  EXPECT_EQ(old.w().Error, "");
  // Seven days ending on 20 March start on the 14th, and just the last row carries "today".
  ASSERT_EQ(old.w().Rows.size(), 7u);
  EXPECT_EQ(old.w().Rows[6], Json::parse(R"j({"date":"2025-03-20","today":true})j"));
  EXPECT_EQ(old.w().Rows[0], Json::parse(R"j({"date":"2025-03-14"})j"));
  EXPECT_TRUE(old.w().Encrypted);
  EXPECT_TRUE(old.w().Sensitive);
}

// One vault covers both cases: two sources that overlap on 18 March, and Daily notes dated by file
// name and by modification time. The second resolve reuses the notes, which the helper takes by
// value.
TEST(HealthSource, MergedRowsAndDailyNotes) {
  std::vector<Note> notes = {
      dayNote("google_health", "2025-03-18", {{"steps", 9000}, {"resting_hr_bpm", 55}}),
      dayNote("apple_health_export", "2025-03-18", {{"steps", 8123}, {"hrv_ms", 41}},
              {{"Running", "", 30, 0}, {"Walk", "", 12.5, 0}}),
      noteFromText("Daily/2025-03-14 Friday.md",
                   "---\nworkout: true\nmood: good\ntitle: Fri\n__proto__: x\n"
                   "tags: [a]\nsteps: lots\nenergy: 3\nnested: {a: 1}\n---\nday\n"),
      noteFromText("Daily/notes.md", "---\nsleep_hours: \"7.5\"\n---\n"),
      noteFromText("Daily/D.md", "---\nsleep_hours: 3\n---\n"),  // the dashboard itself
  };
  // Index 3 is Daily/notes.md, which has no date in its fields or its name, so this time decides
  // its day.
  notes[3].Modified = ZonedTime{date::sys_days(kToday.time_since_epoch()) - date::days(3) + 12h, 1h};  // 2025-03-17
  // The path matches the last note, so its sleep_hours of 3 must not turn up in any row.
  const Resolved run = resolveHealth(notes, "  range: 1w\n  include: daily\n  field: steps\n", "Daily/D.md");
  ASSERT_EQ(run.w().Error, "");
  const Rows& rows = run.w().Rows;
  ASSERT_EQ(rows.size(), 7u);

  const Row* merged = rowOf(rows, "2025-03-18");
  ASSERT_TRUE(merged);
  // Both sources have steps and the Apple export wins with 8123 over 9000. The resting heart rate,
  // which it lacks, comes from the other source. value_sources still names both, since both
  // supplied steps.
  EXPECT_EQ(*merged, Json::parse(R"j({"date":"2025-03-18","steps":8123,"resting_hr_bpm":55,"hrv_ms":41,
      "hrv_method":"sdnn","sources":["apple_health_export","google_health"],"source":"Apple Health export, Google Health (Fitbit)",
      "workouts":"Running 30 min, Walk 12.5 min","updated_at":"2025-03-20T06:00:00Z","value":8123,
      "value_sources":"Apple Health export, Google Health (Fitbit)"})j"));

  const Row* friday = rowOf(rows, "2025-03-14");
  ASSERT_TRUE(friday);
  // What is missing matters here: "steps: lots" is no number, title and tags are kept for other
  // uses, nested is no plain value and __proto__ is no valid field name. "workout: true" gives a
  // count of 1 and also stays as a field.
  EXPECT_EQ(*friday, Json::parse(R"j({"date":"2025-03-14","workout_count":1,"sources":["daily"],
      "source":"Daily notes","energy":"3","mood":"good","workout":"true","value":null})j"));

  const Row* byModified = rowOf(rows, "2025-03-17");
  ASSERT_TRUE(byModified);
  EXPECT_EQ((*byModified)["sleep_hours"], 7.5);
  EXPECT_EQ((*rowOf(rows, "2025-03-20"))["today"], true);
  // The null comes from "field: steps"; a day without data still has a row.
  EXPECT_EQ(*rowOf(rows, "2025-03-19"), Json::parse(R"j({"date":"2025-03-19","value":null})j"));
  EXPECT_TRUE(run.w().Encrypted);
  EXPECT_TRUE(run.w().Sensitive);

  // Only the listed metrics enter the rows; Daily notes stay out without
  // include: daily.
  const Resolved some = resolveHealth(notes, "  range: 1w\n  metrics: [steps]\n");
  // The filter removes hrv_ms and with it hrv_method, while the sources and workouts remain.
  // Without a field there is no "value".
  EXPECT_EQ(*rowOf(some.w().Rows, "2025-03-18"), Json::parse(R"j({"date":"2025-03-18","steps":8123,
      "sources":["apple_health_export","google_health"],"source":"Apple Health export, Google Health (Fitbit)",
      "workouts":"Running 30 min, Walk 12.5 min","updated_at":"2025-03-20T06:00:00Z"})j"));
  EXPECT_EQ(*rowOf(some.w().Rows, "2025-03-14"), Json::parse(R"j({"date":"2025-03-14"})j"));
}

TEST(HealthSource, DailyNoteDayAndMetrics) {
  Note n = makeNote("Daily/notes.md");
  n.Modified = ZonedTime{date::sys_days{date::year(2025) / 3 / 1} + 23h, 2h};  // 2 March in its own zone
  EXPECT_EQ(dailyNoteDate(n), "2025-03-02");
  n.Path = "Daily/2025-03-14 Friday.md";
  EXPECT_EQ(dailyNoteDate(n), "2025-03-14");
  // The date field beats the file name. In UTC this moment is already 2 February, but the day as
  // written is kept.
  n.Fields = {{"date", "2025-02-01T23:30:00-05:00"}};
  EXPECT_EQ(dailyNoteDate(n), "2025-02-01");

  // "x" is no number and 99999 lies outside the bounds of exercise_min, so both are dropped, while
  // the quoted 7.5 is read as a number.
  const auto [day, has] = dailyDay("2025-03-14", Json::parse(R"j({"sleep_hours":"7.5","steps":"x",
      "exercise_min":99999,"workout":"true","water_ml":250})j"));
  EXPECT_TRUE(has);
  EXPECT_EQ(day.Source, "daily");
  EXPECT_EQ(day.Metrics, (std::map<std::string, double, std::less<>>{
                             {"sleep_hours", 7.5}, {"water_ml", 250}, {"workout_count", 1}}));
  EXPECT_FALSE(dailyDay("2025-03-14", Json::parse(R"j({"workout":false,"mood":"ok"})j")).second);
  // The logged count wins over the single workout that the flag would add.
  EXPECT_EQ(dailyDay("2025-03-14", Json::parse(R"j({"workout":true,"workout_count":"2"})j"))
                .first.Metrics.at("workout_count"),
            2);
}

}  // namespace
}  // namespace zz::dashboard
