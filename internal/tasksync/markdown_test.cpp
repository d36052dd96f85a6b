/*
 * Checks reading, writing and in-place rewriting of Markdown task lines, first with tables of
 * literal lines and then with generated ones. A line is parsed into a ParsedNoteTask, flattened to
 * one text by fieldsOf and compared, so a single mismatch shows the whole record. The rewrite
 * tests hand an edit to the rewriter, compare the resulting bytes and parse them again to see that
 * the reported record is what the new line says. LineGenerator supplies random task lines to the
 * last two tests: a round trip with marker insertion, and a comparison of the hand-written
 * matchers with RE2 running the same patterns.
 */
#include "internal/tasksync/markdown.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <random>

#include "base/text.h"
#include "internal/tasksync/task_patterns.h"

namespace zz::tasksync {
namespace {

// Full-length id of 32 hex digits. It differs from the short ids in the rewrite table, such as
// tsk_aa, so a replaced marker can be told from a kept one.
constexpr const char* kID = "tsk_0123456789abcdef0123456789abcdef";

// The id is held twice, on the line and in its task. Both are set together so that the edited
// record agrees with itself.
ParsedNoteTask withSyncID(ParsedNoteTask p, const std::string& id) {
  p.SyncID = id;
  p.Task.ID = id;
  return p;
}

// The fields a line can set, as one comparable text.
std::string fieldsOf(const ParsedNoteTask& p) {
  // Line number and note path are left out on purpose: a line parsed alone then compares equal to
  // the same line rewritten inside a note.
  const auto& t = p.Task;
  return "indent=" + p.Indent + "|bullet=" + p.Bullet + "|id=" + p.SyncID + "|title=" + t.Title +
         "|done=" + (t.Completed ? "1" : "0") + "|due=" + t.DueDate + "|time=" + t.DueTime + "|rep=" + t.Recurrence +
         "|remind=" + (t.Remind ? "1" : "0") + "|flag=" + (t.Flagged ? "1" : "0") + "|prio=" + t.Priority +
         "|owner=" + t.Assignee;
}

// Each case is read, compared field by field, then written in canonical form. Invalid parts are
// dropped singly: 24:00 loses the time but keeps the date, while 2023-02-29 loses the whole due
// value. A repeated attribute replaces the earlier one entirely, so [due: 2024-03-01] followed by
// [due: 2024-04-01 25:00] gives 2024-04-01 with no time. Emoji attributes count only when no
// bracket attribute is present, which is why "Idea 🚩 [remind]" is not flagged.
TEST(TaskLine, ReadsAndWrites) {
  struct Case {
    std::string line;
    bool task;
    std::string fields;   // fieldsOf, without indent and bullet
    std::string written;  // SerializeMarkdownTaskLine of what was read
  } cases[] = {
      {"- [x]done", false, "", ""},
      {"- [ ]no space", false, "", ""},
      {"- [ ]\ttab", true, "id=|title=tab|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=", "- [ ] tab"},
      {"-  [ ] two spaces", false, "", ""},
      {"+ [ ] plus", false, "", ""},
      {"1. [ ] numbered", false, "", ""},
      {"- [-] other", false, "", ""},
      {"- [X] Pay rent [due: 2024-03-01 9:05] [flag]", true,
       "id=|title=Pay rent|done=1|due=2024-03-01|time=09:05|rep=|remind=0|flag=1|prio=high|owner=",
       "- [x] Pay rent [due: 2024-03-01 09:05] [flag]"},
      {"- [ ] Late [due: 2024-03-01 24:00]", true,
       "id=|title=Late|done=0|due=2024-03-01|time=|rep=|remind=0|flag=0|prio=|owner=", "- [ ] Late [due: 2024-03-01]"},
      {"- [ ] Leap [due: 2023-02-29]", true,
       "id=|title=Leap|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=", "- [ ] Leap"},
      {"- [ ] Soon [due: tomorrow]", true,
       "id=|title=Soon|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=", "- [ ] Soon"},
      {"- [ ] Leap [due: 2024-02-29 7:30]", true,
       "id=|title=Leap|done=0|due=2024-02-29|time=07:30|rep=|remind=0|flag=0|prio=|owner=",
       "- [ ] Leap [due: 2024-02-29 07:30]"},
      {"- [ ] Call Bob 📅 2024-05-02 🔁 weekly 👤 Ann", true,
       "id=|title=Call Bob|done=0|due=2024-05-02|time=|rep=week|remind=0|flag=0|prio=|owner=Ann",
       "- [ ] Call Bob [due: 2024-05-02] [repeat: every week] [owner: Ann]"},
      {"- [ ] Fix 🚩", true,
       "id=|title=Fix|done=0|due=|time=|rep=|remind=0|flag=1|prio=high|owner=", "- [ ] Fix [flag]"},
      {"- [ ] Buy milk [flag] at the shop", true,
       "id=|title=Buy milk|done=0|due=|time=|rep=|remind=0|flag=1|prio=high|owner=", "- [ ] Buy milk [flag]"},
      {"- [ ] Idea 🚩 [remind]", true,
       "id=|title=Idea|done=0|due=|time=|rep=|remind=1|flag=0|prio=|owner=", "- [ ] Idea [remind]"},
      {"- [ ] Call [priority: high]", true,
       "id=|title=Call|done=0|due=|time=|rep=|remind=0|flag=1|prio=high|owner=", "- [ ] Call [flag]"},
      {"- [ ] Call [priority: urgent]", true,
       "id=|title=Call|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=", "- [ ] Call"},
      {"- [ ] Call [flag] [priority: low]", true,
       "id=|title=Call|done=0|due=|time=|rep=|remind=0|flag=1|prio=low|owner=", "- [ ] Call [flag] [priority: low]"},
      {"- [ ] Twice [due: 2024-03-01] [due: 2024-04-01 25:00]", true,
       "id=|title=Twice|done=0|due=2024-04-01|time=|rep=|remind=0|flag=0|prio=|owner=",
       "- [ ] Twice [due: 2024-04-01]"},
      {"- [ ] Misc [remind: soon] [repeat: fortnightly] [owner: 📅 Ann  B] [Due: 2024-01-01]", true,
       "id=|title=Misc|done=0|due=|time=|rep=|remind=1|flag=0|prio=|owner=Ann B", "- [ ] Misc [remind] [owner: Ann B]"},
      {"- [ ] Weekdays [repeat: Every Weekday]", true,
       "id=|title=Weekdays|done=0|due=|time=|rep=weekday|remind=0|flag=0|prio=|owner=",
       "- [ ] Weekdays [repeat: every weekday]"},
      {"- [ ] Read [the paper](https://x) [due: 2024-05-02]", true,
       "id=|title=Read the paper(https://x)|done=0|due=2024-05-02|time=|rep=|remind=0|flag=0|prio=|owner=",
       "- [ ] Read the paper(https://x) [due: 2024-05-02]"},
      {"- [ ] [[Wiki link]] and [x] [flag]", true,
       "id=|title=Wiki link and x|done=0|due=|time=|rep=|remind=0|flag=1|prio=high|owner=",
       "- [ ] Wiki link and x [flag]"},
      {"- [ ] Buy\u00A0milk\u2003now [flag]", true,
       "id=|title=Buy milk now|done=0|due=|time=|rep=|remind=0|flag=1|prio=high|owner=", "- [ ] Buy milk now [flag]"},
      {"- [ ] Task <!-- zariva:tsk_ABC -->", true,
       "id=|title=Task <!-- zariva:tsk_ABC -->|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=",
       "- [ ] Task <!-- zariva:tsk_ABC -->"},
      {"- [ ] Task <!-- zariva:tsk_abc --> more", true,
       "id=|title=Task <!-- zariva:tsk_abc --> more|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=",
       "- [ ] Task <!-- zariva:tsk_abc --> more"},
      {"- [ ] Sync [due: 2024-01-02]   <!--zariva:tsk_0a1b-->  \r", true,
       "id=tsk_0a1b|title=Sync|done=0|due=2024-01-02|time=|rep=|remind=0|flag=0|prio=|owner=",
       "- [ ] Sync [due: 2024-01-02] <!-- zariva:tsk_0a1b -->"},
      {"- [ ] ", true, "id=|title=|done=0|due=|time=|rep=|remind=0|flag=0|prio=|owner=", "- [ ]"},
  };
  for (const auto& c : cases) {
    auto p = ParseMarkdownTaskLine(c.line);
    ASSERT_EQ(p.has_value(), c.task) << c.line;
    // The assertion above has already matched has_value with the case, so an empty result here is
    // an expected one with nothing more to compare.
    if (!p) continue;
    std::string f = fieldsOf(*p);
    // Cuts off indent and bullet, which come first in the text. The search finds the first "|id=",
    // which is the real field even if a title were to contain the same characters; the +1 drops
    // the bar.
    EXPECT_EQ(f.substr(f.find("|id=") + 1), c.fields) << c.line;
    EXPECT_EQ(SerializeMarkdownTaskLine(*p), c.written) << c.line;
  }
  // The table leaves indent and bullet out of its field comparison, so they are checked here: a
  // tab and two spaces must come back as written, not normalised.
  auto nested = ParseMarkdownTaskLine("\t  * [ ] Nested");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->Indent, "\t  ");
  EXPECT_EQ(nested->Bullet, "*");
  EXPECT_EQ(SerializeMarkdownTaskLine(*nested), "\t  * [ ] Nested");
}

// The two filters are independent, not one wider than the other. "all" needs a title or a marker,
// while the default needs a marker, a due date, a flag or a priority and ignores the title. So
// "[flag]" without a title syncs under the default but not under "all", and a reminder alone
// counts for neither.
TEST(TaskLine, ShouldSync) {
  struct Case {
    std::string line;
    bool all, dueOrFlagged;
  } cases[] = {
      {"- [ ] ", false, false},
      {"- [ ] [remind]", false, false},
      {"- [ ] Title only", true, false},
      {"- [ ] x <!-- zariva:tsk_ab -->", true, true},
      {"- [ ] <!-- zariva:tsk_ab -->", true, true},
      {"- [ ] x [due: 2024-01-01]", true, true},
      {"- [ ] x [priority: low]", true, true},
      {"- [ ] x [remind]", true, false},
      {"- [ ] [flag]", false, true},
  };
  for (const auto& c : cases) {
    auto p = ParseMarkdownTaskLine(c.line);
    ASSERT_TRUE(p) << c.line;
    EXPECT_EQ(p->ShouldSync("all"), c.all) << c.line;
    EXPECT_EQ(p->ShouldSync("due_or_flagged"), c.dueOrFlagged) << c.line;
    // An empty filter must behave as the default does, so an unset setting does not widen the
    // sync.
    EXPECT_EQ(p->ShouldSync(""), c.dueOrFlagged) << c.line;
  }
}

// A fence closes only on its own character, repeated at least as often as in the opening and with
// no text after it: four backticks are not closed by three. Indentation is measured from the
// enclosing item's content. Under "- [ ] a", whose content starts at column 2, a box at 4 columns
// is 2 further in and nests, but after a blank line one at 8 columns is 6 further in, past the
// limit of 4, and is code.
TEST(TaskLine, ExtractSkipsFences) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> titles;
  } cases[] = {
      {"tilde closed by backticks stays open", "~~~\n- [ ] in\n```\n- [ ] still in\n~~~\n- [ ] out", {"out"}},
      {"backticks closed by tildes stays open", "```\n- [ ] in\n~~~\n- [ ] still in\n```\n- [ ] out", {"out"}},
      {"four backticks close only on four", "````\n- [ ] a\n```\n- [ ] b\n````\n- [ ] c", {"c"}},
      {"a longer closing fence closes", "```\n- [ ] a\n`````\n- [ ] b", {"b"}},
      {"closing fence with text is content", "```\n- [ ] a\n``` x\n- [ ] b\n```\n- [ ] c", {"c"}},
      {"inline code is no fence", "```x```\n- [ ] a", {"a"}},
      {"indented fence", "  ```js\n- [ ] a\n  ```\n- [ ] b", {"b"}},
      {"unclosed fence runs to the end", "- [ ] a\n```\n- [ ] b", {"a"}},
      {"fence line is never a task", "- [ ] a\n~~~ - [ ] x\n~~~\n- [ ] b", {"a", "b"}},
      // As markdown-it reads them: indented code and HTML comments hold no
      // task, and neither does text that only continues a paragraph.
      {"indented code", "Intro\n\n    - [ ] code\n\t- [ ] tab code\n- [ ] a", {"a"}},
      {"indented code at the start", "    - [ ] code\n\n- [ ] a", {"a"}},
      {"nested items are no code",
       "- [ ] a\n    - [ ] b\n\n    - [ ] c\n        - [ ] d\n\t- [ ] e",
       {"a", "b", "c", "d", "e"}},
      {"code inside an item", "- [ ] a\n\n        - [ ] code\n- [ ] b", {"a", "b"}},
      {"an item ends where text returns", "- [ ] a\n\ntext\n\n    - [ ] code", {"a"}},
      {"ordered items nest too", "1. step\n   - [ ] a\n\n       - [ ] b", {"a", "b"}},
      {"four columns continue a paragraph", "Some text\n    - [ ] lazy\n- [ ] a", {"a"}},
      {"a list item interrupts a paragraph", "Some text\n- [ ] a\n  - [ ] b", {"a", "b"}},
      {"HTML comment", "<!--\n- [ ] hidden\n-->\n- [ ] a", {"a"}},
      {"HTML comment closing on its line", "<!-- - [ ] hidden -->\n- [ ] a", {"a"}},
      {"HTML comment with text after its end", "<!--\n- [ ] x\nend --> more\n- [ ] a", {"a"}},
      {"HTML comment in an item", "- [ ] a\n  <!--\n  - [ ] hidden\n  -->\n  - [ ] b", {"a", "b"}},
      {"unclosed comment runs to the end", "- [ ] a\n<!--\n- [ ] b", {"a"}},
      {"a marker is no comment", "- [ ] a <!-- zariva:tsk_ab -->\n- [ ] b", {"a", "b"}},
      {"front matter first", "---\ntags: [a]\n---\n- [ ] a", {"a"}},
      {"heading then items", "# Tasks\n- [ ] a\n    - [ ] b", {"a", "b"}},
      {"box without a blank", "- [ ]x\n- [x]y\n- [ ] a", {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Collecting the titles in order catches a missed task, an extra one and a wrong order in a
    // single comparison.
    for (const auto& p : ExtractNoteTasks("n.md", c.content)) got.push_back(p.Task.Title);
    EXPECT_EQ(got, c.titles) << c.name;
  }
  auto tasks = ExtractNoteTasks("Inbox/a.md", "# T\r\n\r\n- [ ] one [flag]\r\ntext\r\n* [x] two\r\n");
  // Must stop the test on a wrong count, because the lines below index both elements.
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].LineNumber, 3);
  EXPECT_EQ(tasks[0].Task.NoteLine, 3);
  EXPECT_EQ(tasks[0].Task.NoteRef, "Inbox/a.md");
  EXPECT_EQ(tasks[0].Task.Title, "one");
  EXPECT_EQ(tasks[1].LineNumber, 5);
  EXPECT_TRUE(tasks[1].Task.Completed);
}

