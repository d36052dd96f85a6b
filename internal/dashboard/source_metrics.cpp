/*
 * Computes the figures of the vault metrics source from a list of notes that the caller has
 * already chosen. vaultMetricsRows picks the builder named by the source's metric: a series by
 * day, checklist progress, tags or overall totals. The builders share two scanners over note
 * bodies, countCheckboxes and countWords, and one percentage rule, so the same note counts alike
 * in each figure. Nothing is stored between calls, and the notes are only read through pointers
 * that must stay valid during the call.
 */
#include "internal/dashboard/source_metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "base/text.h"
#include "internal/dashboard/source_vault.h"

namespace zz::dashboard {

namespace {

using date::days;
using date::local_days;

constexpr long kMaxSeriesDays = 366;

// Turns integer counts into doubles, so they are stored as the same JSON number type as the other
// values.
Json number(double v) { return Json(v); }

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Goes through the body line by line and lets checklistItem decide what an item is. The open and
// done counts never include a line that it refuses.
checkboxCount countCheckboxes(std::string_view body) {
  checkboxCount c;
  for (std::size_t pos = 0; pos <= body.size();) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Without a further line end, pos moves past the size and so ends the loop. The loop itself
    // allows pos == size, which is how an empty body or a final empty line is visited once,
    // harmlessly.
    pos = nl == std::string_view::npos ? body.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool done = false;
    std::string_view text;
    // The search for "[" is a cheap test that spares most prose lines the full parse.
    if (line.find('[') == std::string_view::npos || !checklistItem(line, done, text)) continue;
    ++(done ? c.done : c.open);
  }
  return c;
}

// A word is a run of characters without white space, so punctuation standing alone counts too: "a
// - b" has three words. Characters beyond ASCII are decoded, so that Unicode spaces also separate
// words.
std::size_t countWords(std::string_view s) {
  std::size_t words = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    bool space;
    std::size_t len = 1;
    if (c < 0x80) {
      space = isAsciiSpace(c);
    } else {
      const std::int32_t r = base::DecodeRune(s, i, len);
      // A negative result from decoding is treated as part of a word, not as a space.
      space = r >= 0 && base::IsSpace(r);
    }
    if (!space && !inWord) ++words;
    inWord = !space;
    i += len;
  }
  return words;
}

// Rounds to one decimal by scaling first: 1 done of 3 is 333.33, rounded to 333, then 33.3. No
// items at all gives 0, which also avoids a division by zero.
double percentDone(int open, int done) {
  const int total = open + done;
  if (total == 0) return 0;
  return std::round(static_cast<double>(done) / total * 1000) / 10;
}

// Gives the first day of a window that includes its last day, hence the one day added back. On 20
// March, "7d" and "1w" both start on 14 March, and "1m" starts on 21 February.
local_days shiftBackward(local_days day, long n, char unit) {
  switch (unit) {
    case 'd': return n == 1 ? day : day - days(n - 1);
    case 'w': return day - days(7 * n - 1);
    case 'm': return addMonths(day, -n) + days(1);
    default: return addMonths(day, -12 * n) + days(1);
  }
}

// Both bounds are inclusive. Here "today" and "yesterday" are single days, unlike in the health
// source, and an empty or unreadable range gives the last 14 days.
dayBounds metricDayBounds(const Now& now, std::string_view range) {
  const local_days today = dayOf(now.instant, now);
  if (range.empty()) range = "14d";
  if (range == "today") return {today, today};
  if (range == "yesterday") return {today - days(1), today - days(1)};
  if (range.size() >= 2) {
    const std::string_view digits = range.substr(0, range.size() - 1);
    long n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && p == digits.data() + digits.size() && n > 0) {
      // Past 9999 units every window is cut to a year anyway; the cap keeps
      // the calendar arithmetic inside the years it can represent.
      local_days start = shiftBackward(today, std::min(n, 9999L), range.back());
      // Both ends count, so going back 365 days makes a window of at most 366.
      start = std::max(start, today - days(kMaxSeriesDays - 1));
      return {start, today};
    }
  }
  return {today - days(13), today};
}

// Each day of the window gets a row, with 0 where no note falls on it, so a chart has no gaps.
// With words set, a note adds its word count to its day; otherwise it adds 1.
Rows dailyNoteSeries(const std::vector<const Note*>& notes, const Source& source, const Now& clock, bool words) {
  // A clock without an instant means the current system time, with the given zone kept.
  const Now now = clock.instant == SysTime{} ? Now{std::chrono::system_clock::now(), clock.zone} : clock;
  const dayBounds b = metricDayBounds(now, source.Range);
  const long span = std::min<long>((b.last - b.first).count() + 1, kMaxSeriesDays);
  std::vector<double> totals(static_cast<std::size_t>(std::max(span, 0L)), 0);
  for (const Note* n : notes) {
    // The day is taken in the zone of now, not the note's own, so that notes and window bounds use
    // the same calendar.
    const local_days day = dayOf(noteDate(source.DateField, *n).instant, now);
    if (day < b.first || day > b.last) continue;
    const auto i = static_cast<std::size_t>((day - b.first).count());
    if (i < totals.size()) totals[i] += words ? static_cast<double>(countWords(n->Body)) : 1;
  }
  Rows out;
  out.reserve(totals.size());
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const std::string d = dayString(b.first + days(static_cast<long>(i)));
    Row r = Json::object();
    r["date"] = d;
    r["key"] = d;
    r["value"] = totals[i];
    out.push_back(std::move(r));
  }
  return out;
}

