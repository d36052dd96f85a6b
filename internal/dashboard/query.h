#pragma once
// The note query of the vault source kinds, a note's title and date as the
// selection sees them, and the range test. Day arithmetic uses calendar
// dates in the zone of the resolution's now.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "internal/dashboard/records.h"

namespace date {
class time_zone;
}

namespace zz::dashboard {

// A moment and the zone its days are counted in (UTC when none).
struct Now {
  SysTime instant;
  const date::time_zone* zone = nullptr;
};

// A note's lower-cased texts, made once per resolution and shared by every
// widget that queries the note; the body is lowered only when a query with
// free words first needs it.
struct LoweredNote {
  std::string path;
  std::string title;
  std::optional<std::string> body;
  static LoweredNote of(const Note& n);
};

struct noteQuery {
  std::vector<std::string> folders;  // without leading or trailing "/"
  std::vector<std::string> tags;     // without one leading "#"
  std::vector<std::string> titles;
  std::vector<std::string> words;  // every other token, whole

  bool matches(const Note& note, LoweredNote& lowered) const;
  // Never writes to `lowered`, so one list may serve several threads; a
  // missing body is lowered into a copy.
  bool matches(const Note& note, const LoweredNote& lowered) const;
  bool matches(const Note& note) const;
};

// Tokens split at blanks and tabs outside double quotes; quotes dropped.
std::vector<std::string> splitQuery(std::string_view query);
noteQuery parseQuery(std::string_view query);
// Some tag, without one leading "#", equals the term ignoring case.
bool hasTag(const std::vector<std::string>& tags, std::string_view term);
// The front matter's title, else the file name without its extension.
std::string noteTitle(const Note& note);
// The source's date field, then "date", read as dates; else Modified.
ZonedTime noteDate(std::string_view dateField, const Note& note);
// The calendar date of an instant in now's zone.
date::local_days dayOf(SysTime t, const Now& now);
// The instant a local midnight begins in now's zone.
SysTime midnight(date::local_days d, const Now& now);
// The date moved by whole calendar months; a day past the end of the
// month it lands in rolls into the next month (31 March one month back is
// "31 February", which is 2 or 3 March).
date::local_days addMonths(date::local_days d, long months);
// YYYY-MM-DD of a calendar date.
std::string dayString(date::local_days d);

// Empty, today, yesterday or a count of days, weeks, months or years;
// backwards (into the past) for notes, forwards for reminders and tasks.
bool inRange(const ZonedTime& t, const Now& now, std::string_view range, bool forward);

}  // namespace zz::dashboard
