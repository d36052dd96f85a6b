/*
 * Finds, parses and rewrites two headed sections in the body of a day's note, and picks unfinished
 * items to carry into a new day. Nothing is kept between calls: an edit splits the body into
 * lines, finds the section by its heading and returns a whole new body. Intentions are parsed into
 * a short list, changed there and written back together, while a capture is put in as a single
 * line. The carry-over search runs the same intention parser on the previous day's note and falls
 * back to dated checklist items.
 */
#include "internal/dashboard/daily.h"

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "base/text.h"
#include "internal/dashboard/checklist.h"
#include "internal/dashboard/resolve_run.h"

namespace zz::dashboard {

namespace {

// Fixed English names: a note's title reads the same in every locale.
constexpr const char* kWeekdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Indexed by month number minus one, since date::month counts from 1.
constexpr const char* kMonthAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Both the text that is searched for, in any letter case, and the text written when the section
// has to be made.
constexpr std::string_view kIntentionsHeading = "## Morning intentions";
constexpr std::string_view kScratchpadHeading = "## Scratchpad";

// Captures the box character and the text after it. The pattern is compiled once, on first use.
// Blanks are required between the bullet or number and the box but not after the box, so "-
// [x]run" matches too.
const RE2& intentionPattern() {
  static const RE2 re(R"(^\s*(?:\d+[.)]|[-*+])\s+\[([ xX])\]\s*(.*)$)");
  return re;
}
// The time is a group of its own only with two digits on each side of the colon and a blank after
// it. In "- 9:05 b" the group stays empty and "9:05 b" is the text.
const RE2& capturePattern() {
  static const RE2 re(R"(^\s*[-*+]\s+(?:(\d{2}:\d{2})\s+)?(.*)$)");
  return re;
}
// The blank after the hashes is required, so a tag such as "#today" does not end a section.
const RE2& headingPattern() {
  static const RE2 re(R"(^#{1,6}\s)");
  return re;
}

// Lines are split at "\n" alone, so a CRLF body leaves "\r" at the end of its lines. Matching
// works on the stripped view, while the stored lines keep the "\r" and go back unchanged.
std::string_view withoutCR(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A body with n line breaks gives n + 1 lines: "a\n" becomes "a" and an empty line. joinLines
// relies on that last empty line to restore the final break, so the two together return the body
// byte for byte.
std::vector<std::string> splitLines(std::string_view body) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = body.find('\n', from);
    if (nl == std::string_view::npos) {
      out.emplace_back(body.substr(from));
      return out;
    }
    out.emplace_back(body.substr(from, nl - from));
    from = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The line is trimmed first, so an indented heading counts, and hashes followed by nothing but
// blanks do not.
bool isHeading(std::string_view line) {
  const std::string_view t = base::TrimSpace(withoutCR(line));
  return RE2::PartialMatch(t, headingPattern());
}

bool isBlank(std::string_view line) { return base::TrimSpace(line).empty(); }

// Where a section runs: from its heading line (start) to the next heading
// of any level or the end (end, exclusive).
struct Section {
  std::size_t start = 0, end = 0;
  bool found = false;
};

// Only the first line that equals the heading counts; a later one of the same name merely ends the
// section. Without a match start and end stay 0, so callers must look at found before using them.
Section section(const std::vector<std::string>& lines, std::string_view heading) {
  Section s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (base::EqualFold(base::TrimSpace(withoutCR(lines[i])), heading)) {
      s.start = i;
      s.found = true;
      break;
    }
  }
  if (!s.found) return s;
  s.end = lines.size();
  for (std::size_t i = s.start + 1; i < lines.size(); ++i) {
    if (isHeading(lines[i])) {
      s.end = i;
      break;
    }
  }
  return s;
}

// Both outputs are set only on a match; the text is trimmed because the pattern lets trailing
// blanks into it.
bool matchIntention(std::string_view line, bool& done, std::string& text) {
  std::string box;
  if (!RE2::FullMatch(withoutCR(line), intentionPattern(), &box, &text)) return false;
  done = box == "x" || box == "X";
  text = std::string(base::TrimSpace(text));
  return true;
}

// The number comes from the place in the list, not from Slot, so the numbering closes up after a
// removal and "-" items become numbered ones.
std::string renderIntention(std::size_t position, const Intention& in) {
  return std::to_string(position) + ". [" + (in.Done ? "x" : " ") + "] " + in.Text;
}

// Expects the list that ParseIntentions gave for this same body, with the caller's change applied.
// The section's first three checkbox lines are dropped from the text and the whole list is written
// in their place, so an item left out of the list is deleted from the note.
std::string writeIntentions(std::string_view body, const std::vector<Intention>& intentions) {
  std::vector<std::string> rendered;
  for (std::size_t i = 0; i < intentions.size(); ++i) rendered.push_back(renderIntention(i + 1, intentions[i]));

  std::vector<std::string> lines = splitLines(body);
  const Section s = section(lines, kIntentionsHeading);
  if (!s.found) {
    std::string out = std::string(kIntentionsHeading) + "\n\n";
    for (const auto& r : rendered) out += r + "\n";
    out += "\n";
    // The new section goes on top, followed by one blank line. Line breaks that led the body are
    // dropped so that they don't add to it.
    std::string_view rest = body;
    while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
    return out + std::string(rest);
  }
  // The rest: every other line of the section, and the checkbox lines past
  // the three the model holds, so that rewriting a slot never drops a
  // user's fourth item.
  std::vector<std::string> rest;
  int seen = 0;
  for (std::size_t i = s.start + 1; i < s.end; ++i) {
    bool done = false;
    std::string text;
    // The match is tested first, so plain lines don't use up the count, and the fourth checkbox
    // line falls through to the kept ones.
    if (matchIntention(lines[i], done, text) && seen < kMaxIntentions) {
      ++seen;
      continue;
    }
    // Blank lines are dropped only until the first kept line, because one blank is added again
    // below. Later ones stay, including those before the next heading.
    if (rest.empty() && isBlank(lines[i])) continue;
    rest.push_back(lines[i]);
  }
  std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(s.start) + 1);
  out.emplace_back();
  out.insert(out.end(), rendered.begin(), rendered.end());
  if (!rest.empty()) {
    out.emplace_back();
    out.insert(out.end(), rest.begin(), rest.end());
  } else if (s.end < lines.size()) {
    // Nothing but blanks was left of the section, so the gap before the next heading is made anew.
    out.emplace_back();
  }
  out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(s.end), lines.end());
  return joinLines(out);
}