// Each edit changes a few fields of the parsed line, and the expected text shows which bytes may
// change with them. Fields the edit leaves alone must keep their original spelling, even where the
// canonical form would differ, such as a capital X or two blanks between attributes.
TEST(TaskLine, RewriteKeepsWhatTheEditLeaves) {
  auto addMarker = [](ParsedNoteTask p) { return withSyncID(std::move(p), kID); };
  // The leading blank belongs to the expected text: a marker is set off by exactly one space, also
  // when it replaces one written without inner blanks.
  const std::string marker = std::string(" <!-- zariva:") + kID + " -->";
  struct Case {
    const char* name;
    std::string line;
    TaskLineEdit edit;
    std::string want;
  } cases[] = {
      {"link title", "- [ ] Read [the paper](https://x) [due: 2024-05-02]", addMarker,
       "- [ ] Read [the paper](https://x) [due: 2024-05-02]" + marker},
      {"text after attributes", "- [ ] Buy milk [flag] at the shop", addMarker,
       "- [ ] Buy milk [flag] at the shop" + marker},
      {"legacy character in the title", "- [ ] Idea 🚩 [remind]",
       [](ParsedNoteTask p) {
         // The parsed title is just "Idea", since cleaning drops the 🚩. Writing the title back
         // from the record would lose that character, so only the box may change here.
         p.Task.Completed = true;
         return p;
       },
       "- [x] Idea 🚩 [remind]"},
      {"capital X and odd order kept", "- [X] done [flag]  [due: 2024-01-01]", addMarker,
       "- [X] done [flag]  [due: 2024-01-01]" + marker},
      {"unticked", "- [X] done",
       [](ParsedNoteTask p) {
         // Clearing the state writes a blank into the box, whichever case the x had.
         p.Task.Completed = false;
         return p;
       },
       "- [ ] done"},
      {"due added before a later attribute", "- [ ] Buy milk [flag] at the shop",
       [](ParsedNoteTask p) {
         // The line had no due attribute to replace, so the new one goes in ahead of [flag], not
         // at the end after "at the shop".
         p.Task.DueDate = "2024-06-01";
         return p;
       },
       "- [ ] Buy milk [due: 2024-06-01] [flag] at the shop"},
      {"due replaced in place", "- [ ] x [flag] [due: 2024-01-01 9:00] tail",
       [](ParsedNoteTask p) {
         // Date and time share one bracket, so a change of the time alone rewrites the whole
         // attribute. It stays in its place after [flag], and the text behind it is untouched.
         p.Task.DueTime = "10:15";
         return p;
       },
       "- [ ] x [flag] [due: 2024-01-01 10:15] tail"},
      {"due removed", "- [ ] x [due: 2024-01-01] [flag]",
       [](ParsedNoteTask p) {
         // With both parts cleared the attribute goes, together with one of the blanks around it,
         // leaving a single space before [flag].
         p.Task.DueDate.clear();
         p.Task.DueTime.clear();
         return p;
       },
       "- [ ] x [flag]"},
      {"title replaced, text kept", "- [ ] Buy milk [flag] at the shop",
       [](ParsedNoteTask p) {
         // The title is cleaned on the way out, so the double blank becomes one. "at the shop"
         // follows an attribute and is not part of the title, so replacing the title must not
         // remove it.
         p.Task.Title = "Buy  bread";
         return p;
       },
       "- [ ] Buy bread [flag] at the shop"},
      {"attribute appended to a plain line", "- [ ] Plain words",
       [](ParsedNoteTask p) {
         // Two additions at once fix their order: the attribute goes before the marker, because a
         // marker followed by other text is no longer read as one.
         p.Task.Priority = "medium";
         return withSyncID(std::move(p), kID);
       },
       "- [ ] Plain words [priority: medium]" + marker},
      {"legacy attributes written anew", "- [ ] Call Bob 📅 2024-05-02 🔁 weekly 👤 Ann",
       [](ParsedNoteTask p) {
         // A bracket attribute stops the emoji ones from being read. Writing only the new due date
         // would therefore lose the repeat and the owner, so all of them are converted together.
         p.Task.DueDate = "2024-06-01";
         return p;
       },
       "- [ ] Call Bob [due: 2024-06-01] [repeat: every week] [owner: Ann]"},
      {"legacy line gains only a marker", "- [ ] Call Bob 📅 2024-05-02 🔁 weekly", addMarker,
       "- [ ] Call Bob 📅 2024-05-02 🔁 weekly" + marker},
      {"marker replaced", "- [ ] x [flag] <!--zariva:tsk_aa-->", addMarker, "- [ ] x [flag]" + marker},
      {"empty line gains a title", "- [ ]",
       [](ParsedNoteTask p) {
         // The line ends right after the box. The rewrite has to supply the blank as well, since
         // "- [ ]New" would not be a task line.
         p.Task.Title = "New";
         return p;
       },
       "- [ ] New"},
  };
  for (const auto& c : cases) {
    // Each case is a note of one line, so the target is number 1.
    auto r = RewriteTaskLineAt(c.line, 1, c.edit);
    EXPECT_TRUE(r.Found) << c.name;
    EXPECT_EQ(r.Content, c.want) << c.name;
    // Changed has to mean that the bytes differ, not merely that an edit ran.
    EXPECT_EQ(r.Changed, c.want != c.line) << c.name;
    auto reread = ParseMarkdownTaskLine(r.Content);
    ASSERT_TRUE(reread) << c.name;
    // The returned record must equal what a fresh read of the new line gives. After the edit to
    // "Buy  bread", for instance, it must hold the cleaned "Buy bread".
    EXPECT_EQ(fieldsOf(*reread), fieldsOf(r.Line)) << c.name;
  }
}

