/*
 * Checks which dashboard ideas a vault gets, in what order and in what words. The tests write note
 * texts, turn them into notes with note(), and pass pointers from views() to Suggest or
 * collectStats; ids() and find() then pick the result apart. A fixed clock, kNow, keeps the counts
 * of recent changes independent of the day the tests run. The last test calls the text helpers
 * directly.
 */
#include "internal/dashboard/suggest.h"

#include <gtest/gtest.h>

#include "internal/dashboard/vault_reader.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;

// A whole number of days after the epoch and not the epoch itself, which would switch the weekly
// count off.
const SysTime kNow = SysTime(std::chrono::hours(24 * 20000));

// A note is thirty days old unless a test says otherwise, so it stays out of the count of this
// week's changes.
Note note(std::string path, std::string text, SysTime modified = kNow - 30 * 24h) {
  return noteOfText(std::move(path), text, modified, false);
}

// The tag is quoted because a plain YAML scalar cannot begin with "#".
std::string tagged(std::string_view tag) { return "---\ntags: [\"" + std::string(tag) + "\"]\n---\nbody\n"; }

// The pointers refer to the caller's elements, so growing or shrinking `notes` afterwards can
// leave them dangling; the tests call views() again after each change.
std::vector<const Note*> views(const std::vector<Note>& notes) {
  std::vector<const Note*> out;
  for (const Note& n : notes) out.push_back(&n);
  return out;
}

std::vector<std::string> ids(const std::vector<Suggestion>& s) {
  std::vector<std::string> out;
  for (const Suggestion& x : s) out.push_back(x.ID);
  return out;
}

// The result points into `s`, so a test that reads the idea must keep the list in a variable
// first.
const Suggestion* find(const std::vector<Suggestion>& s, std::string_view id) {
  for (const Suggestion& x : s) {
    if (x.ID == id) return &x;
  }
  return nullptr;
}

TEST(Suggest, OpenItems) {
  std::vector<Note> notes = {note("a.md", "- [ ] one\n* [x] done\n1. [ ] two\n")};
  // Two open boxes are too few for the idea; the ticked one does not count.
  EXPECT_EQ(find(Suggest(views(notes), {}, kNow), "open-todos"), nullptr);
  // The "-", indented "+" and "3)" items make three; "-[ ]" lacks the blank after its bullet and
  // "[x]" is done.
  notes = {note("a.md", "- [ ] one\n  + [ ] two\n3) [ ] three\n-[ ] not a box\n- [x] done\n")};
  const auto s = Suggest(views(notes), {}, kNow);
  const Suggestion* todo = find(s, "open-todos");
  ASSERT_NE(todo, nullptr);
  EXPECT_EQ(todo->Description, "3 open checklist items across 1 note, with a focus timer.");
  EXPECT_EQ(todo->Title, "My open to-dos");
  EXPECT_EQ(todo->Icon, "check-square");

  // A dashboard counts for nothing, however many open items it holds.
  const Note board =
      note("Dashboards/b.md", "---\ntype: dashboard\ntags: [x]\nscore: 3\n---\n- [ ] a\n- [ ] b\n- [ ] c\n");
  // If dashboards were read, the three copies would give nine open items and count the tag and the
  // field three times each.
  const suggestStats st = collectStats(views({board, board, board}), kNow);
  EXPECT_EQ(st.openItems, 0);
  EXPECT_TRUE(st.tagCounts.empty());
  EXPECT_TRUE(st.fieldCounts.empty());
}

TEST(Suggest, TagsFoldToOneKeyUnderTheFirstName) {
  std::vector<Note> notes;
  for (int i = 0; i < 3; ++i) notes.push_back(note("w" + std::to_string(i) + ".md", tagged("#Work")));
  for (int i = 0; i < 2; ++i) notes.push_back(note("v" + std::to_string(i) + ".md", tagged("work")));
  const suggestStats st = collectStats(views(notes), kNow);
  // Three "#Work" and two "work" fold to one key with 5 notes; the name shown is "Work", from the
  // notes that come first.
  EXPECT_EQ(st.tagCounts, (std::map<std::string, int>{{"work", 5}}));
  const auto s = Suggest(views(notes), {}, kNow);
  const Suggestion* t = find(s, "tag-work");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Title, "#Work at a glance");
  EXPECT_EQ(t->Description, "5 notes tagged #Work: what changed lately and what is still open.");
  EXPECT_NE(t->Prompt.find("\"tag:Work\""), std::string::npos);
}

