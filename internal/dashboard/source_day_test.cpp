// The day-planning sources through the resolver: intention, carry and
// scratch rows of the day's Daily note, and the agenda of events and
// reminders.
#include "internal/dashboard/source_day.h"

#include <gtest/gtest.h>

#include "internal/dashboard/resolver_test_support.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using testing::board;
using testing::FakeReminders;
using testing::FakeVault;
using testing::localNow;
using testing::makeNote;

const char* kIntentions = "id: i\ntype: intentions\nsource:\n  kind: daily.note\n  section: intentions";
const char* kScratch = "id: s\ntype: scratchpad\nsource:\n  kind: daily.note\n  section: scratchpad";
const char* kAgenda = "id: a\ntype: agenda\nsource:\n  kind: agenda.today";

// The fake vault is shared with the resolver, so a test changes vault->notes between two widget
// calls and the next call sees the change. The clock lambda captures this and reads now at each
// call, which ties the resolver to this fixture's lifetime.
struct DaySources : ::testing::Test {
  DaySources() {
    r.Vault = vault;
    r.Now = [this] { return now; };
  }
  // Resolves a board holding just this block, so the widget of interest is at index 0 of the
  // result.
  Json widget(const char* block) {
    const Json res = r.Resolve(Context::Background(), board({block}), "Boards/day.md");
    return res["widgets"][0];
  }
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  // 14:05 in Berlin on 22 November, when the zone is one hour ahead of UTC. The local day
  // therefore starts at 23:00 UTC on the 21st, which the agenda test relies on.
  Now now = localNow("Europe/Berlin", date::local_days{date::year(2026) / 11 / 22} + 14h + 5min);
  Resolver r;
};

// Three calls over a growing vault: no note at all, only yesterday's note, then today's note as
// well.
TEST_F(DaySources, IntentionRowsOfADayWithoutANoteOfferYesterdaysItems) {
  const Json empty = widget(kIntentions);
  ASSERT_EQ(empty["rows"].size(), 3u) << empty.dump();
  // An unused slot already names the path of the day's note, although that note does not exist
  // yet; its hash is empty for the same reason.
  EXPECT_EQ(empty["rows"][1], Json::parse(R"({"slot":2.0,"text":"","done":false,"path":"Daily/2026-11-22.md",)"
                                          R"("hash":"","day":"2026-11-22"})"));

  // Of yesterday's items b is done and is not carried. Of the three open ones just a and c are
  // offered, so five rows are three slots plus two carries, and d is left out.
  vault->notes = {makeNote("Daily/2026-11-21.md", "## Morning intentions\n- [ ] a\n- [x] b\n- [ ] c\n- [ ] d\n")};
  const Json carried = widget(kIntentions);
  ASSERT_EQ(carried["rows"].size(), 5u);
  EXPECT_EQ(carried["rows"][3], Json::parse(R"({"carry":true,"text":"a","from":"yesterday","day":"2026-11-22"})"));
  EXPECT_EQ(carried["rows"][4]["text"], "c");

  Note today = makeNote("Daily/2026-11-22.md", "## Morning intentions\n\n1. [x] run\n");
  today.Encrypted = true;
  vault->notes.push_back(today);
  const Json filled = widget(kIntentions);
  // Once today's note has an intention, the carry rows are gone, though yesterday's note still has
  // open items.
  ASSERT_EQ(filled["rows"].size(), 3u);
  EXPECT_EQ(filled["encrypted"], true);
  EXPECT_EQ(filled["rows"][0], Json::parse(R"({"slot":1.0,"text":"run","done":true,"path":"Daily/2026-11-22.md",)"
                                           R"("hash":")" +
                                           today.Hash + R"(","day":"2026-11-22","line":3.0,"raw":"1. [x] run"})"));
  EXPECT_FALSE(filled["rows"][1].contains("line"));
}

