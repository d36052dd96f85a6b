/*
 * Runs the service sources end to end: YAML blocks go through a Resolver with fake ports, and the
 * resulting widgets are compared. The clock is fixed at one Berlin morning, so windows and due
 * dates come out the same on each run. The fakes return canned records without filtering them,
 * which leaves filtering, ordering and error wording to the code under test. calendarBounds is
 * also called directly, because its edges are easier to state as instants than as rows.
 */
#include "internal/dashboard/source_service.h"

#include <gtest/gtest.h>

#include "internal/dashboard/resolver_test_support.h"

namespace zz::dashboard {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using date::days;
using date::local_days;

// 10:00 on Wednesday 10 June 2026 in Berlin (UTC+2).
const date::local_seconds kWall = local_days(date::year(2026) / 6 / 10) + 10h;
// A function, not a value, because resolve installs it as the resolver's clock.
Now berlin() { return localNow("Europe/Berlin", kWall); }

// When fail is set it wins over items, which lets a test have a port that is present but refuses.
class FakeTasks : public GoogleTasksReader {
 public:
  std::vector<TaskItem> items;
  std::optional<Error> fail;
  Result<std::vector<TaskItem>> GoogleTasks(const Context&, const std::string&) override {
    if (fail) return *fail;
    return items;
  }
};
// Keeps the bounds of the latest request so that a test can check the window that reached the
// port.
class FakeCalendar : public GoogleCalendarReader {
 public:
  std::vector<CalendarEvent> events;
  SysTime from, to;
  Result<std::vector<CalendarEvent>> GoogleEvents(const Context&, const std::string&, SysTime f, SysTime t) override {
    from = f;
    to = t;
    return events;
  }
};
// The first record holds the column names, so these three records should become two rows.
class FakeSheets : public GoogleSheetsReader {
 public:
  Result<std::vector<std::vector<std::string>>> GoogleSheetRows(const Context&, const std::string&, const std::string&,
                                                                const std::string&) override {
    return std::vector<std::vector<std::string>>{{"name", "n"}, {"a", "1"}, {"b", "2"}};
  }
};
class FakeApple : public AppleRemindersReader {
 public:
  std::vector<AppleReminder> list;
  Result<std::vector<AppleReminder>> AppleReminders(const Context&, const std::string&) override { return list; }
};
// The pending host is refused before the allow list is looked at, so it asks for approval even
// when listed. For other URLs an empty allow list is an error, which proves that the dashboard's
// allowHosts setting reaches the port.
class FakeWeb : public WebReader {
 public:
  Result<std::string> FetchWeb(const Context&, const std::string&, const std::vector<std::string>& allow,
                               const std::string& url) override {
    if (url == "https://pending.test/x") return hostApprovalError("pending.test");
    if (allow.empty()) return Error("no allowed hosts were passed");
    return std::string(R"([{"a":1},{"a":2}])");
  }
};

// Indexing goes through at(), so a missing widget throws instead of reading past the end.
struct Resolved {
  std::vector<WidgetResult> widgets;
  const WidgetResult& operator[](std::size_t i) const { return widgets.at(i); }
};

// Works on a copy, so setting the clock leaves the caller's resolver alone. The copy shares the
// fakes, so what they record can be read after the call. Widgets are indexed in the order of the
// blocks.
Resolved resolve(const Resolver& r, const std::vector<std::string>& blocks, const std::string& front = "") {
  Resolver copy = r;
  copy.Now = berlin;
  return {copy.Resolve(Context::Background(), board(blocks, front), "Dash.md").Widgets};
}

TEST(ServiceSources, AbsentPortsSayHowToConnect) {
  const Resolved got =
      resolve(Resolver{}, {
                              "id: t\ntype: list\nsource:\n  kind: google.tasks",
                              "id: c\ntype: list\nsource:\n  kind: google.calendar",
                              "id: s\ntype: table\ncolumns: [name]\nsource:\n  kind: google.sheets\n  spreadsheetId: x",
                              "id: a\ntype: list\nsource:\n  kind: apple.reminders",
                              "id: w\ntype: list\nsource:\n  kind: web.json\n  url: https://a.test/",
                          });
  // Entries match the blocks above by position. Apple Reminders has an empty action because its
  // error carries no connect step.
  const std::pair<const char*, const char*> want[] = {
      {"not connected to Google Tasks", "connect_google"},  {"not connected to Google Calendar", "connect_google"},
      {"not connected to Google Sheets", "connect_google"}, {"local Apple Reminders is not available", ""},
      {"web sources are disabled", "enable_web_sources"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(got[i].Error, want[i].first) << i;
    EXPECT_EQ(got[i].ConnectAction, want[i].second) << i;
    // A widget that failed before any request still counts as remote, and an error never marks it
    // as encrypted here.
    EXPECT_TRUE(got[i].Remote) << i;
    EXPECT_FALSE(got[i].Encrypted) << i;
  }
}

TEST(ServiceSources, PortFailuresKeepTheirConnectStep) {
  auto tasks = std::make_shared<FakeTasks>();
  // The same error as for an absent port, but this time it comes from a port that is there.
  tasks->fail = connectionError("connect_google", "not connected to Google Tasks");
  Resolver r;
  r.GoogleTasks = tasks;
  r.Web = std::make_shared<FakeWeb>();
  const Resolved got = resolve(r,
                               {"id: t\ntype: list\nsource:\n  kind: google.tasks",
                                "id: w\ntype: list\nsource:\n  kind: web.rss\n  url: https://pending.test/x"},
                               "dashboard:\n  allowHosts: [pending.test]\n");
  // The builder puts its own text in front of the port's message, and the connect action must
  // survive that wrapping.
  EXPECT_EQ(got[0].Error, "could not read Google Tasks: not connected to Google Tasks");
  EXPECT_EQ(got[0].ConnectAction, "connect_google");
  // Web errors get no such prefix, and the host is also reported on its own in PendingHost.
  EXPECT_EQ(got[1].Error, "host \"pending.test\" requires approval for this dashboard");
  EXPECT_EQ(got[1].PendingHost, "pending.test");
  EXPECT_TRUE(got[1].Rows.empty());
}

TEST(ServiceSources, TasksFilteredByShowAndForwardRange) {
  auto tasks = std::make_shared<FakeTasks>();
  // The fields are id, list, title, notes, due and completed. "odd due" has a date that cannot be
  // parsed, and "far" lies well beyond the seven days asked for below.
  tasks->items = {
      {"1", "L", "done", "", "2026-06-11", true},      {"2", "L", "no due", "", "", false},
      {"3", "L", "tomorrow", "", "2026-06-11", false}, {"4", "L", "today", "", "2026-06-10", false},
      {"5", "L", "odd due", "", "someday", false},     {"6", "L", "far", "", "2026-07-30", false},
  };
  Resolver r;
  r.GoogleTasks = tasks;
  // Both widgets read the same task list and differ only in their filters; the second has no
  // range, so dates play no part in it.
  const Resolved got = resolve(r, {"id: t\ntype: list\nsource:\n  kind: google.tasks\n  show: open\n  range: 7d",
                                   "id: d\ntype: list\nsource:\n  kind: google.tasks\n  show: done"});
  std::vector<std::string> titles;
  // "done" falls to the show filter and "far" to the range, while the undated task and the
  // unreadable date pass.
  for (const Row& row : got[0].Rows) titles.push_back(row["title"]);
  // Today's due date reads as midnight UTC, already past at 10:00 in Berlin.
  EXPECT_EQ(titles, (std::vector<std::string>{"no due", "tomorrow", "odd due"}));
  EXPECT_EQ(
      got[0].Rows[1],
      (Json{
          {"id", "3"}, {"listId", "L"}, {"title", "tomorrow"}, {"notes", ""}, {"due", "2026-06-11"}, {"done", false}}));
  ASSERT_EQ(got[1].Rows.size(), 1u);
  EXPECT_EQ(got[1].Rows[0]["title"], "done");
}

TEST(ServiceSources, CalendarWindowsAndOrder) {
  const Now now = berlin();
  const SysTime today = midnight(dayOf(now.instant, now), now);
  struct Case {
    const char* range;
    SysTime from, to;
  };
  // Plain 24-hour steps are exact for the short windows because Berlin changes no clocks in June;
  // the month and year cases ask midnight() instead. "0d" has a count below one and "5x" an
  // unknown unit, so both get seven days.
  const Case cases[] = {
      {"", today, today + 24h},
      {"today", today, today + 24h},
      {"yesterday", today - 24h, today},
      {"2w", today, today + 14 * 24h},
      {"0d", today, today + 7 * 24h},
      {"5x", today, today + 7 * 24h},
      {"1m", today, midnight(local_days(date::year(2026) / 7 / 10), now)},
      {"1y", today, midnight(local_days(date::year(2027) / 6 / 10), now)},
  };
  for (const Case& c : cases) {
    auto [from, to] = calendarBounds(now, c.range);
    EXPECT_EQ(from, c.from) << c.range;
    EXPECT_EQ(to, c.to) << c.range;
  }

  auto cal = std::make_shared<FakeCalendar>();
  const ZonedTime nine{today + 9h, 2h}, noon{today + 12h, 0s};
  // The latest event comes first and two share a start, so the input shows both that the rows are
  // sorted and that ties keep their order.
  cal->events = {{"late", "primary", "Late", noon, noon, false, ""},
                 {"a", "primary", "First at nine", nine, nine, false, "Room"},
                 {"b", "primary", "Second at nine", nine, nine, false, ""}};
  Resolver r;
  r.GoogleCalendar = cal;
  const Resolved got = resolve(r, {"id: c\ntype: list\nsource:\n  kind: google.calendar\n  range: 2w"});
  // The range travelled from the YAML to the port as a window of 336 hours.
  EXPECT_EQ(cal->to - cal->from, 14 * 24h);
  ASSERT_EQ(got[0].Rows.size(), 3u);
  EXPECT_EQ(got[0].Rows[0]["id"], "a");
  EXPECT_EQ(got[0].Rows[1]["id"], "b");
  EXPECT_EQ(got[0].Rows[2]["id"], "late");
  // The text keeps the offset the event came with, here two hours.
  EXPECT_EQ(got[0].Rows[0]["start"], "2026-06-10T09:00:00+02:00");
  EXPECT_EQ(got[0].Rows[0]["date"], "2026-06-10");
  EXPECT_EQ(got[0].Rows[0]["location"], "Room");
}

TEST(ServiceSources, AppleRemindersAndSheetsAndWeb) {
  const Now now = berlin();
  const SysTime today = midnight(dayOf(now.instant, now), now);
  auto apple = std::make_shared<FakeApple>();
  // The last three fields are the due time, whether there is one, and completed. One reminder is
  // undated, one is finished and one is open for 18:00, eight hours after the fixed clock.
  apple->list = {{"1", "L", "no due", {}, false, false},
                 {"2", "L", "done today", ZonedTime{today + 18h, 0s}, true, true},
                 {"3", "L", "tonight", ZonedTime{today + 18h, 0s}, true, false}};
  Resolver r;
  r.AppleReminders = apple;
  r.GoogleSheets = std::make_shared<FakeSheets>();
  r.Web = std::make_shared<FakeWeb>();
  const Resolved got =
      resolve(r,
              {"id: today\ntype: list\nsource:\n  kind: apple.reminders\n  range: today",
               "id: all\ntype: list\nsource:\n  kind: apple.reminders",
               "id: s\ntype: table\ncolumns: [name]\nsource:\n  kind: google.sheets\n  spreadsheetId: x",
               "id: j\ntype: table\ncolumns: [a]\nsource:\n  kind: web.json\n  url: https://data.test/a"},
              "dashboard:\n  allowHosts: [data.test]\n");
  // Under "today" the undated reminder drops out along with the completed one.
  ASSERT_EQ(got[0].Rows.size(), 1u);
  EXPECT_EQ(got[0].Rows[0], (Json{{"id", "3"},
                                  {"list", "L"},
                                  {"title", "tonight"},
                                  {"due", "2026-06-10T16:00:00Z"},
                                  {"date", "2026-06-10"},
                                  {"done", false}}));
  // Without a range the undated reminder returns with empty due and date texts, but the completed
  // one stays out.
  ASSERT_EQ(got[1].Rows.size(), 2u);
  EXPECT_EQ(got[1].Rows[0]["due"], "");
  EXPECT_EQ(got[1].Rows[0]["date"], "");
  ASSERT_EQ(got[2].Rows.size(), 2u);
  EXPECT_EQ(got[2].Rows[1]["name"], "b");
  // An empty error shows that the fake received a filled allow list.
  EXPECT_EQ(got[3].Error, "");
  EXPECT_EQ(got[3].Rows.size(), 2u);
}

}  // namespace
}  // namespace zz::dashboard
