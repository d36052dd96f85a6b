/*
 * Tests for the checklist grammar, the item markers and the rows built for checklists, notes,
 * fields, tags, inline rows and reminders. The first test feeds single lines and item texts to the
 * parsers, and the second compares the marker parser with a regular-expression model over seeded
 * random texts. The row tests build small notes, pass pointers to them into the row functions and
 * compare whole rows as JSON. Checklist scans are built from the notes and a day text before the
 * row functions use them. The reminder test goes through a whole Resolver with a fixed clock
 * instead.
 */
#include "internal/dashboard/source_vault.h"

#include <random>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/text.h"

#include "internal/dashboard/resolver_test_support.h"
#include "internal/dashboard/transform.h"

namespace zz::dashboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The pointers lead into the caller's vector, so that vector must outlive the result and must not
// grow or be reassigned while the pointers are in use.
std::vector<const Note*> pointers(const std::vector<Note>& notes) {
  std::vector<const Note*> out;
  for (const Note& n : notes) out.push_back(&n);
  return out;
}

TEST(VaultSources, ChecklistGrammar) {
  struct Line {
    const char* line;
    bool item, done;
    const char* text;
  };
  // The edges of the grammar: a blank is required between the bullet and the box but not after the
  // box, so "-[ ] no blank" fails and "- [ ]done" passes. Blanks before the text are dropped while
  // trailing ones stay, as in "loud  ", and an item may have no text at all.
  const Line lines[] = {
      {"- [ ] buy milk", true, false, "buy milk"}, {"1) [x] shipped", true, true, "shipped"},
      {"   * [X]   loud  ", true, true, "loud  "}, {"12. [ ]", true, false, ""},
      {"+\t[ ] tabbed", true, false, "tabbed"},    {"-[ ] no blank", false, false, ""},
      {"- [-] cancelled", false, false, ""},       {"- [ ]done", true, false, "done"},
      {"1] [ ] odd number", false, false, ""},     {"text - [ ] later", false, false, ""},
  };
  for (const Line& l : lines) {
    bool done = false;
    std::string_view text;
    EXPECT_EQ(checklistItem(l.line, done, text), l.item) << l.line;
    // For a line that is no item, the table's done and text are only fillers, so just the return
    // value is checked.
    if (!l.item) continue;
    EXPECT_EQ(done, l.done) << l.line;
    EXPECT_EQ(text, l.text) << l.line;
  }

  struct Meta {
    const char* text;
    const char* label;
    const char* due;
    const char* time;
    bool flagged, today;
  };
  // Each row mixes rules. The impossible day 2026-02-30 in brackets gives way to the calendar
  // sign's date, and the hour 24 costs the time but not the day. The label stops at the first
  // sign, yet #today and a calendar date behind it still count, because those are read from the
  // whole text.
  const Meta metas[] = {
      {"Call Bob [due: 2026-03-01 9:30] \xF0\x9F\x94\x81 every week #today", "Call Bob", "2026-03-01", "09:30", false,
       true},
      {"Pay rent [due: 2026-02-30] \xF0\x9F\x93\x85 2026-03-05", "Pay rent", "2026-03-05", "", false, false},
      {"Plan [DUE:2026-04-01 24:10] [Priority: HIGH]", "Plan", "2026-04-01", "", true, false},
      {"Ship <!-- id:7 --> it [flag] [owner: ann] [repeat]", "Ship it", "", "", true, false},
      {"#Today first  \t and   spaced", "#Today first and spaced", "", "", false, true},
      {"mid#today is no tag", "mid#today is no tag", "", "", false, false},
      {"#todays is no tag", "#todays is no tag", "", "", false, false},
      {"Water \xF0\x9F\x91\xA4 Ann \xF0\x9F\x93\x85 2026-01-09", "Water", "2026-01-09", "", false, false},
  };
  for (const Meta& m : metas) {
    const itemMeta got = parseItemMeta(m.text);
    EXPECT_EQ(got.label, m.label) << m.text;
    EXPECT_EQ(got.dueDate, m.due) << m.text;
    EXPECT_EQ(got.dueTime, m.time) << m.text;
    EXPECT_EQ(got.flagged, m.flagged) << m.text;
    EXPECT_EQ(got.todayTag, m.today) << m.text;
  }
  // The shape is strict: four, two and two digits with nothing around them, and the day must exist
  // in the calendar.
  for (const char* bad : {"2026-02-30", "2026-2-01", "2026-02-1", " 2026-02-01", "2026-13-01"})
    EXPECT_FALSE(validDay(bad));
  // 2024 is a leap year, so its 29 February exists.
  EXPECT_TRUE(validDay("2024-02-29"));
}

