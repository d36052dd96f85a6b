// The day operations over a real vault: resolving for a day at the present
// clock time, and the edits of the Daily note with their events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <date/tz.h>

#include "base/text.h"
#include "internal/app/dashboard/dashboards_test_support.h"
#include "internal/automation/next_run.h"
#include "internal/dashboard/daily.h"

namespace zz::app {
namespace {

using namespace dashtest;
using namespace std::chrono_literals;

// Runs the test in a fixed zone, restoring TZ after it.
struct InZone {
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    if (saved) {
      ::setenv("TZ", saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved;
};

SysTime berlin(int y, int m, int d, int hh, int mm, int ss) {
  const auto* zone = date::locate_zone("Europe/Berlin");
  const auto local = date::local_days{date::year(y) / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm) +
                     std::chrono::seconds(ss);
  return zone->to_sys(local);
}

const std::string kBoard =
    board({"id: i\ntype: intentions\nsource:\n  kind: daily.note\n  section: intentions",
           "id: s\ntype: scratchpad\nsource:\n  kind: daily.note\n  section: scratchpad",
           "id: t\ntype: checklist\nsource:\n  kind: vault.checklist\n  show: items\n  due: today"});

TEST(DashboardDay, ResolvesTheDayAtThePresentClockTime) {
  InZone tz("Europe/Berlin");
  Fixture f;
  f.write("Boards/day.md", kBoard);
  f.write("Daily/2026-03-29.md", "---\ntitle: x\n---\n## Scratchpad\n- 14:05 tea\n");
  f.write("todo.md", "- [ ] due that day 📅 2026-03-29\n- [ ] due the day after 📅 2026-03-30\n");
  // The day before the clocks change, as the present; the day asked for is
  // after the change and keeps its date and wall-clock time.
  f.api.setClock([] { return berlin(2026, 3, 28, 14, 5, 30); });
  auto r = f.api.DashboardResolveDay(Context::Background(), "Boards/day.md", "open", " 2026-03-29 ");
  ASSERT_TRUE(r) << r.error().Message();
  const Json j = *r;
  EXPECT_EQ(j["widgets"][0]["rows"][0]["path"], "Daily/2026-03-29.md");
  EXPECT_EQ(j["widgets"][1]["rows"][0]["text"], "tea");
  ASSERT_EQ(j["widgets"][2]["rows"].size(), 1u) << j["widgets"][2].dump();
  EXPECT_TRUE(j["widgets"][2]["rows"][0]["text"].get<std::string>().starts_with("due that day"));

  // The day at the present wall-clock time, to the second, also across the
  // change of the clocks.
  const auto* zone = date::locate_zone("Europe/Berlin");
  const auto day = [zone](const char* d) { return *dashboard::ParseDay(d, zone); };
  EXPECT_EQ(dayAtClock(day("2026-11-22"), berlin(2026, 11, 20, 14, 5, 30) + 400ms).instant,
            berlin(2026, 11, 22, 14, 5, 30));
  EXPECT_EQ(dayAtClock(day("2026-03-29"), berlin(2026, 3, 28, 14, 5, 30)).instant, berlin(2026, 3, 29, 14, 5, 30));
  EXPECT_EQ(FormatRFC3339(dayAtClock(day("2026-03-29"), berlin(2026, 3, 28, 14, 5, 30)).instant, true),
            "2026-03-29T14:05:30+02:00");

  f.api.setClock([] { return berlin(2026, 11, 20, 14, 5, 30); });
  auto later = f.api.DashboardResolveDay(Context::Background(), "Boards/day.md", "open", "2026-11-22");
  ASSERT_TRUE(later);
  EXPECT_EQ(Json(*later)["widgets"][0]["rows"][0]["day"], "2026-11-22");
  auto today = f.api.DashboardResolveDay(Context::Background(), "Boards/day.md", "open", "");
  ASSERT_TRUE(today);
  EXPECT_EQ(Json(*today)["widgets"][0]["rows"][0]["day"], "2026-11-20");

  EXPECT_EQ(f.api.DashboardResolveDay(Context::Background(), "Boards/day.md", "open", "22.11.2026").error().Message(),
            "day must be a date like 2026-11-22");
}

TEST(DashboardDay, EditsOfTheDailyNote) {
  InZone tz("Europe/Berlin");
  Fixture f;
  f.api.setClock([] { return berlin(2026, 11, 23, 9, 5, 59); });

  // Nothing to change: no file, no event.
  ASSERT_TRUE(f.api.DashboardSetIntention("2026-11-22", 2, "   "));
  EXPECT_FALSE(fs::exists(f.abs("Daily")));
  EXPECT_EQ(f.updates(), 0u);

  ASSERT_TRUE(f.api.DashboardSetIntention("2026-11-22", 1, "plan the week"));
  EXPECT_EQ(f.read("Daily/2026-11-22.md"),
            "---\ntitle: Sunday, Nov 22, 2026\ntags: [daily]\n---\n## Morning intentions\n\n1. [ ] plan the week\n\n");
  EXPECT_EQ(f.updates(), 1u);
  EXPECT_EQ(f.events->named("dashboard-updated")[0].second, "");

  // Yesterday's note, stamped with today's clock.
  ASSERT_TRUE(f.api.DashboardAppendScratch("2026-11-22", "  call  Ann "));
  EXPECT_TRUE(f.read("Daily/2026-11-22.md").ends_with("## Scratchpad\n\n- 09:05 call Ann\n"));

  for (const auto& [call, want] : std::vector<std::pair<Result<>, std::string>>{
           {f.api.DashboardSetIntention("2026-11-22", 4, "x"), "intention slot must be 1, 2 or 3"},
           {f.api.DashboardAppendScratch("2026-11-22", "\n"), "type something to capture first"},
           {f.api.DashboardAppendScratch("11/22/2026", "x"), "day must be a date like 2026-11-22"},
       }) {
    ASSERT_FALSE(call) << want;
    EXPECT_EQ(call.error().Message(), want);
  }
  EXPECT_EQ(f.updates(), 2u);

  vault::FileService none{{nullptr, nullptr, {}}};
  Host host{{}, {}};
  DashboardHostsApi hosts{host};
  DashboardsApi closed{host, hosts};
  closed.useFiles(none);
  EXPECT_EQ(closed.DashboardAppendScratch("2026-11-22", "x").error().Message(), "no vault is open");
}

TEST(DashboardDay, CarryOver) {
  InZone tz("Europe/Berlin");
  Fixture f;
  EXPECT_EQ(f.api.DashboardCarryOverIntentions(Context::Background(), "2026-11-22").error().Message(), "nothing unfinished to pull in");
  f.write("Daily/2026-11-21.md", "## Morning intentions\n- [ ] a\n- [x] b\n- [ ] c\n");
  ASSERT_EQ(*f.api.DashboardCarryOverIntentions(Context::Background(), "2026-11-22"), 2);
  // Pressed again: the same candidates while slots are free.
  ASSERT_EQ(*f.api.DashboardCarryOverIntentions(Context::Background(), "2026-11-22"), 1);
  const std::string full = f.read("Daily/2026-11-22.md");
  EXPECT_NE(full.find("1. [ ] a\n2. [ ] c\n3. [ ] a"), std::string::npos) << full;
  const auto before = f.updates();
  EXPECT_EQ(*f.api.DashboardCarryOverIntentions(Context::Background(), "2026-11-22"), 0);
  EXPECT_EQ(f.read("Daily/2026-11-22.md"), full);
  EXPECT_EQ(f.updates(), before);
}

TEST(DashboardDay, ConcurrentCapturesKeepEveryLine) {
  InZone tz("Europe/Berlin");
  Fixture f;
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back(
        [&f, i] { EXPECT_TRUE(f.api.DashboardAppendScratch("2026-11-22", "note " + std::to_string(i))); });
  }
  for (auto& t : threads) t.join();
  const std::string text = f.read("Daily/2026-11-22.md");
  for (int i = 0; i < 10; ++i) EXPECT_NE(text.find(" note " + std::to_string(i) + "\n"), std::string::npos) << i;
}

}  // namespace
}  // namespace zz::app