// Covers the choice of target: the marker outside a fence wins over the line number, and the
// number is used only if its line passes the other checks. The edit is the same throughout, so a
// ticked box shows which line was chosen.
TEST(TaskLine, RewriteFindsItsTarget) {
  auto tick = [](ParsedNoteTask p) {
    p.Task.Completed = true;
    return p;
  };
  const std::string a = "- [ ] A [flag] <!-- zariva:tsk_aa -->";
  // Hashes a line through the same capabilities that the rewrite uses for its comparison. The line
  // passed in must be a task line, as the parse result is dereferenced directly.
  auto hashOf = [](const std::string& line) {
    return ContentHash(ParseMarkdownTaskLine(line)->Task, NoteCapabilities());
  };
  const std::string agreedA = hashOf("- [ ] A [flag]");
  struct Case {
    const char* name;
    std::string content;
    int line;
    std::string id;
    std::optional<std::string> expected;
    std::string want;  // empty: unchanged
  } cases[] = {
      {"marker found on another line", "x\n" + a + "\n", 1, "tsk_aa", std::nullopt,
       "x\n- [x] A [flag] <!-- zariva:tsk_aa -->\n"},
      {"marker inside a fence, the real line below", "```\n- [ ] old <!-- zariva:tsk_aa -->\n```\n" + a, 2, "tsk_aa",
       std::nullopt, "```\n- [ ] old <!-- zariva:tsk_aa -->\n```\n- [x] A [flag] <!-- zariva:tsk_aa -->"},
      {"marker lost, same line still agreed", "- [ ] A [flag]\nb", 1, "tsk_aa", agreedA, "- [x] A [flag]\nb"},
      {"marker lost and a line inserted above", "- [ ] inserted [flag]\n- [ ] A [flag]", 1, "tsk_aa", agreedA, ""},
      {"the numbered line has a marker of its own", "- [ ] B [flag] <!-- zariva:tsk_bb -->", 1, "tsk_aa", std::nullopt,
       ""},
      {"the numbered line is no task line", "A [flag]\n", 1, "tsk_aa", std::nullopt, ""},
      {"the numbered line is fenced", "```\n- [ ] A [flag]\n```", 2, "", std::nullopt, ""},
      {"line number past the end", "- [ ] A [flag]", 3, "", std::nullopt, ""},
      {"by number without a sync id", "z\n- [ ] A [flag]", 2, "", std::nullopt, "z\n- [x] A [flag]"},
      {"CR LF kept on every line", "a\r\n- [ ] A [flag]\r\nb\r\n", 2, "", std::nullopt, "a\r\n- [x] A [flag]\r\nb\r\n"},
      {"no change reported when the line says the same", "a\r\n- [x] A\r\n", 2, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = RewriteNoteTaskLine(c.content, c.line, c.id, c.expected, tick);
    if (c.want.empty()) {
      // Found is not checked, because unchanged content has two causes here: no target at all, or
      // a target that was already ticked.
      EXPECT_FALSE(r.Changed) << c.name;
      EXPECT_EQ(r.Content, c.content) << c.name;
    } else {
      EXPECT_TRUE(r.Changed) << c.name;
      EXPECT_EQ(r.Content, c.want) << c.name;
    }
  }
}

// Covers the Gregorian century rule: 2000 is divisible by 400 and has a 29 February, 1900 is not
// and has none. Year 0000 is accepted, and a month written with one digit is refused.
TEST(TaskLine, Dates) {
  for (const char* d : {"2024-02-29", "2000-02-29", "1999-12-31", "0000-01-01"}) EXPECT_TRUE(isValidISODate(d)) << d;
  for (const char* d :
       {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-4-01", "24-04-01x"}) {
    EXPECT_FALSE(isValidISODate(d)) << d;
  }
}

// Lines built from the pieces users write: titles with links, brackets,
// legacy characters, Unicode spaces and stray bytes; attributes valid and
// not, in any order, with text between; markers real and not.
class LineGenerator {
 public:
  // Fixed seeds make a failing line come up again when the same build is rerun.
  explicit LineGenerator(unsigned seed) : rng_(seed) {}

  // The start of the line is always a valid one, so the property test can demand that every result
  // parses. Only what follows the box varies between valid and invalid.
  std::string Next() {
    std::string line = pick({"", "  ", "\t", "    ", " \t "});
    line += pick({"-", "*"});
    // Exactly one blank, since "-  [ ]" with two is not a task line.
    line += " [";
    line += pick({" ", "x", "X"});
    line += "]";
    line += pick({" ", " ", " ", "\t"});
    line += words(1 + rng_() % 4);
    if (rng_() % 4 == 0) {
      // Legacy markers (read only when no bracket attribute follows).
      for (int i = 0, n = 1 + rng_() % 3; i < n; ++i) {
        line += " " + pick({"📅", "🔁", "🔔", "🚩", "👤"}) + " " +
                pick({"2024-05-02", "2024-05-02 7:45", "weekly", "Ann", "every day", "nonsense", ""});
      }
    }
    // Zero to four attributes, so repeats and contradictions such as two due dates occur. Having
    // none matters too, as only then are the emoji attributes above read.
    for (int i = 0, n = rng_() % 5; i < n; ++i) {
      line += pick({" ", "  ", "\u00A0"});
      line += pick({"[due: 2024-03-01]",
                    "[due: 2024-03-01 9:05]",
                    "[due:2024-02-29 23:59]",
                    "[due: 2024-13-01]",
                    "[due: 2024-03-01 24:00]",
                    "[repeat: weekly]",
                    "[repeat: every weekday]",
                    "[repeat: never]",
                    "[remind]",
                    "[remind: soon]",
                    "[flag]",
                    "[flag: x]",
                    "[priority: medium]",
                    "[priority: LOW]",
                    "[priority: urgent]",
                    "[priority: high]",
                    "[owner: Ann]",
                    "[owner]",
                    "[owner: 🚩 Bo  B]",
                    "[Owner: Bob]",
                    "[due]"});
      if (rng_() % 3 == 0) line += " " + words(1 + rng_() % 2);
    }
    // Two draws in five give a real marker, one in the canonical spacing and one without inner
    // blanks but with trailing ones. One gives a false marker, with capital letters and text
    // behind it, and the other two give none.
    switch (rng_() % 5) {
      case 0: line += " <!-- zariva:tsk_" + hex(8) + " -->"; break;
      case 1: line += "<!--zariva:tsk_" + hex(32) + "-->  "; break;
      case 2: line += " <!-- zariva:tsk_ABCD --> tail"; break;
      default: break;
    }
    // A final CR is what remains of a CR LF ending when a note is split at line feeds.
    if (rng_() % 10 == 0) line += "\r";
    return line;
  }

 private:
  // Returns a std::string so that callers can join it to literals with +. The list must not be
  // empty, as its size is the divisor.
  std::string pick(std::initializer_list<const char*> xs) {
    auto it = xs.begin();
    std::advance(it, rng_() % xs.size());
    return *it;
  }
  std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += pick({" ", "  ", "\u2003", "\t"});
      // Many pieces come close to syntax without being any: a capitalised [Due: …], an id in
      // capitals, single brackets. The \xff byte is never valid UTF-8, so titles also carry broken
      // text.
      out += pick({"Buy",
                   "milk",
                   "café",
                   "[link](https://x.y/z?a=1&b=2)",
                   "[[wiki]]",
                   "[not attr]",
                   "a]b",
                   "[x]",
                   "🚩",
                   "&<>",
                   "\"q\"",
                   "😀",
                   "\xff",
                   "[Due: 2024-01-01]",
                   "<!-- zariva:tsk_ABC -->",
                   "-->",
                   "*",
                   "-",
                   "[",
                   "]"});
    }
    return out;
  }
  // Lower-case digits only, because an id with capitals is not read as a marker.
  std::string hex(int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += d[rng_() % 16];
    return s;
  }
  std::mt19937 rng_;
};