TEST(Suggest, TopTwoTagsByCountThenKey) {
  std::vector<Note> notes;
  // Tags go in from j down to a with four notes each, so the expected a and b can come only from
  // the tie rule, not from the order of the notes.
  for (char c = 'j'; c >= 'a'; --c) {
    for (int i = 0; i < 4; ++i)
      notes.push_back(note(std::string(1, c) + std::to_string(i) + ".md", tagged(std::string(1, c))));
  }
  EXPECT_EQ(ids(Suggest(views(notes), {}, kNow)), (std::vector<std::string>{"tag-a", "tag-b", "weekly-review"}));
  // A tag of nothing slug keeps.
  notes = {note("1.md", tagged("日記")), note("2.md", tagged("日記")), note("3.md", tagged("日記"))};
  // The slug of this tag is empty and falls back to "x". Three notes are enough for a tag idea.
  EXPECT_EQ(ids(Suggest(views(notes), {}, kNow)).front(), "tag-x");
}

TEST(Suggest, FolderIdeas) {
  std::vector<Note> notes;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i) + ".md";
    // Five notes in each place would be enough for a folder idea, as the next step shows, yet
    // these three folders and the vault root give none.
    for (const char* dir : {"Dashboards/", ".trash/", "templates/", ""}) notes.push_back(note(dir + n, "x\n"));
  }
  EXPECT_EQ(ids(Suggest(views(notes), {}, kNow)), std::vector<std::string>{"weekly-review"});
  // The leading slash is ignored, the subfolder does not matter and "!" is dropped, so the folder
  // is named "Work Notes".
  for (int i = 0; i < 5; ++i) notes.push_back(note("/Work Notes!/sub/" + std::to_string(i) + ".md", "x\n"));
  const auto s = Suggest(views(notes), {}, kNow);
  const Suggestion* f = find(s, "folder-work-notes");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Title, "Work Notes overview");
  EXPECT_EQ(f->Description, "5 notes in Work Notes: recent changes, tags and open items.");
  // The folder name is quoted inside the query because of its blank, and those quotes are escaped
  // again inside the prompt's own quotes.
  EXPECT_NE(f->Prompt.find(R"("folder:\"Work Notes\"")"), std::string::npos);
}

TEST(Suggest, NumericFields) {
  std::vector<Note> notes;
  for (int i = 0; i < 3; ++i) {
    notes.push_back(
        note(std::to_string(i) + ".md", "---\nsleep_hours: 7.5\nyear: 2024\nflag: true\nmood: good\n---\n"));
  }
  const auto s = Suggest(views(notes), {}, kNow);
  // Of the four fields only sleep_hours gives an idea: year is numeric but passed over, flag and
  // mood are not numbers. The id uses the slug, the title the blanked name, the prompt the raw
  // one.
  EXPECT_EQ(ids(s), (std::vector<std::string>{"field-sleep-hours", "weekly-review"}));
  EXPECT_EQ(s[0].Title, "Track sleep hours");
  EXPECT_EQ(s[0].Description, "3 notes record sleep_hours. See it as a chart over time.");
  EXPECT_NE(s[0].Prompt.find("\"sleep_hours\""), std::string::npos);
}

