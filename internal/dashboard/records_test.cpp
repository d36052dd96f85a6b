/*
 * Checks how the dashboard records turn into titles and JSON text. The note cases go through Parse
 * first, so the expected strings pin what the parser fills in as well as how it is written out.
 * The other cases build records directly.
 */
#include "internal/dashboard/records.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/dashboard/parse.h"

namespace zz::dashboard {
namespace {

Note noteAt(std::string path, std::string title = "") {
  Note n;
  n.Path = std::move(path);
  n.Title = std::move(title);
  return n;
}

TEST(DashboardRecords, DisplayTitle) {
  // Both slash styles end the folder part and only the last ".md" is dropped, so "plan.final.md"
  // gives "plan.final". A bare ".md" leaves an empty title, and a set Title wins over the path.
  const std::pair<Note, std::string> cases[] = {
      {noteAt("Projects/plan.final.md"), "plan.final"},
      {noteAt("plan.final.md"), "plan.final"},
      {noteAt("Projects\\win.md"), "win"},
      {noteAt("Projects/.md"), ""},
      {noteAt("Projects/README"), "README"},
      {noteAt("x/plan.md", "The plan"), "The plan"},
  };
  for (const auto& [note, want] : cases) EXPECT_EQ(note.DisplayTitle(), want) << note.Path;
  Note n;
  EXPECT_FALSE(n.isPrivate());
  n.Sensitive = true;
  EXPECT_TRUE(n.isPrivate());
}

// The JSON form of a parsed note with every field set, as the user
// interface and the resolver read it.
TEST(DashboardRecords, JsonOfAParsedNote) {
  const std::string note =
      "---\ntype: dashboard\ntitle: Week\ndashboard:\n  columns: 6\n  refresh: 5m\n  scope: day\n"
      "  allowHosts: [feeds.example.com]\n  zoom: 1\n---\n"
      "# Week\n\n"
      "```widget\nid: tasks\ntype: table\ntitle: Open\ncolumns: [title, due]\naccent: sky\nspan: 4\nsource:\n"
      "  kind: vault.notes\n  query: 'tag:#work'\n  fields: [title, due]\n  range: 7d\n  dateField: due\n"
      "  filter:\n    - {field: status, op: '!=', value: done}\n  groupBy: status\n  aggregate: count\n"
      "  sort:\n    - {field: key}\n  limit: 10\n```\n"
      "```widget\nid: rows\ntype: list\nsource:\n  kind: inline\n  rows:\n    - {title: a, n: 1}\n```\n"
      "```widget\nid: bad\ntype: nope\n```\n";
  auto d = Parse(note);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(
      Json(**d).dump(),
      R"({"title":"Week","columns":6,"refreshSeconds":300,"scope":"day","allowHosts":["feeds.example.com"],)"
      R"("widgets":[{"id":"tasks","type":"table","title":"Open","span":4,"rows":1,"source":{"kind":"vault.notes",)"
      R"("query":"tag:#work","fields":["title","due"],"dateField":"due","range":"7d","filter":[{"field":"status",)"
      R"("op":"!=","value":"done"}],"groupBy":{"field":"status"},"aggregate":"count","sort":[{"field":"key"}],)"
      R"("limit":10},"props":{"columns":["title","due"],"accent":"sky"}},{"id":"rows","type":"list","span":6,)"
      R"("rows":1,"source":{"kind":"inline","rows":[{"title":"a","n":1}]}},{"id":"bad","type":"nope","span":6,)"
      R"("rows":1,"error":"widget \"bad\": unknown widget type \"nope\""}],)"
      R"("problems":["unknown dashboard setting \"zoom\""],"loose":[{"line":11,"text":"# Week","before":0}]})");

  // Settings left out get defaults, while empty scope, allowHosts, problems and loose are omitted
  // from the JSON.
  auto empty = Parse("---\ntype: dashboard\n---\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(Json(**empty).dump(), R"({"title":"","columns":12,"refreshSeconds":0,"widgets":[]})");
}

TEST(DashboardRecords, RecordJson) {
  // 1714555800 is 09:30 UTC on 2024-05-01, so the two-hour offset must print 11:30 with "+02:00".
  const ZonedTime t{SysTime(std::chrono::seconds(1714555800)), std::chrono::hours(2)};
  EXPECT_EQ(Json(Reminder{"r1", "Call", t}).dump(),
            R"({"ID":"r1","Text":"Call","FireAt":"2024-05-01T11:30:00+02:00"})");
  CalendarEvent e{"e1", "work", "Standup", t, t, false, "Room 1"};
  EXPECT_EQ(Json(e)["End"], "2024-05-01T11:30:00+02:00");
}

}  // namespace
}  // namespace zz::dashboard