// The line without its marker and the white space before it.
std::string withoutMarker(std::string line, const ParsedNoteTask& p) {
  // The CR stands behind the marker and has to go first, or the blanks before it would not be
  // trimmed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // p must be the parse of this same line. Without an id, the last "<!--" may be title text and
  // must stay; with one, the search runs from the end because a title can hold an earlier "<!--".
  if (!p.SyncID.empty()) line = line.substr(0, line.rfind("<!--"));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// Two properties per line. Writing a parsed line and reading it back keeps every compared field,
// and writing again gives the same text, so the canonical form is stable. Adding a marker to the
// original line then changes nothing but the marker.
TEST(TaskLine, PropertyRoundTripAndMarkerRewrite) {
  LineGenerator gen(20240515);
  for (int i = 0; i < 20000; ++i) {
    std::string line = gen.Next();
    auto p = ParseMarkdownTaskLine(line);
    ASSERT_TRUE(p) << line;
    std::string written = SerializeMarkdownTaskLine(*p);
    auto again = ParseMarkdownTaskLine(written);
    ASSERT_TRUE(again) << line;
    ASSERT_EQ(fieldsOf(*again), fieldsOf(*p)) << line << "\nwritten: " << written;
    ASSERT_EQ(SerializeMarkdownTaskLine(*again), written) << line;

    // Under a list item, so that an indented line is a nested item and not
    // indented code.
    const std::string parent = "- parent\n";
    auto r = RewriteTaskLineAt(parent + line, 2, [](ParsedNoteTask t) { return withSyncID(std::move(t), kID); });
    ASSERT_TRUE(r.Found) << line;
    const std::string rewritten = r.Content.substr(parent.size());
    auto marked = ParseMarkdownTaskLine(rewritten);
    ASSERT_TRUE(marked) << rewritten;
    EXPECT_EQ(marked->SyncID, kID) << line;
    // Compares bytes, not fields: canonical rewriting of an attribute would pass the field check
    // below but fail here.
    ASSERT_EQ(withoutMarker(rewritten, *marked), withoutMarker(line, *p)) << line;
    // The generated line may have had an id of its own, so the new one is put into the original
    // record first; all other fields must then match.
    ASSERT_EQ(fieldsOf(withSyncID(*p, kID)), fieldsOf(*marked)) << line;
  }
}

// Each matcher gives what RE2 gives for its pattern, on generated task
// lines and on random text from the characters the patterns care about.
TEST(TaskLine, MatchersAgreeWithRE2) {
  // Latin-1 makes RE2 treat each byte as one character, so stray bytes such as \xff are matched
  // like any other. The pattern for the emoji attributes keeps RE2's default, UTF-8.
  RE2::Options bytes;
  bytes.set_encoding(RE2::Options::EncodingLatin1);
  const RE2 taskLine(patterns::kTaskLine, bytes), marker(patterns::kMarker, bytes), bracket(patterns::kBracket, bytes),
      legacy(patterns::kLegacy), due(patterns::kDueValue, bytes);
  ASSERT_TRUE(taskLine.ok() && marker.ok() && bracket.ok() && legacy.ok() && due.ok());
  // A group that took no part in the match has null data and size zero, which becomes an empty
  // view. The comparisons below rely on this for missing values, hours and minutes.
  auto sv = [](const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); };
  // Valid only for a group that took part in a match on this same text, since it subtracts
  // pointers into one buffer.
  auto offset = [](std::string_view in, const re2::StringPiece& p) {
    return static_cast<std::size_t>(p.data() - in.data());
  };

  // A failed ASSERT returns from this lambda only, so the rest of that text is skipped while the
  // loops below go on to the next one.
  auto check = [&](std::string_view t) {
    re2::StringPiece in(t.data(), t.size());
    // Slot 0 takes the whole match and the others the groups. The slots are reused, so each block
    // reads only as many as it asked RE2 to fill.
    re2::StringPiece g[5];
    bool want = taskLine.Match(in, 0, t.size(), RE2::ANCHOR_BOTH, g, 5);
    auto got = patterns::MatchTaskLine(t);
    ASSERT_EQ(got.has_value(), want) << Quote(t);
    if (want) {
      EXPECT_EQ(got->indentEnd, g[1].size()) << Quote(t);
      EXPECT_EQ(got->statePos, offset(t, g[3])) << Quote(t);
      EXPECT_EQ(got->restBegin, offset(t, g[4])) << Quote(t);
    }
    want = marker.Match(in, 0, t.size(), RE2::UNANCHORED, g, 2);
    auto m = patterns::FindMarker(t);
    ASSERT_EQ(m.has_value(), want) << Quote(t);
    if (want) {
      EXPECT_EQ(m->begin, offset(t, g[0])) << Quote(t);
      EXPECT_EQ(m->id, sv(g[1])) << Quote(t);
    }
    // Walks through all brackets as a parser would, each search starting where the last match
    // ended. Both sides have agreed on that end before it is used, or the failure is already
    // recorded.
    for (std::size_t pos = 0;;) {
      bool w = pos <= t.size() && bracket.Match(in, pos, t.size(), RE2::UNANCHORED, g, 3);
      auto b = patterns::FindBracket(t, pos);
      ASSERT_EQ(b.has_value(), w) << Quote(t) << " from " << pos;
      if (!w) break;
      EXPECT_EQ(b->begin, offset(t, g[0])) << Quote(t);
      EXPECT_EQ(b->end, offset(t, g[0]) + g[0].size()) << Quote(t);
      EXPECT_EQ(b->name, sv(g[1])) << Quote(t);
      // RE2 tells a group that was skipped from one that matched empty text by its null data, and
      // hasValue must draw the same line, as for [flag] against [flag: x].
      EXPECT_EQ(b->hasValue, g[2].data() != nullptr) << Quote(t);
      EXPECT_EQ(b->value, sv(g[2])) << Quote(t);
      pos = b->end;
    }
    for (std::size_t pos = 0;;) {
      // At the very end of the text RE2 is not asked; FindLegacy has to report nothing there by
      // itself.
      bool w = pos < t.size() && legacy.Match(in, pos, t.size(), RE2::UNANCHORED, g, 1);
      auto l = patterns::FindLegacy(t, pos);
      ASSERT_EQ(l.has_value(), w) << Quote(t) << " from " << pos;
      if (!w) break;
      EXPECT_EQ(l->begin, offset(t, g[0])) << Quote(t);
      EXPECT_EQ(l->end, offset(t, g[0]) + g[0].size()) << Quote(t);
      pos = l->end;
    }
    // Most texts are no due value at all, so this mainly checks refusals; the list at the end of
    // the test supplies near misses and valid times.
    want = due.Match(in, 0, t.size(), RE2::ANCHOR_BOTH, g, 4);
    auto d = patterns::MatchDueValue(t);
    ASSERT_EQ(d.has_value(), want) << Quote(t);
    if (want) {
      EXPECT_EQ(d->date, sv(g[1])) << Quote(t);
      EXPECT_EQ(d->hour, sv(g[2])) << Quote(t);
      EXPECT_EQ(d->minute, sv(g[3])) << Quote(t);
    }
  };

  LineGenerator gen(7);
  for (int i = 0; i < 20000; ++i) check(gen.Next());
  // Fragments of the syntax rather than whole attributes, so that random joining yields unfinished
  // brackets, split markers and line breaks in odd places. Some pieces are incomplete UTF-8 on
  // their own.
  static const std::vector<std::string> pieces = {
      " ",  "\t", "\n",       "\r",       "\f",      "\v",     "-",    "*",        "[",     "]",
      "x",  "X",  "<!--",     "-->",      "zariva:", "tsk_",   "a",    "f",        "0",     "9",
      "g",  "A",  ":",        "due",      "repeat",  "remind", "flag", "priority", "owner", "2024-05-02",
      "12", "7",  "\xF0\x9F", "\x93\x85", "📅",       "🚩",      "\xff", "é",        "\u00A0"};
  std::mt19937 rng(11);
  for (int i = 0; i < 100000; ++i) {
    std::string t;
    for (int n = 0, len = 1 + rng() % 12; n < len; ++n) t += pieces[rng() % pieces.size()];
    check(t);
    // Random pieces seldom form a valid start, so each text is also tried behind a box, where the
    // task-line matcher has to split off the rest.
    check("- [ ] " + t);
  }
  // Forms that random joining rarely hits: two blanks or a tab before the time, hours of one to
  // three digits, a one-digit minute, and a blank with no time. RE2 decides which of them are
  // valid, so no expected results are listed.
  for (const char* t : {"2024-05-02 9:05", "2024-05-02  12:30", "2024-05-02\t1:00", "2024-05-02 123:45",
                        "2024-05-02 1:5", "2024-05-02 ", "2024-05-02 :30"}) {
    check(t);
  }
}

}  // namespace
}  // namespace zz::tasksync
