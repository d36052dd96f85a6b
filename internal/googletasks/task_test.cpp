// The task record: its JSON and the reference markers in its notes.
#include <gtest/gtest.h>

#include "internal/googletasks/googletasks.h"

namespace zz::googletasks {
namespace {

const std::string kA = "[zariva:note=a]";
const std::string kB = "[zariva:note=b]";
// The event id holds a ":" on purpose, to show that only the first colon separates it from the
// calendar.
const std::string kEv = "[zariva:event=primary:ev:1]";

Task withNotes(std::string notes) {
  Task t;
  t.Notes = std::move(notes);
  return t;
}

TEST(TaskMarkers, WriteRemoveAndRead) {
  struct Case {
    const char* name;
    std::string notes;
    std::function<Task(const Task&)> op;
    std::string want;
  };
  auto noteA = [](const Task& t) { return t.WithNoteRef("a"); };
  // The whole text is compared, white space included. In the last case, taking kEv out from
  // between two blank lines leaves four newlines in a row, because only the ends are trimmed.
  const std::vector<Case> cases = {
      {"trimmed, blank line, marker", "Buy milk  ", noteA, "Buy milk\n\n" + kA},
      {"the same again changes nothing", "Buy milk\n\n" + kA, noteA, "Buy milk\n\n" + kA},
      {"a new value replaces the old, at the end", kA + " Buy milk", [](const Task& t) { return t.WithNoteRef("b"); },
       "Buy milk\n\n" + kB},
      {"empty notes get the marker alone", "", noteA, kA},
      {"marker-only notes become empty", kA, [](const Task& t) { return t.WithoutNoteRef(); }, ""},
      {"the text around a marker stays", "x " + kA + " y", [](const Task& t) { return t.WithoutNoteRef(); }, "x  y"},
      {"removing events keeps the note marker", "Call " + kEv + "\n\n" + kA,
       [](const Task& t) { return t.WithoutEventRef(); }, "Call \n\n" + kA},
      {"writing a note keeps the event marker", kEv, noteA, kEv + "\n\n" + kA},
      {"an event replaces the old one, the note stays", "Plan\n\n" + kEv + "\n\n" + kA,
       [](const Task& t) { return t.WithEventRef("work", "e2"); }, "Plan\n\n\n\n" + kA + "\n\n[zariva:event=work:e2]"},
  };
  // The case name is printed on failure, as the loop gives no other hint of which row it was.
  for (const auto& c : cases) EXPECT_EQ(c.op(withNotes(c.notes)).Notes, c.want) << c.name;
}

TEST(TaskMarkers, ReadTheFirstOfEachKind) {
  // Two note markers with an event marker ahead of them: the first note wins, and the kinds do not
  // disturb each other.
  Task t = withNotes("see " + kEv + " and " + kA + " and [zariva:note=later]");
  ASSERT_TRUE(t.NoteRef());
  EXPECT_EQ(*t.NoteRef(), "a");
  auto ev = t.EventRef();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->CalendarID, "primary");
  EXPECT_EQ(ev->EventID, "ev:1");
  // A marker needs at least one character after "=", so this is plain text.
  EXPECT_FALSE(withNotes("[zariva:note=]").NoteRef());
  EXPECT_FALSE(withNotes("plain").EventRef());
}

TEST(TaskRecord, StatusDueAndJSON) {
  Task t;
  // The status is compared with case, so "Completed" does not count.
  t.Status = "Completed";
  EXPECT_FALSE(t.IsCompleted());
  t.Status = "completed";
  EXPECT_TRUE(t.IsCompleted());
  // A bare date is enough for IsDue, but DueTime needs a full RFC3339 time.
  t.Due = "2026-09-10";
  EXPECT_TRUE(t.IsDue());
  EXPECT_FALSE(t.DueTime());
  t.Due = "2026-09-10T00:00:00.000Z";
  EXPECT_TRUE(t.DueTime());

  // Only the title is written when empty; links come back as they went.
  EXPECT_EQ(DumpJson(Json(Task{})), R"({"title":""})");
  // "kind" has no field in the record: reading ignores it and writing back drops it.
  Task read =
      Json::parse(R"({"id":"t","title":"x","links":[{"type":"email","link":"l"}],"webViewLink":"w","kind":"k"})")
          .get<Task>();
  EXPECT_EQ(DumpJson(Json(read)), R"({"id":"t","title":"x","links":[{"type":"email","link":"l"}],"webViewLink":"w"})");
  // Links and webViewLink go, while the id stays.
  EXPECT_EQ(DumpJson(Json(read.writable())), R"({"id":"t","title":"x"})");
  // An empty id is left out, as in the request that creates a list.
  EXPECT_EQ(DumpJson(Json(TaskList{"", "Home"})), R"({"title":"Home"})");
}

}  // namespace
}  // namespace zz::googletasks