TEST(Suggest, FullHouseStopsAtSix) {
  std::vector<Note> notes;
  // Every note has three tags and a score, but only the first has open items, exactly the three
  // that idea needs.
  for (int i = 0; i < 5; ++i) {
    const std::string text = "---\ntags: [alpha, beta, clip]\nscore: " + std::to_string(i) + "\n---\n" +
                             (i == 0 ? "- [ ] a\n- [ ] b\n- [ ] c\n" : "");
    notes.push_back(note("Projects/" + std::to_string(i) + ".md", text));
  }
  const SuggestConnections all{true, true, true};
  // More ideas fit than the six allowed, so the reminders idea falls off the end; "clip" is third
  // among the tags and gets no idea of its own.
  EXPECT_EQ(ids(Suggest(views(notes), all, kNow)),
            (std::vector<std::string>{"open-todos", "google-week", "tag-alpha", "tag-beta", "folder-projects",
                                      "field-score"}));
  // Without bodies the open items are gone but tags and fields stay, so the reminders idea moves
  // up into the sixth place.
  for (Note& n : notes) n.Body = "";
  EXPECT_EQ(ids(Suggest(views(notes), all, kNow)),
            (std::vector<std::string>{"google-week", "tag-alpha", "tag-beta", "folder-projects", "field-score",
                                      "reminders-focus"}));
  // The reading room needs the clip tag and the clipper.
  notes.resize(1);
  // One note is too few for the tag, folder and field ideas, but a single clip tag is enough for
  // the reading room.
  EXPECT_EQ(ids(Suggest(views(notes), {false, false, true}, kNow)),
            (std::vector<std::string>{"reading-room", "weekly-review"}));
  EXPECT_EQ(ids(Suggest(views(notes), {}, kNow)), std::vector<std::string>{"weekly-review"});
}

TEST(Suggest, EmptyVaultAndPromptFormat) {
  const auto s = Suggest({}, {}, kNow);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].ID, "weekly-review");
  EXPECT_EQ(s[0].Description, "0 notes changed this week, completed checklists and what is coming up.");
  // rfind from position 0 gives 0 only when the prompt begins with this text.
  EXPECT_EQ(s[0].Prompt.rfind("Build me a dashboard called \"Weekly review\" using propose_dashboard. Include ", 0),
            0u);
  EXPECT_NE(s[0].Prompt.find(". Lay it out so the most important number is top left, keep it to at most 8 widgets, "
                             "and use plain titles a non-technical person understands."),
            std::string::npos);

  // One hour old counts as this week and eight days does not; a count of one also takes the
  // singular "note".
  const std::vector<Note> recent = {note("a.md", "x", kNow - 1h), note("b.md", "x", kNow - 8 * 24h)};
  EXPECT_EQ(Suggest(views(recent), {}, kNow)[0].Description,
            "1 note changed this week, completed checklists and what is coming up.");
  EXPECT_EQ(collectStats(views(recent), SysTime{}).changedThisWeek, 0);

  // Quotes in a name are escaped inside the prompt.
  std::vector<Note> quoted;
  for (int i = 0; i < 5; ++i) quoted.push_back(note("A\"B/" + std::to_string(i) + ".md", "x"));
  // The quote in the folder name A"B is dropped by the time it reaches the title, which reads AB.
  EXPECT_NE(Suggest(views(quoted), {}, kNow)[0].Prompt.find("called \"AB overview\""), std::string::npos);
}

TEST(Suggest, Names) {
  EXPECT_EQ(safeName("  a  b\t!c?  "), "a b c");
  // The two blanks were not one run in the input, so both stay once the "!" between them is
  // dropped.
  EXPECT_EQ(safeName("x ! y"), "x  y");
  // The cut at 40 characters would end in the blank, which is trimmed, leaving 39.
  EXPECT_EQ(safeName(std::string(39, 'a') + " bcd"), std::string(39, 'a'));
  EXPECT_EQ(slug("Hello, World!"), "hello-world");
  EXPECT_EQ(slug("--"), "x");
  // The cut at 30 characters would end in the dash, which is removed too.
  EXPECT_EQ(slug(std::string(29, 'a') + "-bc"), std::string(29, 'a'));
  EXPECT_EQ(humanField("a_b-c.d"), "a b c d");
  // The minimum of 3 drops d, c leads with 5, and the tie between a and b goes to a.
  EXPECT_EQ(topKeys({{"b", 3}, {"a", 3}, {"c", 5}, {"d", 2}}, 3, 2), (std::vector<std::string>{"c", "a"}));
}

}  // namespace
}  // namespace zz::dashboard