// The item markers are read by hand; these regular expressions say what
// they mean, and random item texts must read the same both ways.
itemMeta metaByPatterns(const std::string& text) {
  static const RE2 flag("(?i)\\[(?:flag|priority:\\s*high)\\]");
  // The tag must start the text or follow a blank, which rules out "mid#today". In RE2 a word
  // boundary knows only ASCII word characters, so "#today_" is no tag while "#today" followed by
  // an accented letter is one.
  static const RE2 today("(?i)(?:^|\\s)#today\\b");
  // The time is optional, but a malformed one spoils the whole match: "[due: 2026-03-01 123:30]"
  // gives no day either, because the closing bracket must follow the day or a complete time.
  static const RE2 due("(?i)\\[due:\\s*(\\d{4}-\\d{2}-\\d{2})(?:\\s+(\\d{1,2}):(\\d{2}))?\\s*\\]");
  static const RE2 calendar("\xF0\x9F\x93\x85\\s*(\\d{4}-\\d{2}-\\d{2})");
  static const RE2 comment("\\s*<!--.*?-->");
  // This is looser than the due pattern on purpose of the label: a due marker with an unreadable
  // value sets no date but is still taken out of the text.
  static const RE2 marker("(?i)\\s*\\[(?:due|repeat|remind|flag|priority|owner)(?::[^\\]]*)?\\]");
  itemMeta m;
  m.flagged = RE2::PartialMatch(text, flag);
  m.todayTag = RE2::PartialMatch(text, today);
  std::string day, hour, minute;
  // Only the first well-formed due marker is looked at. If its day does not exist, the calendar
  // sign is tried next, not a second due marker.
  if (RE2::PartialMatch(text, due, &day, &hour, &minute) && validDay(day)) {
    m.dueDate = day;
    // Hours are compared as text below, where "9" would sort after "23". Padded to "09" it passes,
    // and the time comes out as two digits on both sides.
    if (hour.size() == 1) hour = "0" + hour;
    if (!hour.empty() && hour <= "23" && minute <= "59") m.dueTime = hour + ":" + minute;
  } else if (RE2::PartialMatch(text, calendar, &day) && validDay(day)) {
    m.dueDate = day;
  }
  std::string label = text;
  // The flag, tag and dates above were read from the untouched text. Comments go before markers
  // here, so "[<!-- c -->flag]" is not flagged, yet its label is empty, since removing the comment
  // leaves "[flag]" for the next pattern.
  RE2::GlobalReplace(&label, comment, "");
  RE2::GlobalReplace(&label, marker, "");
  for (const char* sign :
       {"\xF0\x9F\x93\x85", "\xF0\x9F\x94\x81", "\xF0\x9F\x94\x94", "\xF0\x9F\x9A\xA9", "\xF0\x9F\x91\xA4"}) {
    // Cutting once for each sign ends at the earliest sign in the text, whatever the order of this
    // list. "Water", person sign, "Ann", calendar sign is cut first at the calendar and then at
    // the person, leaving "Water".
    if (auto at = label.find(sign); at != std::string::npos) label.resize(at);
  }
  m.label = base::CollapseSpace(label);
  return m;
}

