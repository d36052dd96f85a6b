/*
 * Checks the vault.metrics rows and the date arithmetic under them against fixed clocks and small
 * in-memory notes. The calendar helpers come first, since the daily series takes its window from
 * them; then come the series itself and the remaining metrics, reached through vaultMetricsRows by
 * name. Expected values are written out as literal days and JSON, so key names and one-decimal
 * rounding are pinned as well. The last test also covers the error for an unknown metric and the
 * flag for protected notes.
 */
#include "internal/dashboard/source_metrics.h"

#include <gtest/gtest.h>

#include "internal/dashboard/resolver_test_support.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using date::days;
using date::local_days;

// The pointers aim into the caller's vector and go stale once it is destroyed or reallocated, so
// each call below uses them within the same expression.
std::vector<const Note*> pointers(const std::vector<Note>& notes) {
  std::vector<const Note*> out;
  for (const Note& n : notes) out.push_back(&n);
  return out;
}

local_days day(int y, unsigned m, unsigned d) { return local_days{date::year(y) / m / d}; }

TEST(VaultMetrics, CalendarArithmetic) {
  // 31 March one month back is "31 February", which rolls over into March.
  EXPECT_EQ(addMonths(day(2024, 3, 31), -1), day(2024, 3, 2));
  // February 2023 has 28 days, so "31 February" lands three days into March; in the leap year
  // above it lands two days in.
  EXPECT_EQ(addMonths(day(2023, 3, 31), -1), day(2023, 3, 3));
  EXPECT_EQ(addMonths(day(2024, 1, 31), 1), day(2024, 3, 2));
  EXPECT_EQ(addMonths(day(2024, 2, 29), -12), day(2023, 3, 1));
  // Thirteen months back from January crosses two year ends: January 2023 after twelve, December
  // 2022 after one more.
  EXPECT_EQ(addMonths(day(2024, 1, 15), -13), day(2022, 12, 15));
  struct Shift {
    long n;
    char unit;
    local_days from, want;
  };
  // The ending day belongs to the window, so the result is one day later than plain subtraction.
  // Seven days ending on 10 May start on 4 May, not 3 May. For one month from 31 March, the
  // roll-over gives 2 March and the extra day 3 March.
  const Shift shifts[] = {
      {1, 'd', day(2024, 5, 10), day(2024, 5, 10)}, {7, 'd', day(2024, 5, 10), day(2024, 5, 4)},
      {2, 'w', day(2024, 5, 10), day(2024, 4, 27)}, {1, 'm', day(2024, 3, 31), day(2024, 3, 3)},
      {1, 'y', day(2024, 2, 29), day(2023, 3, 2)},
  };
  for (const Shift& s : shifts) EXPECT_EQ(shiftBackward(s.from, s.n, s.unit), s.want) << s.n << s.unit;

  const Now now = localNow("Europe/Berlin", day(2024, 5, 10) + 15h);
  struct Bounds {
    const char* range;
    local_days first, last;
  };
  // An empty range and the unreadable "x" both give fourteen days, 27 April to 10 May. "5y" and
  // the huge day count are both cut to 366 days, which reach back to 11 May 2023 because 29
  // February 2024 lies between.
  const Bounds bounds[] = {
      {"", day(2024, 4, 27), day(2024, 5, 10)},
      {"7d", day(2024, 5, 4), day(2024, 5, 10)},
      {"today", day(2024, 5, 10), day(2024, 5, 10)},
      {"yesterday", day(2024, 5, 9), day(2024, 5, 9)},
      {"5y", day(2023, 5, 11), day(2024, 5, 10)},
      {"x", day(2024, 4, 27), day(2024, 5, 10)},
      {"99999999999d", day(2023, 5, 11), day(2024, 5, 10)},
  };
  for (const Bounds& b : bounds) {
    const dayBounds got = metricDayBounds(now, b.range);
    EXPECT_EQ(got.first, b.first) << b.range;
    EXPECT_EQ(got.last, b.last) << b.range;
  }
}

TEST(VaultMetrics, DailySeries) {
  const Now now = localNow("Europe/Berlin", day(2024, 5, 10) + 15h);
  // The time of day is read on the Berlin wall clock and converted to an instant; the stored
  // offset of 2h matches Berlin summer time in May.
  auto at = [&](const char* path, local_days d, std::chrono::minutes t, std::string body = "") {
    Note n = makeNote(path, std::move(body));
    n.Modified = ZonedTime{now.zone->to_sys(date::local_seconds(d.time_since_epoch()) + t), 2h};
    return n;
  };
  // early.md sits one minute before the 7d window opens and a.md exactly on its first midnight, so
  // the lower edge is tested from both sides.
  const std::vector<Note> notes = {
      at("early.md", day(2024, 5, 3), 23h + 59min, "not counted"),
      at("a.md", day(2024, 5, 4), 0min, "one two  three\n"),
      at("b.md", day(2024, 5, 10), 14h, "x\xC2\xA0y z"),
      at("c.md", day(2024, 5, 10), 1h, ""),
  };
  Source s;
  s.Kind = "vault.metrics";
  s.Metric = "notes_modified_daily";
  s.Range = "7d";
  const Rows counts = dailyNoteSeries(pointers(notes), s, now, false);
  ASSERT_EQ(counts.size(), 7u);
  EXPECT_EQ(counts.front(), Json::parse(R"({"date":"2024-05-04","key":"2024-05-04","value":1})"));
  // 5 May has no note but still gets a row with zero, so the series has no gaps.
  EXPECT_EQ(counts[1]["value"], 0.0);
  EXPECT_EQ(counts.back(), Json::parse(R"({"date":"2024-05-10","key":"2024-05-10","value":2})"));
  const Rows words = dailyNoteSeries(pointers(notes), s, now, true);
  EXPECT_EQ(words.front()["value"], 3.0);
  EXPECT_EQ(words.back()["value"], 3.0);  // a no-break space separates words too

  for (const char* range : {"today", "yesterday"}) {
    s.Range = range;
    EXPECT_EQ(dailyNoteSeries(pointers(notes), s, now, false).size(), 1u) << range;
  }
  // With no notes at all the length still follows the window.
  s.Range = "5y";
  const Rows year = dailyNoteSeries({}, s, now, false);
  EXPECT_EQ(year.size(), 366u);
  EXPECT_EQ(year.front()["date"], "2023-05-11");
}

