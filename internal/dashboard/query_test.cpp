#include "internal/dashboard/query.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

namespace zz::dashboard {
namespace {

Note note(std::string path, std::string title, std::vector<std::string> tags, std::string body) {
  Note n;
  n.Path = std::move(path);
  n.Title = std::move(title);
  n.Tags = std::move(tags);
  n.Body = std::move(body);
  return n;
}

TEST(NoteQuery, Terms) {
  EXPECT_EQ(splitQuery("a  \"two words\"\tb \"open quote"),
            (std::vector<std::string>{"a", "two words", "b", "open quote"}));
  const noteQuery q = parseQuery("TAG:#Work folder:/Projects/ \"Quarterly Plan\" title: https://x.test/a Title:Road");
  EXPECT_EQ(q.tags, std::vector<std::string>{"work"});
  EXPECT_EQ(q.folders, std::vector<std::string>{"projects"});
  EXPECT_EQ(q.titles, std::vector<std::string>{"road"});
  EXPECT_EQ(q.words, (std::vector<std::string>{"quarterly plan", "title:", "https://x.test/a"}));
  EXPECT_EQ(parseQuery("tag:#").tags, std::vector<std::string>{""});

  struct Case {
    const char* query;
    Note n;
    bool match;
  };
  const Note work = note("Projects/Q3/plan.md", "Roadmap", {"#work"}, "The QUARTERLY plan for Q3.");
  const Case cases[] = {
      {"tag:#Work folder:/Projects/ \"quarterly plan\"", work, true},
      {"tag:work folder:projects", note("projects/x.md", "", {"Work"}, ""), true},
      {"tag:#Work folder:/Projects/", note("projects.md", "", {"work"}, ""), false},
      {"folder:projects", note("Archive/projects/x.md", "", {}, ""), false},
      {"tag:#Work", note("Projects/y.md", "", {"workshop"}, ""), false},
      {"folder:/", work, false},
      {"title:plan", note("Projects/plan.md", "", {}, "plan"), false},  // never the file name
      {"title:road", work, true},
      {"roadmap", work, true},  // a free word matches the title too
      {"TAG:work", work, true},
      {"https://x.test", note("a.md", "", {}, "see https://x.test/page"), true},
      {"missing", work, false},
      {"", work, true},
  };
  for (const Case& c : cases) EXPECT_EQ(parseQuery(c.query).matches(c.n), c.match) << c.query << " on " << c.n.Path;

  // The body is lowered once and kept for the next query.
  LoweredNote low = LoweredNote::of(work);
  EXPECT_FALSE(low.body);
  EXPECT_TRUE(parseQuery("q3.").matches(work, low));
  ASSERT_TRUE(low.body);
  EXPECT_EQ(*low.body, "the quarterly plan for q3.");
}

TEST(NoteQuery, TitlesAndDates) {
  EXPECT_EQ(noteTitle(note("a/b/plan.final.md", "", {}, "")), "plan.final");
  EXPECT_EQ(noteTitle(note("a/b/", "", {}, "")), "b");
  EXPECT_EQ(noteTitle(note("a.md", "Given", {}, "")), "Given");
  Note n = note("a.md", "", {}, "");
  n.Modified = ZonedTime{SysTime(std::chrono::seconds(1700000000)), std::chrono::seconds(0)};
  n.Fields = {{"due", "2024-05-02T10:00:00+02:00"}, {"date", "2024-05-01"}, {"bad", "soon"}};
  EXPECT_EQ(FormatRFC3339(noteDate("due", n).instant), "2024-05-02T08:00:00Z");
  EXPECT_EQ(noteDate("due", n).offset, std::chrono::hours(2));
  EXPECT_EQ(FormatRFC3339(noteDate("bad", n).instant), "2024-05-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(noteDate("", n).instant), "2024-05-01T00:00:00Z");
  n.Fields = Json::object();
  EXPECT_EQ(noteDate("due", n).instant, n.Modified.instant);
}

// Every day computation takes its zone from now; run in two zones on
// either side of UTC, with TZ set as the application's local zone reads it.
TEST(NoteQuery, RangesInTheZoneOfNow) {
  for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    const date::time_zone* tz = date::locate_zone(getenv("TZ"));
    auto local = [&](date::local_days d, int hour) {
      return ZonedTime{tz->to_sys(date::local_seconds(d.time_since_epoch()) + std::chrono::hours(hour)),
                       std::chrono::seconds(0)};
    };
    const date::local_days today{date::year(2024) / 5 / 15};
    const Now now{local(today, 10).instant, tz};
    using date::days;
    // Vault notes look back: today and the seven days before it.
    EXPECT_FALSE(inRange(local(today - days(8), 12), now, "7d", false));
    EXPECT_TRUE(inRange(local(today - days(7), 0), now, "7d", false));
    EXPECT_TRUE(inRange(local(today, 23), now, "7d", false));
    EXPECT_FALSE(inRange(local(today + days(1), 1), now, "7d", false));
    EXPECT_TRUE(inRange(local(today - days(14), 1), now, "2w", false));
    EXPECT_FALSE(inRange(local(today - days(15), 1), now, "2w", false));
    EXPECT_TRUE(inRange(local(date::local_days{date::year(2024) / 4 / 15}, 1), now, "1m", false));
    EXPECT_FALSE(inRange(local(date::local_days{date::year(2024) / 4 / 14}, 1), now, "1m", false));
    EXPECT_TRUE(inRange(local(date::local_days{date::year(2023) / 5 / 15}, 1), now, "1y", false));
    EXPECT_TRUE(inRange(local(today - days(1), 23), now, "yesterday", false));
    EXPECT_FALSE(inRange(local(today - days(1), 23), now, "today", true));
    EXPECT_TRUE(inRange(local(today, 0), now, "", false));
    for (const char* bad : {"0d", "x", "d", "-1d", "1"}) EXPECT_FALSE(inRange(local(today, 9), now, bad, false)) << bad;
    // Reminders and tasks look forward from this moment to the end of the
    // seventh day after today.
    EXPECT_FALSE(inRange(local(today, 9), now, "7d", true));
    EXPECT_TRUE(inRange(local(today, 11), now, "7d", true));
    EXPECT_TRUE(inRange(local(today + days(7), 23), now, "7d", true));
    EXPECT_FALSE(inRange(local(today + days(8), 0), now, "7d", true));
  }
  unsetenv("TZ");
}

// A date written without a time reads as midnight UTC. West of UTC that is
// the evening before, so a note dated today is not in "today"; its row
// still shows the date as written.
TEST(NoteQuery, DateOnlyNoteWestOfUTC) {
  const date::time_zone* la = date::locate_zone("America/Los_Angeles");
  const date::local_days today{date::year(2024) / 5 / 15};
  const Now now{la->to_sys(date::local_seconds(today.time_since_epoch()) + std::chrono::hours(10)), la};
  Note n;
  n.Path = "log.md";
  n.Fields = {{"date", "2024-05-15"}};
  EXPECT_FALSE(inRange(noteDate("", n), now, "today", false));
  EXPECT_TRUE(inRange(noteDate("", n), now, "yesterday", false));
  EXPECT_EQ(n.Fields["date"], "2024-05-15");
  const date::time_zone* tokyo = date::locate_zone("Asia/Tokyo");
  const Now east{tokyo->to_sys(date::local_seconds(today.time_since_epoch()) + std::chrono::hours(10)), tokyo};
  EXPECT_TRUE(inRange(noteDate("", n), east, "today", false));
}

}  // namespace
}  // namespace zz::dashboard
