/*
 * Tests the template refresh, the joining of note pieces and the health upgrade on small notes
 * built from string blocks. Expected widget lists are mostly read from the current templates, so a
 * test compares order and membership without repeating template content. Text around the replaced
 * widgets is compared byte for byte, and a shared check covers the blank lines at the seams.
 */
#include "internal/dashboard/refresh.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/dashboard/templates.h"

namespace zz::dashboard {
namespace {

std::string block(std::string_view body) { return "```widget\n" + std::string(body) + "```\n"; }

const std::string kDigestFront = "---\ntitle: My digest\ntype: dashboard\ndashboard:\n  columns: 12\n---\n";
// This block and kVelocity carry ids and types that the daily-digest entry both manages and lists
// as markers, so either one is enough for a match. The id of kMine is in no entry, so it must
// survive every refresh.
const std::string kDueReminders =
    block("id: due-reminders\ntype: list\ntitle: Due reminders\nspan: 4\nsource:\n  kind: reminders\n");
const std::string kVelocity = block(
    "id: notes-velocity\ntype: stat\ntitle: Velocity\nspan: 4\nsource:\n  kind: vault.notes\n  "
    "aggregate: count\n");
const std::string kMine = block("id: my-own\ntype: stat\ntitle: Mine\nspan: 4\nsource:\n  kind: vault.notes\n");

// Widget ids in note order. A note that does not parse gives an empty list, so a comparison with
// the expected ids fails instead of reading a missing dashboard.
std::vector<std::string> ids(std::string_view note) {
  std::vector<std::string> out;
  auto d = Parse(note);
  if (!d) return out;
  for (const Widget& w : (*d)->Widgets) out.push_back(w.ID);
  return out;
}

std::vector<std::string> templateIDs(std::string_view id) { return ids(Template(id)->Markdown); }

// No seam carries more than one blank line and the note ends with one "\n".
void expectSeams(const std::string& note) {
  EXPECT_EQ(note.find("\n\n\n"), std::string::npos) << note;
  // Stops this helper before the index size() - 2 could go below zero.
  ASSERT_GE(note.size(), 2u);
  EXPECT_EQ(note.back(), '\n');
  EXPECT_NE(note[note.size() - 2], '\n');
}

// A fresh copy of the template holds no marker, so nothing matches. For text that is no dashboard
// the check still answers with the empty status, while RefreshTemplate passes on the parser's
// ErrNotDashboard.
TEST(TemplateRefresh, CurrentTemplateHasNothingToRefresh) {
  const std::string digest = Template("daily-digest")->Markdown;
  const TemplateRefreshStatus s = CheckTemplateRefresh(digest);
  EXPECT_EQ(s.TemplateID, "");
  EXPECT_EQ(s.Replaced, 0);
  auto r = RefreshTemplate(digest);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNothingToRefresh));
  EXPECT_EQ(r.error().Message(), "this dashboard has no built-in widgets from an earlier version to update");
  EXPECT_EQ(CheckTemplateRefresh("just a note\n").TemplateID, "");
  EXPECT_TRUE(RefreshTemplate("just a note\n").error().Is(ErrNotDashboard));
}

TEST(TemplateRefresh, OldDigestCopyGetsTheCurrentWidgets) {
  // The uneven blank lines between and after the blocks are deliberate: they must be gone at the
  // seams after the refresh.
  const std::string note = kDigestFront + "\nIntro line.\n\n" + kMine + "\n" + kDueReminders + "\n\n\n" + kVelocity +
                           "\nTrailing words.\n\n\n";
  const TemplateRefreshStatus s = CheckTemplateRefresh(note);
  EXPECT_EQ(s.TemplateID, "daily-digest");
  EXPECT_EQ(s.Title, "Daily Digest");
  EXPECT_EQ(s.Replaced, 2);
  EXPECT_EQ(Json(s).dump(), R"({"templateId":"daily-digest","title":"Daily Digest","replaced":2})");

  auto r = RefreshTemplate(note);
  ASSERT_TRUE(r) << r.error().Message();
  // my-own stands before the first managed widget, so the template's widgets follow it.
  std::vector<std::string> want = {"my-own"};
  for (const std::string& id : templateIDs("daily-digest")) want.push_back(id);
  EXPECT_EQ(ids(*r), want);
  // One user widget plus nine from the template; this number changes when the daily-digest
  // template gains or loses a widget.
  EXPECT_EQ(want.size(), 10u);
  // Everything before the first managed widget keeps its bytes.
  const std::string head = kDigestFront + "\nIntro line.\n\n" + kMine;
  EXPECT_EQ(r->substr(0, head.size()), head);
  // The twelve characters are the line break that makes the blank line, the opening fence line
  // with its own break, and the first letter of "id".
  EXPECT_EQ(r->substr(head.size(), 12), "\n```widget\ni");
  EXPECT_TRUE(base::HasSuffix(*r, "```\n\nTrailing words.\n"));
  expectSeams(*r);
  // A second refresh must find nothing left to do.
  EXPECT_EQ(CheckTemplateRefresh(*r).TemplateID, "");
}

