#pragma once
// Ready-made dashboard ideas that fit the vault: a few simple statistics of
// the notes (open checklist items, tags, folders, numeric front-matter
// fields, recent changes) and the connected services pick up to six, each
// with the prompt the assistant builds the dashboard from.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/timefmt.h"
#include "internal/dashboard/records.h"

namespace zz::dashboard {

struct Suggestion {
  std::string ID, Title, Description, Icon, Prompt;
};
void to_json(Json& j, const Suggestion& s);

struct SuggestConnections {
  bool googleCalendar = false;
  bool appleReminders = false;
  bool webClipper = false;
};

// At most six ideas; the weekly review when nothing else fits. `now` at
// the epoch counts no note as changed this week.
std::vector<Suggestion> Suggest(const std::vector<const Note*>& notes, const SuggestConnections& connections,
                                SysTime now);

// ---- the pieces ----

struct suggestStats {
  int openItems = 0;
  int notesWithOpenItems = 0;
  int changedThisWeek = 0;
  std::map<std::string, int> tagCounts;  // by lower-cased key
  std::map<std::string, std::string> tagNames;
  std::map<std::string, int> folderCounts;
  std::map<std::string, int> fieldCounts;
};
// Skips encrypted and sensitive notes and dashboards.
suggestStats collectStats(const std::vector<const Note*>& notes, SysTime now);

// Letters, digits and "-_./" kept, blank runs as one blank, trimmed, at
// most 40 characters.
std::string safeName(std::string_view s);
// Lower-case a-z0-9 with single dashes, at most 30 characters; "x" when
// nothing is left.
std::string slug(std::string_view s);
// "_", "-" and "." as blanks.
std::string humanField(std::string_view name);
// Keys counted at least `min` times, most counted first, ties by key.
std::vector<std::string> topKeys(const std::map<std::string, int>& counts, int min, std::size_t max);

}  // namespace zz::dashboard