// Yesterday's note's open intentions, at most two; none when the note is
// missing or private.
std::vector<std::string> openIntentionsOf(const std::vector<Note>& notes, const std::string& path) {
  std::vector<std::string> out;
  auto it = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.Path == path; });
  if (it == notes.end() || it->isPrivate()) return out;
  for (const Intention& in : ParseIntentions(it->Body)) {
    // Done items are skipped after parsing, but they still use up the three places the parser
    // fills. From "[x] done", a, b and c only a and b are offered.
    if (in.Done || in.Text.empty()) continue;
    out.push_back(in.Text);
    if (out.size() == kMaxCarry) break;
  }
  return out;
}

// The day stays YYYY-MM-DD text, whose alphabetical order is also its date order.
struct overdueItem {
  std::string day;
  std::string label;
};

std::vector<overdueItem> overdueItemsOf(const std::string& today, const Note& note) {
  std::vector<overdueItem> out;
  for (const checklistLine& item : scanItems(note, today)) {
    if (item.done || item.meta.label.empty()) continue;
    // An empty date needs its own test, since "" sorts before any day and would count as overdue.
    // An item due today is not overdue.
    if (item.meta.dueDate.empty() || !(item.meta.dueDate < today)) continue;
    out.push_back({item.meta.dueDate, item.meta.label});
  }
  return out;
}

