/*
 * Finds the checkbox items in a note's body and turns each into a record with its state, markers,
 * label and due class. scanItems walks the body line by line, checklistItem splits a line into box
 * and text, and parseItemMeta reads the text's markers and cleans its label, which also decides
 * whether the item is a placeholder to skip. An item's text is a view into the note's body, so the
 * body must outlive the items and stay unchanged. checklistScans keeps the result per note, so
 * that repeated requests share one scan.
 */
#include "internal/dashboard/checklist.h"

#include <algorithm>
#include <array>

#include <re2/re2.h>

#include "base/text.h"
#include "internal/health/day.h"

namespace zz::dashboard {

namespace {

// The regular expressions' \s: blank, tab, line feed, form feed, return.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

constexpr std::string_view kCalendarSign = "\xF0\x9F\x93\x85";  // 📅

// ASCII only, so any byte of a multi-byte character counts as a word boundary: "#todayé" still
// carries the tag, "#today_2" does not.
bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// ASCII case-insensitive `word` at s[i]; the end of it, or npos.
std::size_t wordAt(std::string_view s, std::size_t i, std::string_view word) {
  if (i + word.size() > s.size()) return std::string_view::npos;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the text is folded, so word has to be given in lower case or it never matches.
    if (c != word[k]) return std::string_view::npos;
  }
  return i + word.size();
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Exactly n digits at s[i]; the end of them, or npos.
std::size_t digitsAt(std::string_view s, std::size_t i, std::size_t n) {
  // What follows the n digits is not looked at. A fifth digit after a year is refused only because
  // datePatternAt wants a dash there.
  if (i + n > s.size()) return std::string_view::npos;
  for (std::size_t k = 0; k < n; ++k) {
    if (!isDigit(s[i + k])) return std::string_view::npos;
  }
  return i + n;
}

// YYYY-MM-DD as digits and dashes at s[i]; the end of it, or npos.
std::size_t datePatternAt(std::string_view s, std::size_t i) {
  i = digitsAt(s, i, 4);
  if (i == std::string_view::npos || i >= s.size() || s[i] != '-') return std::string_view::npos;
  i = digitsAt(s, i + 1, 2);
  if (i == std::string_view::npos || i >= s.size() || s[i] != '-') return std::string_view::npos;
  return digitsAt(s, i + 1, 2);
}

// The item markers are read by hand: an item's text is read several times
// a resolution, and these few fixed shapes need no regular expression.

// "[flag]" or "[priority:" blanks "high]", any letter case, at s[i].
bool flagAt(std::string_view s, std::size_t i) {
  if (wordAt(s, i, "[flag]") != std::string_view::npos) return true;
  std::size_t j = wordAt(s, i, "[priority:");
  if (j == std::string_view::npos) return false;
  return wordAt(s, skipSpace(s, j), "high]") != std::string_view::npos;
}

// "#today" at the start or after white space, then a word boundary.
bool todayTag(std::string_view s) {
  for (std::size_t i = s.find('#'); i != std::string_view::npos; i = s.find('#', i + 1)) {
    // A "#" inside a word, as in "a#today", is passed over and the search goes on, so a later tag
    // in the same text still counts.
    if (i > 0 && !isSpace(s[i - 1])) continue;
    const std::size_t end = wordAt(s, i + 1, "today");
    if (end != std::string_view::npos && (end == s.size() || !isWordChar(s[end]))) return true;
  }
  return false;
}

// "[due:" blanks YYYY-MM-DD, optionally blanks and H:MM or HH:MM, blanks
// and "]" at s[i], any letter case.
bool dueAt(std::string_view s, std::size_t i, std::string_view& day, std::string_view& hour, std::string_view& minute) {
  std::size_t j = wordAt(s, i, "[due:");
  if (j == std::string_view::npos) return false;
  j = skipSpace(s, j);
  const std::size_t dateEnd = datePatternAt(s, j);
  if (dateEnd == std::string_view::npos) return false;
  // The date pattern is always ten bytes long. day is set before the closing bracket has been
  // checked, so a caller may use it only when the result is true.
  day = s.substr(j, 10);
  hour = minute = {};
  // With the time.
  std::size_t k = skipSpace(s, dateEnd);
  // At least one blank must separate the date from the hour. The digit scan below stops after
  // three, which is enough to tell that an hour is too long.
  if (k > dateEnd) {
    std::size_t h = k;
    while (h < s.size() && isDigit(s[h]) && h - k < 3) ++h;
    const std::size_t hourLen = h - k;
    if ((hourLen == 1 || hourLen == 2) && h < s.size() && s[h] == ':') {
      const std::size_t m = digitsAt(s, h + 1, 2);
      if (m != std::string_view::npos) {
        const std::size_t close = skipSpace(s, m);
        if (close < s.size() && s[close] == ']') {
          hour = s.substr(k, hourLen);
          minute = s.substr(h + 1, 2);
          return true;
        }
      }
    }
  }
  // Without it.
  const std::size_t close = skipSpace(s, dateEnd);
  // A time that did not parse also ends up here and fails, because its digits stand where the
  // bracket should be: "[due:2026-03-05 9:5]" is no due marker at all, not one without a time.
  return close < s.size() && s[close] == ']';
}

// A bracket marker of another task tool at s[i] ("[due: ...]", "[flag]",
// "[owner:ann]", ...); the end of it, or npos.
std::size_t markerAt(std::string_view s, std::size_t i) {
  static constexpr std::array<std::string_view, 6> kNames = {"due", "repeat", "remind", "flag", "priority", "owner"};
  if (i >= s.size() || s[i] != '[') return std::string_view::npos;
  // The name must be followed by "]" or ":", so "[dues]" stays in the label. The value is not
  // checked: "[due:someday]" is removed as a marker although dueAt refuses it.
  for (std::string_view name : kNames) {
    const std::size_t j = wordAt(s, i + 1, name);
    if (j == std::string_view::npos || j >= s.size()) continue;
    if (s[j] == ']') return j + 1;
    if (s[j] == ':') {
      const std::size_t close = s.find(']', j + 1);
      if (close != std::string_view::npos) return close + 1;
    }
  }
  return std::string_view::npos;
}

// Every marker with the white space before it removed.
std::string withoutMarkers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // A run of white space is looked past as a whole and goes only when a marker follows it. "Milk
    // [flag] today" becomes "Milk today": the blank before the marker is dropped, the one after it
    // kept.
    if (isSpace(s[i]) || s[i] == '[') {
      const std::size_t end = markerAt(s, skipSpace(s, i));
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The match is the shortest one, so text between two comments survives: "a <!--x--> b <!--y--> c"
// becomes "a b c".
const RE2& commentPattern() {
  static const RE2* re = new RE2("\\s*<!--.*?-->");  // lives for the program
  return *re;
}

// The label: comments and bracket markers removed, cut before the first
// sign that starts the markers of other task tools, white space collapsed.
std::string cleanLabel(std::string_view text) {
  std::string s(text);
  // Comments go first, since a sign inside one would otherwise cut off the label text after it.
  if (contains(s, "<!--")) RE2::GlobalReplace(&s, commentPattern(), "");
  if (contains(s, "[")) s = withoutMarkers(s);
  static constexpr std::array<std::string_view, 5> kSigns = {"\xF0\x9F\x93\x85", "\xF0\x9F\x94\x81", "\xF0\x9F\x94\x94",
                                                             "\xF0\x9F\x9A\xA9", "\xF0\x9F\x91\xA4"};
  std::size_t cut = std::string::npos;
  // Each sign begins with this byte, so one search spares most labels the five below. A sign that
  // is absent gives npos, the largest value, and min therefore keeps the earliest sign found.
  if (s.find('\xF0') != std::string::npos) {
    for (std::string_view sign : kSigns) cut = std::min(cut, s.find(sign));
  }
  if (cut != std::string::npos) s.resize(cut);
  return base::CollapseSpace(s);
}

}  // namespace

// Returns the index of the character between the brackets: 3 for "- [x] Milk". Numbered items such
// as "2. [ ]" and "2) [ ]" count too, but at least one blank must stand before the box, so "-[ ]"
// is no item.
std::optional<std::size_t> checklistBox(std::string_view line) {
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n && isSpace(line[i])) ++i;
  if (i == n) return std::nullopt;
  if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
    ++i;
  } else if (isDigit(line[i])) {
    while (i < n && isDigit(line[i])) ++i;
    if (i == n || (line[i] != '.' && line[i] != ')')) return std::nullopt;
    ++i;
  } else {
    return std::nullopt;
  }
  const std::size_t blanks = i;
  while (i < n && isSpace(line[i])) ++i;
  // The length is tested before the brackets are read, which keeps line[i + 2] inside the line.
  if (i == blanks || i + 3 > n || line[i] != '[' || line[i + 2] != ']') return std::nullopt;
  const char box = line[i + 1];
  if (box != ' ' && box != 'x' && box != 'X') return std::nullopt;
  return i + 1;
}