// Adds up the items of all notes before dividing, so large lists weigh more. One note with 1 of 1
// done and another with 0 of 3 give 25, not the average of 50.
Rows checklistCompletionPctRows(const std::vector<const Note*>& notes) {
  int open = 0, done = 0;
  for (const Note* n : notes) {
    const checkboxCount c = countCheckboxes(n->Body);
    open += c.open;
    done += c.done;
  }
  Row r = Json::object();
  r["value"] = percentDone(open, done);
  r["open"] = number(open);
  r["done"] = number(done);
  r["total"] = number(open + done);
  return Rows{std::move(r)};
}

Rows checklistByNoteRows(const std::vector<const Note*>& notes) {
  struct Counted {
    const Note* note;
    checkboxCount c;
  };
  std::vector<Counted> counted;
  for (const Note* n : notes) {
    const checkboxCount c = countCheckboxes(n->Body);
    // Notes without checkboxes are left out, since a 0 would look like a list with nothing done.
    if (c.open + c.done > 0) counted.push_back({n, c});
  }
  // Most open items first; the path settles ties, so the order does not depend on the order of the
  // input.
  std::stable_sort(counted.begin(), counted.end(), [](const Counted& a, const Counted& b) {
    if (a.c.open != b.c.open) return a.c.open > b.c.open;
    return a.note->Path < b.note->Path;
  });
  Rows out;
  out.reserve(counted.size());
  for (const Counted& x : counted) {
    const std::string title = noteTitle(*x.note);
    Row r = Json::object();
    r["path"] = x.note->Path;
    r["title"] = title;
    // Titles may repeat between notes; path is what tells such rows apart.
    r["key"] = title;
    r["value"] = percentDone(x.c.open, x.c.done);
    r["open"] = number(x.c.open);
    r["done"] = number(x.c.done);
    r["total"] = number(x.c.open + x.c.done);
    out.push_back(std::move(r));
  }
  return out;
}

// Reuses the tag rows and copies their fields to the key and value names that the other metrics
// use.
Rows tagDistributionRows(const std::vector<const Note*>& notes) {
  Rows rows = tagRows(notes);
  for (Row& r : rows) {
    r["key"] = r["tag"];
    r["value"] = r["count"];
  }
  return rows;
}

Rows vaultTotalsRows(const std::vector<const Note*>& notes) {
  double words = 0;
  int open = 0, done = 0;
  std::set<std::string, std::less<>> tags;
  for (const Note* n : notes) {
    words += static_cast<double>(countWords(n->Body));
    const checkboxCount c = countCheckboxes(n->Body);
    open += c.open;
    done += c.done;
    for (const std::string& t : n->Tags) {
      // Tags are compared in lower case without one leading "#", so "#Work" and "work" count as
      // one tag. A lone "#" ends up empty and is not counted.
      std::string tag = base::ToLower(t);
      if (!tag.empty() && tag.front() == '#') tag.erase(0, 1);
      if (!tag.empty()) tags.insert(std::move(tag));
    }
  }
  auto row = [](const char* key, const char* metric, double value) {
    Row r = Json::object();
    r["key"] = key;
    r["metric"] = metric;
    r["value"] = value;
    return r;
  };
  return Rows{row("Notes", "notes", static_cast<double>(notes.size())), row("Words", "words", words),
              row("Open tasks", "open_tasks", open), row("Completed tasks", "done_tasks", done),
              row("Tags", "tags", static_cast<double>(tags.size()))};
}

Result<Built> vaultMetricsRows(const std::vector<const Note*>& notes, const Source& source, const Now& now) {
  Built out;
  // One private note among the input protects the whole result, even for metrics that show nothing
  // but totals.
  out.isProtected = std::any_of(notes.begin(), notes.end(), [](const Note* n) { return n->isPrivate(); });
  const std::string& m = source.Metric;
  if (m == "notes_modified_daily") {
    out.rows = dailyNoteSeries(notes, source, now, false);
  } else if (m == "words_modified_daily") {
    out.rows = dailyNoteSeries(notes, source, now, true);
  } else if (m == "checklist_completion_pct") {
    out.rows = checklistCompletionPctRows(notes);
  } else if (m == "checklist_by_note") {
    out.rows = checklistByNoteRows(notes);
  } else if (m == "tag_distribution") {
    out.rows = tagDistributionRows(notes);
  } else if (m == "vault_totals") {
    out.rows = vaultTotalsRows(notes);
  } else {
    return Errorf("unknown telemetry metric {}", Quote(m));
  }
  return out;
}

}  // namespace zz::dashboard
