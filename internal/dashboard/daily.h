#pragma once
// The Daily note: one note per day, "Daily/YYYY-MM-DD.md", with two sections
// the day-planning widgets read and write: "## Morning intentions" (at most
// three checkbox items) and "## Scratchpad" (one-line timestamped captures).
// Pure text work on the note's body (the text after its front matter);
// reading and writing the file is the caller's.

#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "base/error.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrBadDay{"day must be a date like 2026-11-22"};
inline constexpr Sentinel ErrBadIntentionSlot{"intention slot must be 1, 2 or 3"};
inline constexpr Sentinel ErrEmptyCapture{"type something to capture first"};

inline constexpr int kMaxIntentions = 3;
inline constexpr std::size_t kMaxDailyLine = 200;  // code points
inline constexpr std::size_t kMaxCarry = 2;

using Day = date::year_month_day;

struct Intention {
  int Slot = 0;  // 1 to 3: its place among the intentions found
  std::string Text;
  bool Done = false;
  int Line = 0;     // 1-based line number in the body
  std::string Raw;  // the whole line without trailing "\r"
};

struct ScratchLine {
  std::string Time;  // "HH:MM" or empty
  std::string Text;
  int Line = 0;  // 1-based line number in the body
};

// Unfinished items offered for carrying into a day, and where they come
// from: "yesterday", "overdue", or empty when there are none.
struct CarryOver {
  std::vector<std::string> Texts;
  std::string From;
};

// YYYY-MM-DD (surrounding blanks allowed, a real date) at midnight in the
// zone; ErrBadDay for anything else.
Result<Now> ParseDay(std::string_view text, const date::time_zone* zone);
// The calendar date of the time in its zone (UTC without one).
Day dayOf(const Now& now);
std::string dayText(const Day& day);

std::string DailyNotePath(const Day& day);
// The whole text of a Daily note that does not exist yet: front matter with
// the English title ("Sunday, Nov 22, 2026") and the daily tag, then a body
// of one line break.
std::string NewDailyNote(const Day& day);

// White space runs become one space, the ends trimmed, at most 200 code
// points.
std::string cleanDailyLine(std::string_view text);

std::vector<Intention> ParseIntentions(std::string_view body);
std::vector<ScratchLine> ParseScratch(std::string_view body);
// Replaces (or, with empty text, removes) the intention in the slot, or
// appends a new open one when the slot is past the present ones.
Result<std::string> SetIntention(std::string_view body, int slot, std::string_view text);
// Appends the texts as open intentions while slots are free; the new body
// and how many were added.
std::pair<std::string, int> AddIntentions(std::string_view body, const std::vector<std::string>& texts);
// Appends "- HH:MM text" to the scratchpad section, made at the end when
// missing.
Result<std::string> AppendScratch(std::string_view body, std::string_view time, std::string_view text);
// Yesterday's open intentions, or else the oldest overdue checklist items,
// at most two, for the day of the time.
CarryOver CarryCandidates(const std::vector<Note>& notes, const Now& time);

}  // namespace zz::dashboard