std::vector<std::string> oldestOverdue(const std::vector<Note>& notes, const std::string& today, std::size_t n) {
  std::vector<overdueItem> all;
  for (const Note& note : notes) {
    // Private notes and notes under hidden folders are passed over before their items are read, so
    // none of their labels can reach the result.
    if (note.isPrivate() || hasHiddenSegment(note.Path)) continue;
    auto items = overdueItemsOf(today, note);
    all.insert(all.end(), items.begin(), items.end());
  }
  // The stable sort leaves items of the same day in note order and, within a note, in line order.
  std::stable_sort(all.begin(), all.end(), [](const overdueItem& a, const overdueItem& b) { return a.day < b.day; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size() && i < n; ++i) out.push_back(all[i].label);
  return out;
}

}  // namespace

Result<Now> ParseDay(std::string_view text, const date::time_zone* zone) {
  const std::string_view t = base::TrimSpace(text);
  // Reads n digits as a number, or gives -1 at any other character. It doesn't check the length,
  // so the size test below has to run first.
  auto digits = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return Error(ErrBadDay);
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 0 || d < 0) return Error(ErrBadDay);
  const Day day{date::year(y), date::month(static_cast<unsigned>(m)), date::day(static_cast<unsigned>(d))};
  // Refuses dates with the right shape that don't exist, such as 2026-02-30.
  if (!day.ok()) return Error(ErrBadDay);
  if (!zone) return Now{date::sys_days(day), nullptr};
  const auto midnight = date::local_days(day);
  // Where a clock change makes midnight occur twice, this takes the first one; where it skips
  // midnight, the moment of the change. Without the choice the library would throw in both cases.
  return Now{date::make_zoned(zone, midnight, date::choose::earliest).get_sys_time(), zone};
}

Day dayOf(const Now& now) {
  // Rounds down rather than towards zero, so times before 1970 also fall on the right day.
  if (!now.zone) return Day{date::floor<date::days>(now.instant)};
  const auto local = now.zone->to_local(now.instant);
  return Day{date::floor<date::days>(local)};
}

std::string dayText(const Day& day) { return date::format("%F", date::sys_days(day)); }

std::string DailyNotePath(const Day& day) { return "Daily/" + dayText(day) + ".md"; }

std::string NewDailyNote(const Day& day) {
  // c_encoding counts from Sunday as 0, which is why the weekday table starts there.
  const unsigned weekday = date::weekday{date::sys_days(day)}.c_encoding();
  const std::string title =
      fmt::format("{}, {} {}, {}", kWeekdayNames[weekday], kMonthAbbrev[static_cast<unsigned>(day.month()) - 1],
                  static_cast<unsigned>(day.day()), static_cast<int>(day.year()));
  return "---\ntitle: " + title + "\ntags: [daily]\n---\n\n";
}