TEST(VaultSources, ItemMarkersReadAsTheirPatterns) {
  // Whole markers, fragments of markers and near misses, so that joined pieces form both valid and
  // broken ones. The underscore and the accented letter try the word boundary after #today from
  // both sides.
  const std::vector<std::string> pieces = {"[",
                                           "]",
                                           "due:",
                                           "DuE:",
                                           "due",
                                           " ",
                                           "  ",
                                           "\t",
                                           "2026-03-01",
                                           "2026-02-30",
                                           "2026-3-01",
                                           "9",
                                           "12",
                                           "123",
                                           ":",
                                           "30",
                                           "5",
                                           "flag",
                                           "FLAG",
                                           "priority:",
                                           "high",
                                           "Priority: High",
                                           "repeat",
                                           "remind",
                                           "owner",
                                           "owner:ann",
                                           "#today",
                                           "#TODAY",
                                           "#todays",
                                           "x#today",
                                           "word",
                                           "_",
                                           "\xF0\x9F\x93\x85",
                                           "\xF0\x9F\x94\x81",
                                           "\xF0\x9F\x91\xA4",
                                           "<!--",
                                           "-->",
                                           "<!-- c -->",
                                           "[due: 2026-03-01 9:30]",
                                           "[flag]",
                                           "\xC3\xA9"};
  // The fixed seed and the plain remainder give the same texts on every run, so a failing text
  // comes back when the test is repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const itemMeta want = metaByPatterns(text);
    const itemMeta got = parseItemMeta(text);
    // These are ASSERTs so that the first differing text ends the test instead of up to 20000
    // rounds each reporting.
    ASSERT_EQ(got.flagged, want.flagged) << text;
    ASSERT_EQ(got.todayTag, want.todayTag) << text;
    ASSERT_EQ(got.dueDate, want.dueDate) << text;
    ASSERT_EQ(got.dueTime, want.dueTime) << text;
    ASSERT_EQ(got.label, want.label) << text;
  }
}