TEST_F(DaySources, ScratchRows) {
  EXPECT_EQ(widget(kScratch)["rows"], Json::array());
  // A note without the scratchpad section gives the same empty array as a missing note, not an
  // error.
  vault->notes = {makeNote("Daily/2026-11-22.md", "## Morning intentions\n- [ ] a\n")};
  EXPECT_EQ(widget(kScratch)["rows"], Json::array());
  vault->notes[0].Body += "## Scratchpad\n\n- 09:05 call Ann\n- later\n";
  const Json w = widget(kScratch);
  ASSERT_EQ(w["rows"].size(), 2u);
  EXPECT_EQ(w["rows"][0], Json::parse(R"({"text":"call Ann","time":"09:05","line":5.0,"path":"Daily/2026-11-22.md",)"
                                      R"("day":"2026-11-22"})"));
  EXPECT_EQ(w["rows"][1]["time"], "");

  vault->hook = [](const Context&) -> Result<std::vector<Note>> { return Error("disk gone"); };
  EXPECT_EQ(widget(kScratch)["error"], "could not read the vault: disk gone");
}

// Keeps the window of the latest request in from and to before it decides on failure, so a test
// can check what was asked for.
class Calendar : public GoogleCalendarReader {
 public:
  std::vector<CalendarEvent> events;
  std::optional<Error> fail;
  SysTime from, to;
  Result<std::vector<CalendarEvent>> GoogleEvents(const Context&, const std::string&, SysTime f, SysTime t) override {
    from = f;
    to = t;
    if (fail) return *fail;
    return events;
  }
};

// Keeps the written offset next to the instant. The parse result is used unchecked, so pass valid
// RFC 3339 text.
ZonedTime at(const char* rfc3339) {
  auto z = base::ParseRFC3339Zoned(rfc3339);
  return {z->time, std::chrono::seconds(z->offsetSeconds)};
}

TEST_F(DaySources, TheAgendaMergesEventsAndRemindersByTime) {
  auto calendar = std::make_shared<Calendar>();
  auto reminders = std::make_shared<FakeReminders>();
  r.GoogleCalendar = calendar;
  r.Reminders = reminders;
  calendar->events = {
      {"e2", "primary", "Lunch", at("2026-11-22T12:00:00+01:00"), at("2026-11-22T13:00:00+01:00"), false, "Cafe"},
      {"e1", "primary", "Holiday", at("2026-11-22T00:00:00Z"), at("2026-11-23T00:00:00Z"), true, ""},
  };
  reminders->list = {
      {"r-next", "too late", at("2026-11-23T00:00:00+01:00")},
      {"r1", "call Ann", at("2026-11-22T10:30:00Z")},
      {"r0", "early", at("2026-11-22T00:00:00+01:00")},
  };
  const Json w = widget(kAgenda);
  // Berlin midnight to Berlin midnight, given in UTC.
  EXPECT_EQ(FormatRFC3339(calendar->from), "2026-11-21T23:00:00Z");
  EXPECT_EQ(FormatRFC3339(calendar->to), "2026-11-22T23:00:00Z");
  std::vector<std::string> order;
  for (const auto& row : w["rows"])
    order.push_back(row["id"].get<std::string>() + " " + row["time"].get<std::string>());
  // The all-day event leads although its start, 00:00 UTC, is 01:00 in Berlin and so later than
  // r0. The window includes its start, which keeps r0, and excludes its end, which drops r-next.
  EXPECT_EQ(order, (std::vector<std::string>{"e1 All day", "r0 00:00", "r1 11:30", "e2 12:00"})) << w.dump();
  // 10:30 UTC is shown in the board's zone as 11:30.
  EXPECT_EQ(w["rows"][2], Json::parse(R"({"id":"r1","title":"call Ann","kind":"Reminder","allDay":false,)"
                                      R"("start":"2026-11-22T11:30:00+01:00","time":"11:30"})"));
  EXPECT_EQ(w["rows"][3]["start"], "2026-11-22T12:00:00+01:00");
  EXPECT_EQ(w["rows"][3]["location"], "Cafe");
  EXPECT_EQ(w["rows"][3]["kind"], "Calendar");

  // Not connected: the reminders alone, without an error.
  calendar->fail = connectionError("connect_google", "not connected").Wrap("google calendar");
  const Json alone = widget(kAgenda);
  EXPECT_FALSE(alone.contains("error")) << alone.dump();
  EXPECT_EQ(alone["rows"].size(), 2u);
  // An error that is not a connection error does reach the widget.
  calendar->fail = Error("quota");
  EXPECT_EQ(widget(kAgenda)["error"], "could not read Google Calendar: quota");
}

}  // namespace
}  // namespace zz::dashboard
