/*
 * Holds the built-in catalogue to its promises: ids in order, widget counts, and texts that parse
 * without problems. The lookup by id is tested on the real catalogue, and the handling of padded
 * titles and broken texts on a small one made in the test.
 */
#include "internal/dashboard/templates.h"

#include <gtest/gtest.h>

#include "internal/dashboard/parse.h"

namespace zz::dashboard {
namespace {

TEST(Templates, CatalogueInOrderWithWidgetCounts) {
  const std::vector<TemplateInfo> all = Templates();
  // The counts come from parsing the texts, so adding or removing a widget in a template means
  // changing its number here.
  const std::vector<std::pair<std::string, int>> want = {
      {"daily-digest", 9},
      {"metrics-observability", 8},
      {"daily-brief", 4},
      {"projects", 6},
      {"productivity", 6},
      {"habits-and-health", 6},
      {"reading", 4},
      {"knowledge-hub", 6},
      {"google-workspace-today", 5},
      {"apple-reminders-focus", 5},
      {"tech-and-research-pulse", 3},
  };
  // Stops the test on a length mismatch, before the loop indexes `all`.
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(all[i].ID, want[i].first);
    EXPECT_EQ(all[i].Widgets, want[i].second) << all[i].ID;
    EXPECT_FALSE(all[i].Description.empty()) << all[i].ID;
  }
  EXPECT_EQ(all[8].Category, "service");
  EXPECT_EQ(all[0].Services, (std::vector<std::string>{"vault", "reminders"}));
  // Comparing the whole dump also fixes the order of the keys, which is that of to_json and not
  // alphabetical.
  EXPECT_EQ(Json(all[3]).dump(), R"({"id":"projects","title":"Projects","description":"Open checklist items per )"
                                 R"(project note and the projects you changed this week.","widgets":6,)"
                                 R"("category":"knowledge","services":["vault"]})");
}

// Guards every edit of the template files: each parses cleanly.
TEST(Templates, EveryFileIsACleanDashboard) {
  for (const templateEntry& e : templateCatalogue()) {
    auto d = Parse(e.File);
    ASSERT_TRUE(d) << e.ID << ": " << d.error().Message();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE((*d)->Problems.empty()) << e.ID << ": " << (*d)->Problems.front();
    EXPECT_TRUE((*d)->Loose.empty()) << e.ID << ": line " << (*d)->Loose.front().Line;
    EXPECT_EQ((*d)->Columns, 12) << e.ID;
    EXPECT_GT((*d)->RefreshSeconds, 0) << e.ID;
    for (const Widget& w : (*d)->Widgets) EXPECT_TRUE(w.Valid()) << e.ID << ": " << w.Error;
  }
  // Positions 5 and 10 are habits-and-health and tech-and-research-pulse; reordering the catalogue
  // breaks these checks.
  const std::string steps(templateCatalogue()[5].File);
  EXPECT_NE(steps.find("  # The health source reads the last seven days"), std::string::npos);
  const std::string pulse(templateCatalogue()[10].File);
  EXPECT_NE(pulse.find("# These feeds come from public hosts: approve each host"), std::string::npos);
  // The template must bring no host allowance of its own; its comment asks the user to approve
  // each host.
  EXPECT_EQ(pulse.find("allowHosts:"), std::string::npos);
}

TEST(Template, ByExactIDWithTrimmedTitle) {
  auto digest = Template("daily-digest");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->Title, "Daily Digest");
  EXPECT_EQ(digest->Markdown, std::string(templateCatalogue()[0].File));

  auto unknown = Template("Daily-Digest");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown dashboard template \"Daily-Digest\"");
  EXPECT_TRUE(unknown.error().Is(ErrUnknownTemplate));

  // "blank" is a valid dashboard with a padded title and no widgets; "broken" has no front matter.
  // The list therefore has one entry, with the padding kept.
  const std::vector<templateEntry> test = {
      {"blank", "---\ntype: dashboard\ntitle: \"  Spaced  \"\n---\n", "d", "knowledge", {}},
      {"broken", "no front matter", "d", "knowledge", {}},
  };
  const std::vector<TemplateInfo> listed = templatesOf(test);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Title, "  Spaced  ");
  EXPECT_EQ(templateOf(test, "blank")->Title, "Spaced");
  // The id is found, so the error is the parser's and not the one for an unknown id.
  EXPECT_TRUE(templateOf(test, "broken").error().Is(ErrNotDashboard));
}

}  // namespace
}  // namespace zz::dashboard