TEST(TemplateRefresh, ChangedTypesAreTheUsers) {
  const std::string dueAsTable =
      block("id: due-reminders\ntype: table\ntitle: Due\nspan: 4\nsource:\n  kind: reminders\n");
  // The only marker is now the user's: nothing matches.
  EXPECT_EQ(CheckTemplateRefresh(kDigestFront + "\n" + dueAsTable).TemplateID, "");

  // A user backlog of another type stays and the template's is not added;
  // an edited managed widget is replaced all the same.
  const std::string userBacklog =
      block("id: backlog\ntype: list\ntitle: My backlog\nspan: 4\nsource:\n  kind: vault.notes\n");
  // The id and the type still match the table, so a new title, span and aggregate do not make this
  // widget the user's.
  const std::string editedOpenItems = block(
      "id: open-items\ntype: stat\ntitle: Renamed by me\nspan: 6\nsource:\n  kind: vault.checklist\n  "
      "field: open\n  aggregate: sum\n");
  const std::string note =
      kDigestFront + "\n" + dueAsTable + "\n" + userBacklog + "\n" + editedOpenItems + "\n" + kVelocity;
  // Counts open-items and notes-velocity. The due-reminders table and the backlog list have other
  // types than the entry names, so they are left out.
  EXPECT_EQ(CheckTemplateRefresh(note).Replaced, 2);
  auto r = RefreshTemplate(note);
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<std::string> got = ids(*r);
  EXPECT_EQ(std::count(got.begin(), got.end(), "backlog"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "due-reminders"), 1);
  EXPECT_NE(r->find("title: My backlog"), std::string::npos);
  EXPECT_EQ(r->find("Renamed by me"), std::string::npos);
  // Two user widgets stay, and the template adds all of its own but the backlog, whose id is
  // taken.
  EXPECT_EQ(got.size(), 2 + templateIDs("daily-digest").size() - 1);
}

// Both widgets are managed by the daily-brief entry, so the result holds exactly the template's
// ids. The scope comes from the entry's Settings, not from the inserted blocks.
TEST(TemplateRefresh, OldBriefGainsTheDayScope) {
  const std::string note =
      "---\ntitle: Brief\ntype: dashboard\ndashboard:\n  columns: 12\n---\n\n" +
      block("id: welcome-note\ntype: text\ntitle: Hello\nspan: 12\nmarkdown: hi\n") + "\n" +
      block("id: notes-today\ntype: list\ntitle: Today\nspan: 6\nsource:\n  kind: vault.notes\n  range: today\n");
  EXPECT_EQ(CheckTemplateRefresh(note).TemplateID, "daily-brief");
  auto r = RefreshTemplate(note);
  ASSERT_TRUE(r) << r.error().Message();
  auto d = Parse(*r);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->Scope, "day");
  EXPECT_EQ(ids(*r), templateIDs("daily-brief"));
  expectSeams(*r);
}

TEST(JoinNoteSegments, Seams) {
  // The empty piece and the lone line break add no seam, so "b" and "c" end up one blank line
  // apart.
  EXPECT_EQ(joinNoteSegments({"a\n", "\n\nb\n\n", "", "\n", "c"}), "a\n\nb\n\nc\n");
  // Empty pieces at the front do not count as the first piece, so the leading break of "\nx" is
  // kept.
  EXPECT_EQ(joinNoteSegments({"", "", "\nx"}), "\nx\n");
  // Only "\n" is trimmed at a seam: the "\r" and the spaces around "b" stay.
  EXPECT_EQ(joinNoteSegments({"a\r\n", " b \n\n\n"}), "a\r\n\n b \n");
}

// ---- the health upgrade ----

const std::string kHealthFront = "---\ntitle: Health\ntype: dashboard\ndashboard:\n  columns: 12\n---\n";

