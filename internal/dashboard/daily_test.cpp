// The Daily note's text work: sections, intentions, captures, the note's
// first text and the carry-over candidates.
#include "internal/dashboard/daily.h"

#include <gtest/gtest.h>

#include "internal/dashboard/resolver_test_support.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using testing::localNow;
using testing::makeNote;

const Day kDay{date::year(2026), date::month(11), date::day(22)};

// Puts slot, state and text into one string, such as "1x run" for a done item and "2  b" for an
// open one, so that a whole list compares at once.
std::vector<std::string> summary(const std::vector<Intention>& in) {
  std::vector<std::string> out;
  for (const auto& i : in) out.push_back(std::to_string(i.Slot) + (i.Done ? "x " : "  ") + i.Text);
  return out;
}

// Covers the path, the first text of a note and day parsing in a zone with clock changes.
TEST(DailyNote, PathTitleAndDay) {
  EXPECT_EQ(DailyNotePath(kDay), "Daily/2026-11-22.md");
  EXPECT_EQ(NewDailyNote(kDay), "---\ntitle: Sunday, Nov 22, 2026\ntags: [daily]\n---\n\n");
  EXPECT_EQ(NewDailyNote(Day{date::year(2027), date::month(3), date::day(1)}),
            "---\ntitle: Monday, Mar 1, 2027\ntags: [daily]\n---\n\n");

  const auto* berlin = date::locate_zone("Europe/Berlin");
  auto parsed = ParseDay(" 2026-03-29\n", berlin);
  ASSERT_TRUE(parsed);
  // Berlin changes its clocks later that night, so midnight is still one hour ahead of UTC and
  // falls on the 28th there. dayOf must lead back to the 29th.
  EXPECT_EQ(FormatRFC3339(parsed->instant), "2026-03-28T23:00:00Z");
  EXPECT_EQ(dayText(dayOf(*parsed)), "2026-03-29");
  // Wrong order, a day that doesn't exist, a missing zero, a time added, nothing at all, and a
  // full-width digit, which takes more than one byte.
  for (const char* bad : {"22.11.2026", "2026-02-30", "2026-1-05", "2026-11-22T10:00", "", "２026-11-22"}) {
    auto r = ParseDay(bad, berlin);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(ErrBadDay)) << bad;
  }
}

TEST(DailyNote, TheIntentionsSection) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  };
  // Among the cases are headings of the wrong level or spacing, every kind of bullet with items
  // past the third, and a deeper heading that ends the section.
  const std::vector<Case> cases = {
      // Any case opens the section; the heading stays as written below.
      {"## MORNING INTENTIONS\r\n- [x] run\r\n", {"1x run"}},
      {"### Morning intentions\n- [ ] a\n", {}},
      {"##  Morning intentions\n- [ ] a\n", {}},
      {"## Morning intentions\n- [x] run\n2. [ ] b\n3) [X] c\n* [ ] d\n+ [ ] e\n", {"1x run", "2  b", "3x c"}},
      {"## Morning intentions\n- [ ] a\n### Later\n- [ ] b\n", {"1  a"}},
      // A tag or a line of hashes is no heading.
      {"## Morning intentions\n#today\n##\n- [ ]   spaced  \n", {"1  spaced"}},
      {"text\n- [ ] not in a section\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(ParseIntentions(c.body)), c.want) << c.body;

  // Line counts from the top of the body and not from the heading, and Raw has lost its "\r".
  const auto in = ParseIntentions("intro\n## Morning intentions\n\n- [x] run\r\n");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].Line, 4);
  EXPECT_EQ(in[0].Raw, "- [x] run");
  // The done state and the heading's letter case outlive a change of text.
  EXPECT_EQ(*SetIntention("## MORNING INTENTIONS\n- [x] run\n", 1, "walk"), "## MORNING INTENTIONS\n\n1. [x] walk");
}

TEST(DailyNote, SettingAndAddingIntentions) {
  // Mixes numbers and a "-" bullet and has a section after it, so that renumbering and the gap
  // before the next heading both show.
  const std::string three = "## Morning intentions\n\n1. [ ] a\n2. [x] b\n- [x] c\n\n## Scratchpad\n- x\n";
  // Emptying slot 2 moves the third up with its done state; "-" is renumbered.
  EXPECT_EQ(*SetIntention(three, 2, " \n"), "## Morning intentions\n\n1. [ ] a\n2. [x] c\n\n## Scratchpad\n- x\n");
  EXPECT_EQ(*SetIntention(three, 2, "B  again"),
            "## Morning intentions\n\n1. [ ] a\n2. [x] B again\n3. [x] c\n\n## Scratchpad\n- x\n");
  // The slot is checked against the fixed range, whatever the section holds.
  for (int slot : {0, 4, -1}) EXPECT_TRUE(SetIntention(three, slot, "x").error().Is(ErrBadIntentionSlot)) << slot;

  const std::string one = "## Morning intentions\n\n1. [ ] a\n";
  // Slot 3 lands as number 2 because only one item is present, and the text is cut to 200
  // characters.
  EXPECT_EQ(*SetIntention(one, 3, std::string(250, 'z')),
            "## Morning intentions\n\n1. [ ] a\n2. [ ] " + std::string(200, 'z'));
  // Blank text for a free slot gives back the same bytes, final line break included.
  EXPECT_EQ(*SetIntention(one, 2, "  \n\t "), one);

  // Other lines of the section stay after the intentions; so do checkbox
  // lines past the third.
  const std::string extra = "## Morning intentions\n- [ ] a\n- [ ] b\n- [ ] c\n- [ ] d\nkeep me\n- [x] e\n";
  // Only a, b and c are taken out and written again; d and e stay in the order they had among the
  // other lines.
  EXPECT_EQ(*SetIntention(extra, 1, "A"),
            "## Morning intentions\n\n1. [ ] A\n2. [ ] b\n3. [ ] c\n\n- [ ] d\nkeep me\n- [x] e\n");

  // The blank text takes no slot, and a second "a" is not merged with the first. With one item
  // present, a and b fill the section and c and d are left out.
  auto [body, added] = AddIntentions(one, {"a", " ", "b", "c", "d"});
  EXPECT_EQ(added, 2);
  // A section that ends the body is rewritten without the trailing blank.
  EXPECT_EQ(body, "## Morning intentions\n\n1. [ ] a\n2. [ ] a\n3. [ ] b");
  // A full section comes back as it was.
  auto [same, none] = AddIntentions(body, {"more"});
  EXPECT_EQ(none, 0);
  EXPECT_EQ(same, body);

  // Without the section it goes first.
  EXPECT_EQ(*SetIntention("\n\nSome text\n", 1, "x"), "## Morning intentions\n\n1. [ ] x\n\nSome text\n");
}