TEST(VaultSources, ChecklistRows) {
  const Now now = localNow("America/New_York", date::local_days{date::year(2026) / 3 / 10} + 9h);
  // Line endings are mixed, and one item in a.md and the only one in c.md are sync placeholders,
  // which no count or row may include.
  const std::vector<Note> notes = {
      makeNote("a.md",
               "intro\r\n- [ ] overdue [due: 2026-03-01]\r\n- [x] done today [due: 2026-03-10]\n"
               "- [ ] flagged [flag]\n- [ ] later [due: 2026-04-01]\n- [ ] Synced from Apple Reminders\n"
               "- [ ] due today \xF0\x9F\x93\x85 2026-03-10\n"),
      makeNote("b.md", "- [ ] #today tagged\n- [ ] plain\n- [x] old\n"),
      makeNote("c.md", "no items\n- [ ] Synced from Apple Reminders\n"),
  };
  const auto sel = pointers(notes);
  checklistScans scans(notes, dayString(dayOf(now.instant, now)));
  EXPECT_EQ(scans.today(), "2026-03-10");

  Source counts;
  counts.Kind = "vault.checklist";
  const Built byNote = checklistRows(sel, counts, scans);
  ASSERT_EQ(byNote.rows.size(), 2u);  // c.md counts nothing: its one item is a placeholder
  // Open are "overdue", "flagged", "later" and "due today", so 4. The ticked item is due on the
  // 10th as well, but done items stay out of dueToday, which is therefore 1.
  EXPECT_EQ(byNote.rows[0],
            Json::parse(R"({"path":"a.md","title":"a","open":4,"done":1,"total":5,"dueToday":1,"overdue":1})"));
  EXPECT_FALSE(byNote.isProtected);

  Source today = counts;
  today.Show = "items";
  // This filter also lets through overdue, flagged and #today items. "later", due in April, and
  // "plain", with no marker, drop out. Rows without a due date come after those with one.
  today.Due = "today";
  const Built items = checklistRows(sel, today, scans);
  std::vector<std::string> labels;
  for (const Row& r : items.rows) {
    labels.push_back(r["label"]);
    // openTotal counts the open items before the due filter, 4 in a.md and 2 in b.md, although
    // only four rows are listed.
    EXPECT_EQ(r["openTotal"], 6.0) << r["label"];
    EXPECT_EQ(r["done"], false);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"overdue", "due today", "flagged", "#today tagged"}));
  const Row& first = items.rows[0];
  // Lines count from 1 and "intro" is the first. The raw line below comes without its carriage
  // return.
  EXPECT_EQ(first["line"], 2.0);
  EXPECT_EQ(first["raw"], "- [ ] overdue [due: 2026-03-01]");
  EXPECT_EQ(first["text"], "overdue [due: 2026-03-01]");
  EXPECT_EQ(first["due"], "2026-03-01");
  EXPECT_EQ(first["overdue"], true);
  EXPECT_EQ(first["hash"], std::string(64, 'a'));

  // Without the due filter every item is listed, done ones too, in line
  // order; a private note that gave an item row protects the rows.
  std::vector<Note> secret = notes;
  secret[1].Encrypted = true;
  Source all = counts;
  all.Show = "items";
  checklistScans secretScans(secret, "2026-03-10");
  const Built listed = checklistRows(pointers(secret), all, secretScans);
  // Five items from a.md and three from b.md; the placeholders give no row here either.
  EXPECT_EQ(listed.rows.size(), 8u);
  EXPECT_EQ(listed.rows[1]["label"], "done today");
  EXPECT_FALSE(listed.rows[0].contains("openTotal"));
  EXPECT_TRUE(listed.isProtected);

  // Past a filter's limit no rows are built, but what the transforms keep
  // is the same, and a private note past the limit still protects it.
  Source backlog = all;
  backlog.Transforms.Filter = {Filter{"done", "=", false}};
  backlog.Transforms.Limit = 2;
  Source unlimited = backlog;
  unlimited.Transforms.Limit = 0;
  // The reference: rows are built with the limit at 0, and the limit of 2 applies only in
  // Transform. The shortened build below must end in the same rows.
  const auto full = Transform(backlog, checklistRows(pointers(secret), unlimited, secretScans).rows);
  const Built cut = checklistRows(pointers(secret), backlog, secretScans);
  // a.md alone has four open items, enough for the limit of 2, so b.md gives no rows. Rows of a
  // note are not cut midway: its done item is among the five and Transform removes it.
  EXPECT_EQ(cut.rows.size(), 5u);  // a.md's, where the limit was reached
  EXPECT_EQ(Json(*Transform(backlog, cut.rows)), Json(*full));
  EXPECT_EQ(full->size(), 2u);
  // The encrypted note is b.md, whose rows were never built, so protection can't be derived from
  // the returned rows alone.
  EXPECT_TRUE(cut.isProtected);
  EXPECT_FALSE(checklistRows(sel, backlog, scans).isProtected);
}