bool checklistItem(std::string_view line, bool& done, std::string_view& text) {
  const std::optional<std::size_t> box = checklistBox(line);
  if (!box) return false;
  // Steps over the box character and its "]": for "- [x] Milk" from 3 to 5, and past the blank to
  // 6. No blank is required, and the text may be empty. When there is no box, done and text keep
  // their old values.
  std::size_t i = *box + 2;
  while (i < line.size() && isSpace(line[i])) ++i;
  done = line[*box] != ' ';
  text = line.substr(i);
  return true;
}

// datePatternAt checks the shape alone and lets "2026-99-99" through, so a day must pass here
// before it is stored.
bool validDay(std::string_view text) { return health::ValidDate(text); }

// Compares whole labels, letter case included. It expects the cleaned label, so a placeholder line
// that also carries markers is still recognised.
bool isPlaceholder(std::string_view label) {
  static constexpr std::array<std::string_view, 5> kPlaceholders = {
      "Add groceries or household errands here",
      "Synced from Apple Reminders",
      "Assigned issues and tasks appear here automatically",
      "Low appliance supplies are added here without duplicates",
      "Appliance filter and service alerts land here",
  };
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), label) != kPlaceholders.end();
}

itemMeta parseItemMeta(std::string_view text) {
  itemMeta m;
  bool dueFound = false;
  for (std::size_t i = text.find('['); i != std::string_view::npos; i = text.find('[', i + 1)) {
    if (!m.flagged && flagAt(text, i)) m.flagged = true;
    std::string_view day, hour, minute;
    if (!dueFound && dueAt(text, i, day, hour, minute)) {
      dueFound = true;  // the first marker decides, valid or not
      if (validDay(day)) {
        m.dueDate = std::string(day);
        if (!hour.empty()) {
          // The comparison below is by text and needs two digits on both sides: "9" sorts after
          // "23", but "09" before it. An hour such as "24" loses only the time, and the date
          // stays.
          const std::string hh = hour.size() == 1 ? "0" + std::string(hour) : std::string(hour);
          if (hh <= "23" && minute <= "59") m.dueTime = hh + ":" + std::string(minute);
        }
      }
    }
  }
  // The calendar sign is a fallback, also used when a bracket marker was found but its day was not
  // valid.
  if (m.dueDate.empty()) {
    for (std::size_t i = text.find(kCalendarSign); i != std::string_view::npos; i = text.find(kCalendarSign, i + 1)) {
      const std::size_t at = skipSpace(text, i + kCalendarSign.size());
      if (datePatternAt(text, at) == std::string_view::npos) continue;
      if (validDay(text.substr(at, 10))) m.dueDate = std::string(text.substr(at, 10));
      break;  // the first dated sign decides
    }
  }
  m.todayTag = contains(text, "#") && todayTag(text);
  m.label = cleanLabel(text);
  return m;
}