TEST(DailyNote, Captures) {
  const std::string withNext = "## Scratchpad\n\n- 08:00 first\n\n\n## Later\nmore\n";
  // The new line follows "08:00 first", and both blank lines before the next heading stay.
  EXPECT_EQ(*AppendScratch(withNext, "09:05", "  call   the\tplumber\n"),
            "## Scratchpad\n\n- 08:00 first\n- 09:05 call the plumber\n\n\n## Later\nmore\n");
  // Only blanks under the heading: one is put above the capture and the old ones stay below it.
  EXPECT_EQ(*AppendScratch("## Scratchpad\n\n\n## Later\n", "09:05", "x"),
            "## Scratchpad\n\n- 09:05 x\n\n\n## Later\n");
  // The breaks at the end of the body shrink to a single blank line before the new section.
  EXPECT_EQ(*AppendScratch("Notes.\n\n", "09:05", "x"), "Notes.\n\n## Scratchpad\n\n- 09:05 x\n");
  EXPECT_TRUE(AppendScratch(withNext, "09:05", " \n ").error().Is(ErrEmptyCapture));

  // "9:05" is no time and stays in the text. A bare dash, an empty bullet and a plain line are
  // skipped, and the next heading ends the reading.
  const auto lines = ParseScratch("## Scratchpad\n- 09:05 a\n- 9:05 b\n* c\n-\n- \nplain\n## Next\n- 10:00 d\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Time, "09:05");
  EXPECT_EQ(lines[0].Line, 2);
  EXPECT_EQ(lines[1].Time, "");
  EXPECT_EQ(lines[1].Text, "9:05 b");
  EXPECT_EQ(lines[2].Text, "c");
}

TEST(DailyNote, TheFirstEditOfANewNote) {
  const std::string text = NewDailyNote(kDay);
  // Takes what follows the closing fence line, which is the body these functions expect.
  const std::string body = text.substr(text.rfind("---\n") + 4);
  EXPECT_EQ(body, "\n");
  EXPECT_EQ(*SetIntention(body, 1, "plan"), "## Morning intentions\n\n1. [ ] plan\n\n");
  EXPECT_EQ(*AppendScratch(body, "09:05", "idea"), "## Scratchpad\n\n- 09:05 idea\n");
}

TEST(DailyNote, CarryCandidates) {
  // Morning of January 6, so yesterday's note is the one of January 5.
  const Now now = localNow("Europe/Berlin", date::local_days{date::year(2026) / 1 / 6} + 8h);
  const Note yesterday =
      makeNote("Daily/2026-01-05.md", "## Morning intentions\n- [x] done\n- [ ] a\n- [ ] b\n- [ ] c\n");
  // The closed item has the oldest date and would come first if done items counted. "first" and
  // "second" share a day and must keep their line order ahead of "late".
  const Note overdue = makeNote("Projects/p.md",
                                "- [ ] late 📅 2026-01-05\n- [ ] first 📅 2026-01-03\n- [ ] today 📅 2026-01-06\n"
                                "- [ ] second 📅 2026-01-03\n- [x] closed 📅 2026-01-01\n");
  Note hidden = makeNote(".archive/old.md", "- [ ] hidden 📅 2025-01-01\n");
  Note nested = makeNote("a/.b/old.md", "- [ ] nested 📅 2025-01-01\n");
  // Has yesterday's path but is encrypted, so its open items must not be offered and the overdue
  // ones take over.
  Note sealed = yesterday;
  sealed.Encrypted = true;
  Note sensitive = makeNote("Health/h.md", "- [ ] pills 📅 2025-01-01\n");
  sensitive.Sensitive = true;
  struct Case {
    std::vector<Note> notes;
    std::vector<std::string> texts;
    std::string from;
  };
  // In turn: yesterday wins over overdue items, private and hidden notes are passed over, a
  // missing note for yesterday, and no candidates at all, where the source stays empty.
  const std::vector<Case> cases = {
      {{overdue, yesterday}, {"a", "b"}, "yesterday"},
      {{sealed, overdue, hidden, nested, sensitive}, {"first", "second"}, "overdue"},
      {{overdue}, {"first", "second"}, "overdue"},
      {{hidden,
        makeNote("x.md", "- [ ] today 📅 2026-01-06\n- [ ] Add groceries or household errands here 📅 2025-01-01\n")},
       {},
       ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CarryOver got = CarryCandidates(cases[i].notes, now);
    EXPECT_EQ(got.Texts, cases[i].texts) << i;
    EXPECT_EQ(got.From, cases[i].from) << i;
  }
}

}  // namespace
}  // namespace zz::dashboard