TEST(VaultSources, NotesFieldsTagsAndInline) {
  std::vector<Note> notes = {
      makeNote("b.md", "", {{"date", "2024-05-02"}, {"score", "7"}, {"tags", {"#Work", "x"}}}),
      makeNote("a.md", "", {{"date", "2024-05-03T10:00:00+02:00"}, {"score", 3}, {"tags", {"Work"}}}),
      makeNote("c.md", "", {{"score", nullptr}, {"tags", {"work", "x", "x"}}, {"title", "Sea"}}),
  };
  // 08:00 UTC at an offset of -4 hours, which the row must show as 04:00 with that offset.
  notes[0].Modified = ZonedTime{date::sys_days{date::year(2024) / 5 / 1} + 8h, -4h};
  notes[1].Sensitive = true;
  const auto sel = pointers(notes);

  Source src;
  src.Kind = "vault.notes";
  src.Fields = {"score", "date", "missing"};
  const Rows rows = notesRows(sel, src);
  // Values keep their type, so the text "7" stays text, and a requested field the note lacks
  // appears as null rather than being left out.
  EXPECT_EQ(rows[0], Json::parse(R"({"path":"b.md","title":"b","modified":"2024-05-01T04:00:00-04:00",
      "date":"2024-05-02","tags":["#Work","x"],"score":"7","missing":null})"));
  EXPECT_EQ(rows[1]["date"], "2024-05-03T10:00:00+02:00");  // the field, written over the computed date
  EXPECT_EQ(rows[1]["score"], 3.0);
  // The title field wins over the file name, which would give "c".
  EXPECT_EQ(rows[2]["title"], "Sea");

  Source field;
  field.Kind = "vault.fields";
  field.Field = "date";
  const Built dated = fieldRows(sel, field);
  // c.md has no date and gives no row. The sensitive a.md does give one, which is why the result
  // is protected.
  ASSERT_EQ(dated.rows.size(), 2u);
  EXPECT_EQ(dated.rows[0]["path"], "b.md");
  EXPECT_EQ(dated.rows[1]["date"], "2024-05-03T10:00:00+02:00");
  EXPECT_TRUE(dated.isProtected);
  field.Field = "score";
  const Built scores = fieldRows({sel[0], sel[2]}, field);  // a null value gives no row
  ASSERT_EQ(scores.rows.size(), 1u);
  // The value appears twice, under "value" and under the field's own name. Without a.md in the
  // selection the rows are not protected.
  EXPECT_EQ(scores.rows[0], Json::parse(R"({"path":"b.md","title":"b","date":"2024-05-02","value":"7","score":"7"})"));
  EXPECT_FALSE(scores.isProtected);

  const Rows tags = tagRows(sel);
  // The leading "#" is dropped, so "#Work" and "Work" count together, but case matters and "work"
  // stays apart. Repeats within a note count too: one "x" in b.md and two in c.md make 3.
  EXPECT_EQ(Json(tags), Json::parse(R"([{"tag":"x","count":3},{"tag":"Work","count":2},{"tag":"work","count":1}])"));

  const std::vector<Json> inline_ = {Json::parse(R"({"n":2,"f":1.5,"s":"t","b":true,"z":null,"l":["a","b"],
      "m":[1,"x",true],"o":{"k":1}})")};
  // Numbers become floating point and null stays null. List elements turn into text one by one,
  // and a nested object becomes its JSON text.
  EXPECT_EQ(Json(copyRows(inline_)), Json::parse(R"([{"n":2.0,"f":1.5,"s":"t","b":true,"z":null,"l":["a","b"],
      "m":["1","x","true"],"o":"{\"k\":1}"}])"));
}

TEST(VaultSources, RemindersOrderedAndForward) {
  const Now now = localNow("Europe/Berlin", date::local_days{date::year(2024) / 5 / 20} + 10h);
  auto reminders = std::make_shared<FakeReminders>();
  auto at = [&](const char* id, date::local_seconds wall) {
    // The fixed offset of two hours is Berlin's summer time, which holds for the May dates used
    // here.
    return Reminder{id, std::string("do ") + id, ZonedTime{now.zone->to_sys(wall), 2h}};
  };
  const date::local_days today{date::year(2024) / 5 / 20};
  // The range ends with the seventh day, not 168 hours from now: "late" on the 27th at 23:00 is 13
  // hours past that point and still kept, while "beyond" at 01:00 on the 28th is not. "past" lies
  // an hour before now. The list is out of order so that the sorting shows.
  reminders->list = {at("late", today + date::days(7) + 23h), at("past", today + 9h), at("soon", today + 11h),
                     at("beyond", today + date::days(8) + 1h)};
  Resolver r;
  r.Reminders = reminders;
  r.Now = [now] { return now; };
  const ResolveResult res =
      r.Resolve(Context::Background(), board({"id: r\ntype: list\nsource:\n  kind: reminders\n  range: 7d"}), "D.md");
  ASSERT_EQ(res.Widgets[0].Error, "");
  EXPECT_EQ(Json(res.Widgets[0].Rows), Json::parse(R"([
      {"id":"soon","title":"do soon","fireAt":"2024-05-20T11:00:00+02:00","date":"2024-05-20"},
      {"id":"late","title":"do late","fireAt":"2024-05-27T23:00:00+02:00","date":"2024-05-27"}])"));
}

}  // namespace
}  // namespace zz::dashboard