// Dates written YYYY-MM-DD sort as text in calendar order, so today must have the same form.
dueClass state(const itemMeta& meta, std::string_view today) {
  if (meta.dueDate.empty()) return dueClass::kNone;
  const int c = meta.dueDate.compare(today);
  return c < 0 ? dueClass::kOverdue : c == 0 ? dueClass::kToday : dueClass::kUpcoming;
}

std::vector<checklistLine> scanItems(const Note& note, std::string_view today) {
  std::vector<checklistLine> out;
  const std::string_view body = note.Body;
  checklistLine item;
  int lineNumber = 0;
  // The bound includes body.size(), so the empty line after a final line feed is visited as well.
  // The last line moves pos one past that and ends the loop.
  for (std::size_t pos = 0; pos <= body.size();) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++lineNumber;
    pos = nl == std::string_view::npos ? body.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The search for a bracket is a quick way past ordinary text. Skipped lines have already been
    // counted, so the numbers are those of the body, starting at 1.
    if (line.find('[') == std::string_view::npos || !checklistItem(line, item.done, item.text)) continue;
    item.meta = parseItemMeta(item.text);
    if (isPlaceholder(item.meta.label)) continue;
    item.line = line;
    item.number = lineNumber;
    item.due = state(item.meta, today);
    // The moved-from item is used again for the next line. That works because each field set in
    // this loop is assigned anew before the next push.
    out.push_back(std::move(item));
  }
  return out;
}

checklistScans::checklistScans(const std::vector<Note>& notes, std::string today)
    : first_(notes.data()), entries_(notes.size()), today_(std::move(today)) {}

// The entry is found from the note's position in the vector given to the constructor, so note must
// be an element of that vector, not a copy, and the vector must not reallocate. Threads asking for
// the same note wait for one scan, while different notes are scanned side by side. If a scan
// throws, the next call tries again. The returned reference lives as long as this object.
const std::vector<checklistLine>& checklistScans::of(const Note& note) {
  Entry& e = entries_.at(static_cast<std::size_t>(&note - first_));
  std::call_once(e.once, [&] { e.items = scanItems(note, today_); });
  return e.items;
}

}  // namespace zz::dashboard
