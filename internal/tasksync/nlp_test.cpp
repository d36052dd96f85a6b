#include "internal/tasksync/nlp.h"

#include <date/tz.h>
#include <gtest/gtest.h>

namespace zz::tasksync {
namespace {

struct Row {
  const char* input;
  const char* title;
  const char* due;
  const char* time;
  const char* priority;
  bool flagged;
  std::vector<std::string> tags;
};

// The local time in Berlin as a point in time.
SysTime berlin(const char* local) {
  std::istringstream in(local);
  date::local_seconds ls;
  in >> date::parse("%Y-%m-%d %H:%M", ls);
  return date::make_zoned("Europe/Berlin", ls).get_sys_time();
}

TEST(QuickAdd, ParsesWednesdayAfternoonInBerlin) {
  const SysTime now = berlin("2024-05-15 14:00");
  const auto* zone = date::locate_zone("Europe/Berlin");
  const Row rows[] = {
      {"Call Ann tomorrow 3pm !high #work", "Call Ann", "2024-05-16", "15:00", "high", true, {"work"}},
      {"pay rent friday", "pay rent", "2024-05-17", "", "", false, {}},
      {"pay rent wednesday", "pay rent", "2024-05-22", "", "", false, {}},
      {"report 2024-06-01 9:30", "report", "2024-06-01", "09:30", "", false, {}},
      {"report 2024-02-30", "report 2024-02-30", "", "", "", false, {}},
      {"dinner 7 pm", "dinner", "2024-05-15", "19:00", "", false, {}},
      {"standup 10am", "standup", "2024-05-15", "10:00", "", false, {}},
      {"midnight check 12am", "midnight check", "2024-05-15", "00:00", "", false, {}},
      {"lunch 12pm", "lunch", "2024-05-15", "12:00", "", false, {}},
      {"21:45 train", "train", "2024-05-15", "21:45", "", false, {}},
      {"tomorrow today", "tomorrow today", "2024-05-16", "", "", false, {}},
      {"today or tomorrow", "or", "2024-05-15", "", "", false, {}},
      {"P2 fix sink", "fix sink", "", "", "medium", false, {}},
      {"fix p2p sink", "fix p2p sink", "", "", "", false, {}},
      {"p1 p4 task", "task", "", "", "none", true, {}},
      {"#a #a #b idea", "idea", "", "", "", false, {"a", "a", "b"}},
      // A token inside a tag is part of the tag, and so is a date.
      {"plan #p1", "plan", "", "", "", false, {"p1"}},
      {"trip #2024-05-01", "trip", "", "", "", false, {"2024-05-01"}},
      // Tokens end at a word boundary.
      {"p1x draft", "p1x draft", "", "", "", false, {}},
      {"!highest hopes", "!highest hopes", "", "", "", false, {}},
      // Blanks are folded; white space at the ends goes.
      {"  a \t  b  ", "a b", "", "", "", false, {}},
      {"!low", "!low", "", "", "low", false, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    CanonicalTask t = ParseQuickAdd(r.input, now, zone);
    EXPECT_EQ(t.Title, r.title);
    EXPECT_EQ(t.DueDate, r.due);
    EXPECT_EQ(t.DueTime, r.time);
    EXPECT_EQ(t.Priority, r.priority);
    EXPECT_EQ(t.Flagged, r.flagged);
    EXPECT_EQ(t.Tags, r.tags);
    EXPECT_TRUE(t.ID.empty() && t.CollectionID.empty() && t.UpdatedAt.empty());
  }
}

TEST(QuickAdd, DaysAreCalendarDaysOfTheZone) {
  const auto* zone = date::locate_zone("Europe/Berlin");
  // The clocks go forward in the night after: a day is 23 hours long.
  EXPECT_EQ(ParseQuickAdd("bins tomorrow", berlin("2024-03-30 23:30"), zone).DueDate, "2024-03-31");
  // Just past midnight in Berlin it is still the day before in UTC.
  const SysTime early = berlin("2024-05-16 00:30");
  EXPECT_EQ(ParseQuickAdd("x today", early, zone).DueDate, "2024-05-16");
  EXPECT_EQ(ParseQuickAdd("x today", early, nullptr).DueDate, "2024-05-15");
  // Month and year ends roll over.
  EXPECT_EQ(ParseQuickAdd("party tmrw", berlin("2024-12-31 10:00"), zone).DueDate, "2025-01-01");
}

}  // namespace
}  // namespace zz::tasksync