std::string cleanDailyLine(std::string_view text) {
  std::string out;
  // A space is written only once another character follows it, and never before the first, so runs
  // shrink to one and both ends come out trimmed.
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const std::int32_t r = base::DecodeRune(text, i, len);
    if (r >= 0 && base::IsSpace(r)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  if (base::RuneCount(out) > kMaxDailyLine) {
    // The cut may fall just after a space, so the end is trimmed again.
    out = std::string(base::TruncateRunes(out, kMaxDailyLine));
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

std::vector<Intention> ParseIntentions(std::string_view body) {
  std::vector<Intention> out;
  const std::vector<std::string> lines = splitLines(body);
  const Section s = section(lines, kIntentionsHeading);
  if (!s.found) return out;
  // Slots follow the order in the section and ignore the written numbers: a checkbox line "7."
  // that comes first is slot 1.
  for (std::size_t i = s.start + 1; i < s.end && out.size() < kMaxIntentions; ++i) {
    Intention in;
    if (!matchIntention(lines[i], in.Done, in.Text)) continue;
    in.Slot = static_cast<int>(out.size()) + 1;
    in.Line = static_cast<int>(i) + 1;
    in.Raw = std::string(withoutCR(lines[i]));
    out.push_back(std::move(in));
  }
  return out;
}

std::vector<ScratchLine> ParseScratch(std::string_view body) {
  std::vector<ScratchLine> out;
  const std::vector<std::string> lines = splitLines(body);
  const Section s = section(lines, kScratchpadHeading);
  if (!s.found) return out;
  for (std::size_t i = s.start + 1; i < s.end; ++i) {
    std::string time, text;
    if (!RE2::FullMatch(withoutCR(lines[i]), capturePattern(), &time, &text)) continue;
    const std::string_view trimmed = base::TrimSpace(text);
    // A bullet with nothing after it is no capture.
    if (trimmed.empty()) continue;
    out.push_back({time, std::string(trimmed), static_cast<int>(i) + 1});
  }
  return out;
}

Result<std::string> SetIntention(std::string_view body, int slot, std::string_view text) {
  if (slot < 1 || slot > kMaxIntentions) return Error(ErrBadIntentionSlot);
  const std::string clean = cleanDailyLine(text);
  std::vector<Intention> present = ParseIntentions(body);
  // A slot past the present items appends, so setting slot 3 when one item exists makes it the
  // second. Within range only the text changes and the done state stays.
  const auto at = static_cast<std::size_t>(slot - 1);
  if (at < present.size()) {
    if (clean.empty()) {
      present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      present[at].Text = clean;
    }
    return writeIntentions(body, present);
  }
  // Removing what isn't there returns the body untouched instead of rewriting the section.
  if (clean.empty()) return std::string(body);
  Intention added;
  added.Text = clean;
  present.push_back(std::move(added));
  return writeIntentions(body, present);
}

std::pair<std::string, int> AddIntentions(std::string_view body, const std::vector<std::string>& texts) {
  std::vector<Intention> present = ParseIntentions(body);
  int added = 0;
  for (const std::string& t : texts) {
    // Blank texts use no slot, since the count looks only at what was really added.
    if (present.size() >= kMaxIntentions) break;
    std::string clean = cleanDailyLine(t);
    if (clean.empty()) continue;
    Intention in;
    in.Text = std::move(clean);
    present.push_back(std::move(in));
    ++added;
  }
  // With nothing added the section is not rewritten, so its own layout stays.
  if (added == 0) return {std::string(body), 0};
  return {writeIntentions(body, present), added};
}

Result<std::string> AppendScratch(std::string_view body, std::string_view time, std::string_view text) {
  const std::string clean = cleanDailyLine(text);
  if (clean.empty()) return Error(ErrEmptyCapture);
  const std::string line = "- " + std::string(time) + " " + clean;
  std::vector<std::string> lines = splitLines(body);
  const Section s = section(lines, kScratchpadHeading);
  if (!s.found) {
    std::string_view kept = body;
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.remove_suffix(1);
    std::string out(kept);
    if (!out.empty()) out += "\n\n";
    return out + std::string(kScratchpadHeading) + "\n\n" + line + "\n";
  }
  // Steps back over the blank lines at the end of the section, so the capture follows the last
  // written line and the gap before the next heading stays below it.
  std::size_t at = s.end;
  while (at > s.start + 1 && isBlank(lines[at - 1])) --at;
  const auto pos = lines.begin() + static_cast<std::ptrdiff_t>(at);
  // The section holds only blanks, so one more goes between the heading and its first capture.
  if (at == s.start + 1) {
    lines.insert(pos, {std::string(), line});
  } else {
    lines.insert(pos, line);
  }
  return joinLines(lines);
}

CarryOver CarryCandidates(const std::vector<Note>& notes, const Now& time) {
  const Day today = dayOf(time);
  // Steps back on the calendar and not by 24 hours, so clock changes don't matter and 2026-01-01
  // leads to 2025-12-31.
  const Day yesterday{date::sys_days(today) - date::days(1)};
  if (auto open = openIntentionsOf(notes, DailyNotePath(yesterday)); !open.empty()) {
    return {std::move(open), "yesterday"};
  }
  // Reached only when the previous day left nothing open; the two sources are never mixed.
  if (auto overdue = oldestOverdue(notes, dayText(today), kMaxCarry); !overdue.empty()) {
    return {std::move(overdue), "overdue"};
  }
  return {};
}

}  // namespace zz::dashboard
