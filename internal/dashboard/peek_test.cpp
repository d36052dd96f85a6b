/*
 * Checks the preview rows that Resolver attaches to stat and gauge widgets, by running whole
 * resolutions instead of calling the peek functions directly. The tests build notes, pass them to
 * resolve along with widget texts, and read Peek, Rows or Error by the widget's position in the
 * board. The clock stands still at noon UTC on kToday, and the due dates and modification times
 * are picked relative to that day, so moving it changes the expected rows.
 */
#include "internal/dashboard/peek.h"

#include <gtest/gtest.h>

#include "internal/dashboard/resolver_test_support.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;

const date::local_days kToday{date::year(2024) / 5 / 10};

// Takes the notes by value, so a test can resolve the same list several times. No vault or
// Resolver is reused between calls.
ResolveResult resolve(std::vector<Note> notes, const std::vector<std::string>& blocks, std::string override = "",
                      bool failingVault = false) {
  auto vault = std::make_shared<FakeVault>();
  vault->notes = std::move(notes);
  if (failingVault) vault->hook = [](const Context&) -> Result<std::vector<Note>> { return Error("unreadable"); };
  Resolver r;
  r.Vault = vault;
  const Now now = localNow("UTC", kToday + 12h);
  r.Now = [now] { return now; };
  r.RangeOverride = std::move(override);
  return r.Resolve(Context::Background(), board(blocks), "D.md");
}

// The arguments are pasted in unchanged: a type may bring further widget keys, as "table\ncolumns:
// [path]" does, and extra source lines need two leading blanks to stay under source.
std::string widget(const char* id, const char* type, const std::string& source) {
  return std::string("id: ") + id + "\ntype: " + type + "\nsource:\n  kind: " + source;
}

TEST(PeekRows, OpenTasks) {
  // 80 open items over four notes in four classes, and done ones.
  std::vector<Note> notes;
  // Overdue, due today, due later and undated, as seen from 10 May. With (n + i) % 4 picking one,
  // a note gets five items of each class, so the four notes give twenty of each.
  const char* dues[] = {"[due: 2024-05-01]", "[due: 2024-05-10]", "[due: 2024-06-02]", ""};
  for (int n = 0; n < 4; ++n) {
    std::string body;
    for (int i = 0; i < 20; ++i) {
      // Later items of a class carry earlier dates for the dated class.
      std::string due = dues[(n + i) % 4];
      // 28 - i yields twenty different days, 28 down to 9 June, across the four notes. Only i = 19
      // needs the zero, without which 9 June would sort wrongly as text.
      if (due == "[due: 2024-06-02]")
        due = "[due: 2024-06-" + std::string(28 - i < 10 ? "0" : "") + std::to_string(28 - i) + "]";
      body += "- [ ] task " + std::to_string(n) + "." + std::to_string(i) + " " + due + "\n";
      // A finished twin with the same due date, which would show up in the peek if done items were
      // not filtered out.
      body += "- [x] finished " + due + "\n";
    }
    notes.push_back(makeNote("n" + std::to_string(n) + ".md", body));
  }
  const ResolveResult res = resolve(notes, {widget("s", "stat", "vault.checklist\n  show: open"),
                                            widget("g", "gauge", "vault.metrics\n  metric: checklist_completion_pct"),
                                            widget("t", "gauge", "vault.metrics\n  metric: vault_totals"),
                                            widget("l", "table\ncolumns: [path]", "vault.checklist")});
  const Rows& peek = res.Widgets[0].Peek;
  ASSERT_EQ(peek.size(), 50u);
  int lastClass = 0;
  std::string lastDue;
  for (const Row& r : peek) {
    EXPECT_EQ(r["done"], false);
    const int cls = r["overdue"] == true ? 0 : r["dueToday"] == true ? 1 : r["due"] != "" ? 2 : 3;
    ASSERT_GE(cls, lastClass);
    if (cls == lastClass && cls == 2) {
      EXPECT_LE(lastDue, r["due"].get<std::string>());
    }
    lastClass = cls;
    lastDue = r["due"];
  }
  // Overdue items fill rows 0 to 19 and those due today rows 20 to 39. That leaves ten of the
  // fifty rows for dated items, 9 to 18 June, and none for undated ones.
  EXPECT_EQ(peek[0]["overdue"], true);
  EXPECT_EQ(peek[20]["dueToday"], true);
  EXPECT_EQ(peek[40]["due"], "2024-06-09");
  EXPECT_EQ(peek[49]["due"], "2024-06-18");
  EXPECT_EQ(res.Widgets[1].Peek, peek);
  EXPECT_TRUE(res.Widgets[2].Peek.empty());
  EXPECT_TRUE(res.Widgets[3].Peek.empty());
  EXPECT_FALSE(Json(res.Widgets[3]).contains("peek"));
}

TEST(PeekRows, NewestNotesAndOverrides) {
  std::vector<Note> notes;
  for (int i = 0; i < 60; ++i) {
    Note n = makeNote("n" + std::to_string(100 + i) + ".md");
    // i % 20 puts three notes on each of twenty days, and the i minutes keep their times apart.
    // Note 0 is at 12:00 UTC, written as 14:00 with its two-hour offset.
    n.Modified =
        ZonedTime{date::sys_days(kToday.time_since_epoch()) + 12h - date::days(i % 20) - std::chrono::minutes(i), 2h};
    notes.push_back(std::move(n));
  }
  Note old = makeNote("old.md");
  old.Modified = ZonedTime{date::sys_days(kToday.time_since_epoch()) - date::days(40), 0h};
  notes.push_back(old);
  const std::string series = "vault.metrics\n  metric: notes_modified_daily\n  range: 30d";
  const ResolveResult res = resolve(notes, {widget("c", "chart", series), widget("s", "stat", series)});
  EXPECT_TRUE(res.Widgets[0].Peek.empty());
  const Rows& peek = res.Widgets[1].Peek;
  ASSERT_EQ(peek.size(), 50u);
  EXPECT_EQ(peek[0], Json::parse(R"({"path":"n100.md","title":"n100","modified":"2024-05-10T14:00:00+02:00",
      "date":"2024-05-10"})"));
  // Comparing the times as text works because these rows all carry the same +02:00 offset.
  for (std::size_t i = 1; i < peek.size(); ++i) EXPECT_GE(peek[i - 1]["modified"], peek[i]["modified"]);

  // The range override reaches the peek: one day keeps the newest three.
  const ResolveResult today = resolve(notes, {widget("s", "stat", series)}, "today");
  // These are i = 0, 20 and 40, modified at 12:00, 11:40 and 11:20 UTC.
  EXPECT_EQ(today.Widgets[0].Peek.size(), 3u);
  // A wide override brings in the old note, which the own range left out.
  auto total = [](const Rows& rows) {
    double sum = 0;
    for (const Row& r : rows) sum += r["value"].get<double>();
    return sum;
  };
  EXPECT_EQ(total(res.Widgets[1].Rows), 60);
  EXPECT_EQ(total(resolve(notes, {widget("s", "stat", series)}, "60d").Widgets[0].Rows), 61);

  const ResolveResult failed = resolve(notes, {widget("s", "stat", series)}, "", true);
  EXPECT_EQ(failed.Widgets[0].Error, "could not read the vault: unreadable");
  EXPECT_TRUE(failed.Widgets[0].Peek.empty());
}

}  // namespace
}  // namespace zz::dashboard
