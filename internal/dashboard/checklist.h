#pragma once
// Checklist items in note bodies: the line grammar, the metadata markers
// of an item's text, and the scan of a note that the vault sources, the
// peek rows and the daily brief share.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dashboard/records.h"

namespace zz::dashboard {

// What one checklist item's text says besides its label.
struct itemMeta {
  std::string label;
  std::string dueDate;  // YYYY-MM-DD or empty
  std::string dueTime;  // HH:MM or empty
  bool flagged = false;
  bool todayTag = false;
};

enum class dueClass { kNone, kOverdue, kToday, kUpcoming };
// The item's due class against today's date (YYYY-MM-DD).
dueClass state(const itemMeta& meta, std::string_view today);

// A checklist line: optional blanks, a bullet (-, *, +) or a number with
// "." or ")", blanks, a box "[ ]", "[x]" or "[X]", optional blanks and the
// item's text. False for any other line.
bool checklistItem(std::string_view line, bool& done, std::string_view& text);
// The offset of the box's character in a checklist line; none for any other
// line.
std::optional<std::size_t> checklistBox(std::string_view line);

// One counted item of a note's checklist.
struct checklistLine {
  std::string_view line;  // the whole line, without a trailing "\r"
  std::string_view text;  // after the box, markers included
  bool done = false;
  int number = 0;  // from 1 at the first line of the body
  itemMeta meta;
  dueClass due = dueClass::kNone;
};
// Every item of the note's body in line order, placeholders left out.
std::vector<checklistLine> scanItems(const Note& note, std::string_view today);

// The items of each note of one list against one day (YYYY-MM-DD),
// scanned at most once per note and shared by every widget of a
// resolution. The list must outlive it and stay unchanged. Safe from any
// thread.
class checklistScans {
 public:
  checklistScans(const std::vector<Note>& notes, std::string today);
  const std::string& today() const { return today_; }
  // A note of the list.
  const std::vector<checklistLine>& of(const Note& note);

 private:
  struct Entry {
    std::once_flag once;
    std::vector<checklistLine> items;
  };
  const Note* first_;
  std::vector<Entry> entries_;  // by position in the list
  const std::string today_;
};

itemMeta parseItemMeta(std::string_view text);
// YYYY-MM-DD naming a real calendar date, written exactly so.
bool validDay(std::string_view text);
// The placeholder lines that the guided setup writes into new checklists.
bool isPlaceholder(std::string_view label);

}  // namespace zz::dashboard
