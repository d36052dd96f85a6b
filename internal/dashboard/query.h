#pragma once
// The note query of the vault source kinds, a note's title and date as the
// selection sees them, and the range test. Day arithmetic uses calendar
// dates in the zone of the resolution's now.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Empty, today, yesterday or a count of days, weeks, months or years;
// backwards (into the past) for notes, forwards for reminders and tasks.
bool inRange(const ZonedTime& t, const Now& now, std::string_view range, bool forward);

}  // namespace zz::dashboard