TEST(VaultMetrics, ChecklistsTagsTotalsAndFlags) {
  // The bodies mix the markers -, *, +, "1." and "1)" with both [x] and [X], while [-] is no
  // checkbox. Together they hold 12 open and 3 done boxes.
  std::vector<Note> notes = {
      makeNote("b.md", "- [ ] a\n- [x] b\n1. [X] c\n", {{"tags", {"#Work", "x"}}}),
      makeNote("c.md", "- [ ] 1\n- [ ] 2\n- [ ] 3\n* [x] 4\n", {{"tags", {"work", ""}}}),
      makeNote("a.md", "- [ ] 1\n- [ ] 2\n- [ ] 3\n", {{"title", "Alpha"}}),
      makeNote("d.md", "1) [ ] 1\n+ [ ] 2\n- [ ] 3\n- [ ] 4\n- [ ] 5\n"),
      makeNote("e.md", "no boxes here\n- [-] nope\n"),
  };
  const Now now = localNow("UTC", day(2024, 5, 10) + 9h);
  // A failed call is reported and replaced by an empty Built, so the test goes on without
  // dereferencing an error.
  auto rows = [&](const std::vector<Note>& ns, const char* metric) {
    Source s;
    s.Kind = "vault.metrics";
    s.Metric = metric;
    auto r = vaultMetricsRows(pointers(ns), s, now);
    EXPECT_TRUE(r) << metric;
    return r ? *r : Built{};
  };
  const std::vector<Note> one = {notes[0]};
  EXPECT_EQ(Json(rows(one, "checklist_completion_pct").rows),
            Json::parse(R"([{"value":66.7,"open":1,"done":2,"total":3}])"));
  // Without boxes the overall metric still gives one row of zeros, while the per-note metric
  // leaves the note out.
  const std::vector<Note> none = {notes[4]};
  EXPECT_EQ(Json(rows(none, "checklist_completion_pct").rows),
            Json::parse(R"([{"value":0,"open":0,"done":0,"total":0}])"));
  EXPECT_TRUE(rows(none, "checklist_by_note").rows.empty());

  std::vector<std::string> order;
  // The listed notes have 5, 3, 3 and 1 open boxes in this order.
  for (const Row& r : rows(notes, "checklist_by_note").rows) order.push_back(r["path"]);
  EXPECT_EQ(order, (std::vector<std::string>{"d.md", "a.md", "c.md", "b.md"}));
  EXPECT_EQ(rows(notes, "checklist_by_note").rows[1],
            Json::parse(R"({"path":"a.md","title":"Alpha","key":"Alpha","value":0,"open":3,"done":0,"total":3})"));
  EXPECT_EQ(rows(notes, "checklist_by_note").rows[2]["value"], 25.0);

  // The distribution strips the leading # but keeps case and the empty tag, so "Work" and "work"
  // are separate rows. The total below counts two tags: "work" in either case, and "x".
  EXPECT_EQ(Json(rows(notes, "tag_distribution").rows), Json::parse(R"([
      {"tag":"","count":1,"key":"","value":1},{"tag":"Work","count":1,"key":"Work","value":1},
      {"tag":"work","count":1,"key":"work","value":1},{"tag":"x","count":1,"key":"x","value":1}])"));
  EXPECT_EQ(Json(rows(notes, "vault_totals").rows), Json::parse(R"([
      {"key":"Notes","metric":"notes","value":5},{"key":"Words","metric":"words","value":63},
      {"key":"Open tasks","metric":"open_tasks","value":12},{"key":"Completed tasks","metric":"done_tasks","value":3},
      {"key":"Tags","metric":"tags","value":2}])"));

  auto unknown = [&] {
    Source s;
    s.Kind = "vault.metrics";
    s.Metric = "mood";
    return vaultMetricsRows(pointers(notes), s, now);
  }();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown telemetry metric \"mood\"");

  // A protected note raises the flag even when it adds nothing.
  std::vector<Note> secret = notes;
  // This is e.md, the note without boxes: the row count stays at four while the flag changes.
  secret[4].Encrypted = true;
  const Built flagged = rows(secret, "checklist_by_note");
  EXPECT_TRUE(flagged.isProtected);
  EXPECT_EQ(flagged.rows.size(), 4u);
  EXPECT_FALSE(rows(notes, "checklist_by_note").isProtected);
}

}  // namespace
}  // namespace zz::dashboard