std::string inlineCard(std::string_view id, std::string_view title) {
  return block("id: " + std::string(id) + "\ntype: stat\ntitle: " + std::string(title) +
               "\nspan: 4\nsource:\n  kind: inline\n  rows:\n    - value: 1\n");
}

// Returns a copy of the first widget, because the parsed dashboard ends with this function.
Widget widgetOf(const std::string& b) {
  auto d = Parse(kHealthFront + "\n" + b);
  EXPECT_TRUE(d);
  return (*d)->Widgets.at(0);
}

TEST(HealthUpgrade, WhichCardsAreReplaceable) {
  struct Case {
    std::string block;
    bool replaceable;
  };
  // The third card fails since "steps" does not begin its title, the fourth since it lacks
  // "(sample)". The last three show that a legacy chart needs both a listed id and the
  // "vault.fields" kind. The order matters: the checks below use cases[0] and cases[5].
  const std::vector<Case> cases = {
      {inlineCard("s1", "Steps (sample)"), true},
      {inlineCard("s2", "Resting heart rate (Sample)"), true},
      {inlineCard("s3", "My steps (sample)"), false},
      {inlineCard("s4", "Sleep trend"), false},
      {block("id: sleep-hours-chart\ntype: chart\ntitle: Sleep\nspan: 6\nxField: date\nyField: v\nsource:\n  "
             "kind: vault.fields\n  field: sleep\n"),
       true},
      {block("id: sleep-hours-chart\ntype: chart\ntitle: Sleep\nspan: 6\nxField: date\nyField: v\nsource:\n  "
             "kind: health.daily\n"),
       false},
      {block("id: my-series\ntype: chart\ntitle: Sleep\nspan: 6\nxField: date\nyField: v\nsource:\n  "
             "kind: vault.fields\n  field: sleep\n"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(replaceableHealthWidget(widgetOf(c.block)), c.replaceable);
  }
  EXPECT_FALSE(NeedsHealthUpgrade(kHealthFront + "\n" + cases[5].block));
  EXPECT_TRUE(NeedsHealthUpgrade(kHealthFront + "\n" + cases[0].block));
  EXPECT_FALSE(NeedsHealthUpgrade("not a dashboard"));
  auto r = UpgradeHealthDashboard(kHealthFront + "\n" + cases[5].block);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "this dashboard has no sample or Daily-only health widgets to update");
}

TEST(HealthUpgrade, ReplacesSampleCardsAndTheGuide) {
  const std::string guide =
      block("id: habits-guide\ntype: text\ntitle: How to\nspan: 12\nmarkdown: Log your day in Daily/ notes.\n");
  const std::string other = block("id: other\ntype: stat\ntitle: Other\nspan: 4\nsource:\n  kind: vault.notes\n");
  // Has an id the test expects only once in the result: the user's widget keeps it and no template
  // widget may bring it in again.
  const std::string mySteps =
      block("id: steps-today\ntype: stat\ntitle: My own steps\nspan: 4\nsource:\n  kind: vault.notes\n");
  const std::string note = kHealthFront + "\nA loose line.\n\n" + other + "\n\n\n" +
                           inlineCard("steps-sample", "Steps (sample)") + "\n" + mySteps + "\n" + guide +
                           "\nLast words.\n";
  auto r = UpgradeHealthDashboard(note);
  ASSERT_TRUE(r) << r.error().Message();
  // The template's cards stand where steps-sample was, between "other" and the user's steps-today.
  // The guide, cut further down, leaves nothing in its place.
  std::vector<std::string> want = {"other"};
  for (const std::string& id : templateIDs("habits-and-health")) {
    if (id != "steps-today") want.push_back(id);
  }
  want.push_back("steps-today");
  EXPECT_EQ(ids(*r), want);
  EXPECT_NE(r->find("title: My own steps"), std::string::npos);
  EXPECT_EQ(r->find("habits-guide"), std::string::npos);
  const std::string head = kHealthFront + "\nA loose line.\n\n" + other;
  EXPECT_EQ(r->substr(0, head.size()), head);
  EXPECT_TRUE(base::HasSuffix(*r, "```\n\nLast words.\n"));
  expectSeams(*r);
  EXPECT_FALSE(NeedsHealthUpgrade(*r));

  // The guide alone is not a reason to upgrade.
  EXPECT_FALSE(NeedsHealthUpgrade(kHealthFront + "\n" + guide));
  EXPECT_TRUE(isLegacyHealthGuide(widgetOf(guide)));
}

}  // namespace
}  // namespace zz::dashboard
