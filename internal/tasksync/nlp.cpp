/*
 * Turns one line of free text into a task through a chain of extractors: each sets what it
 * recognises on the same task and returns the text with those pieces blanked out for the next one.
 * The order counts. Priority goes first and tags second, so that a date inside a tag is gone
 * before dates are looked for; the time comes last because it supplies today's date only when no
 * date was set. ParseQuickAdd works out today once, in the caller's zone, and folds the leftover
 * text into the title.
 */
#include "internal/tasksync/nlp.h"

#include <date/date.h>
#include <date/tz.h>
#include <re2/re2.h>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/tasksync/markdown.h"

namespace zz::tasksync {

namespace {

// RE2 syntax: (?i) makes the rest case-insensitive, \b is an ASCII word
// boundary and \s is ASCII white space.
const RE2& priorityRe() {
  // The token must follow white space or the start, so "plan #p1" leaves p1 to the tag. The white
  // space before it belongs to the whole match, not to group 1.
  static const RE2 re(R"((?i)(?:^|\s)(!high|!medium|!low|!flag|p1|p2|p3|p4)\b)");
  return re;
}
const RE2& tagRe() {
  static const RE2 re(R"((?:^|\s)#([A-Za-z0-9_-]+))");
  return re;
}
const RE2& isoDateRe() {
  static const RE2 re(R"(\b(\d{4}-\d{2}-\d{2})\b)");
  return re;
}
const RE2& dayWordRe() {
  static const RE2 re(R"((?i)\b(today|tomorrow|tmrw|monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b)");
  return re;
}
const RE2& time12Re() {
  static const RE2 re(R"((?i)\b(1[0-2]|0?[1-9])(?::([0-5]\d))?\s*(am|pm)\b)");
  return re;
}
const RE2& time24Re() {
  static const RE2 re(R"(\b([01]?\d|2[0-3]):([0-5]\d)\b)");
  return re;
}

// Room for the whole match and three groups, which time12Re uses up; matchAt drops groups beyond
// that.
constexpr int kMaxGroups = 4;

// The views point into the searched text, which must outlive the match.
struct Match {
  std::size_t begin = 0, end = 0;
  std::string_view groups[kMaxGroups];  // 0: the whole match; empty when a group took no part
};

// One search from pos; the text before pos counts for ^ and \b.
bool matchAt(const RE2& re, std::string_view text, std::size_t pos, Match& m) {
  const int n = std::min(re.NumberOfCapturingGroups() + 1, kMaxGroups);
  re2::StringPiece g[kMaxGroups];
  if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, g, n)) return false;
  for (int i = 0; i < n; ++i) m.groups[i] = std::string_view(g[i].data(), g[i].size());
  m.begin = static_cast<std::size_t>(g[0].data() - text.data());
  m.end = m.begin + g[0].size();
  return true;
}

// Every match left to right, each search starting where the previous match
// ended; the text before a start counts for ^ and \b.
std::vector<Match> allMatches(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    Match m;
    if (!matchAt(re, text, pos, m)) break;
    out.push_back(m);
    // An empty match would leave pos where it is and repeat forever, so the search then steps on
    // by one.
    pos = m.end > m.begin ? m.end : m.end + 1;
  }
  return out;
}

std::optional<Match> firstMatch(const RE2& re, std::string_view text) {
  Match m;
  if (!matchAt(re, text, 0, m)) return std::nullopt;
  return m;
}

// The text with each of the matches replaced by one space.
std::string replaceMatches(std::string_view text, const std::vector<Match>& matches) {
  std::string out;
  std::size_t at = 0;
  for (const auto& m : matches) {
    out.append(text.substr(at, m.begin - at));
    out.push_back(' ');
    at = m.end;
  }
  out.append(text.substr(at));
  return out;
}

std::string replaceFirst(std::string_view text, std::string_view what) {
  auto at = text.find(what);
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at)) + " " + std::string(text.substr(at + what.size()));
}

int toInt(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

std::string formatDay(date::local_days d) { return date::format("%Y-%m-%d", d); }

std::string extractNLPPriority(std::string_view text, CanonicalTask& t) {
  auto matches = allMatches(priorityRe(), text);
  // The last token decides the priority, but nothing resets Flagged: "p1 p4 task" ends with
  // priority none and still flagged.
  for (const auto& m : matches) {
    std::string token = base::ToLower(base::TrimSpace(m.groups[1]));
    if (token == "!high" || token == "!flag" || token == "p1") {
      t.Priority = "high";
      t.Flagged = true;
    } else if (token == "!medium" || token == "p2") {
      t.Priority = "medium";
    } else if (token == "!low" || token == "p3") {
      t.Priority = "low";
    } else if (token == "p4") {
      t.Priority = "none";
    }
  }
  return replaceMatches(text, matches);
}

std::string extractNLPTags(std::string_view text, CanonicalTask& t) {
  auto matches = allMatches(tagRe(), text);
  for (const auto& m : matches) t.Tags.emplace_back(m.groups[1]);
  return replaceMatches(text, matches);
}

// 0 for Sunday to 6 for Saturday; -1 for another word.
int parseWeekdayName(std::string_view lower) {
  static constexpr std::string_view kNames[] = {"sunday",   "monday", "tuesday", "wednesday",
                                                "thursday", "friday", "saturday"};
  for (int i = 0; i < 7; ++i) {
    if (lower == kNames[i]) return i;
  }
  return -1;
}

std::string extractNLPDate(std::string_view text, CanonicalTask& t, date::local_days today) {
  // Only the first date-shaped piece is tried. 2024-02-30 fails the check and stays in the text,
  // and the day words get their turn; a valid date returns here and leaves day words in the title.
  if (auto iso = firstMatch(isoDateRe(), text); iso && isValidISODate(iso->groups[1])) {
    t.DueDate = std::string(iso->groups[1]);
    return replaceFirst(text, iso->groups[1]);
  }
  auto words = allMatches(dayWordRe(), text);
  if (words.empty()) return std::string(text);
  std::string word = base::ToLower(words.front().groups[1]);
  if (word == "today") {
    t.DueDate = formatDay(today);
  } else if (word == "tomorrow" || word == "tmrw") {
    t.DueDate = formatDay(today + date::days{1});
  } else {
    const int want = parseWeekdayName(word);
    const int have = static_cast<int>(date::weekday(today).c_encoding());
    // Both numbers count from Sunday as 0, and the +7 keeps the remainder from going negative.
    // From Wednesday (3), friday gives (5-3+7)%7 = 2 and monday (1-3+7)%7 = 5; wednesday gives 0,
    // which becomes a full week.
    int ahead = (want - have + 7) % 7;
    if (ahead == 0) ahead = 7;
    t.DueDate = formatDay(today + date::days{ahead});
  }
  // The first word set the date, yet all are removed: "today or tomorrow" is due today with the
  // title "or".
  return replaceMatches(text, words);
}

void ensureDefaultDate(CanonicalTask& t, date::local_days today) {
  if (t.DueDate.empty()) t.DueDate = formatDay(today);
}

std::string extractNLPTime(std::string_view text, CanonicalTask& t, date::local_days today) {
  std::string_view matched;
  // The 12-hour form is tried first, or "9:30 pm" would be read as 09:30 and leave pm in the
  // title.
  if (auto m = firstMatch(time12Re(), text)) {
    int hour = toInt(m->groups[1]);
    int minute = m->groups[2].empty() ? 0 : toInt(m->groups[2]);
    std::string half = base::ToLower(m->groups[3]);
    // 3pm becomes 15, 12pm stays 12 and 12am becomes 0.
    if (half == "pm" && hour < 12) hour += 12;
    if (half == "am" && hour == 12) hour = 0;
    t.DueTime = fmt::format("{:02d}:{:02d}", hour, minute);
    matched = m->groups[0];
  } else if (auto m24 = firstMatch(time24Re(), text)) {
    t.DueTime = fmt::format("{:02d}:{:02d}", toInt(m24->groups[1]), toInt(m24->groups[2]));
    matched = m24->groups[0];
  } else {
    return std::string(text);
  }
  ensureDefaultDate(t, today);
  return replaceFirst(text, std::string(matched));
}

date::local_days localToday(SysTime now, const date::time_zone* zone) {
  auto secs = date::floor<std::chrono::seconds>(now);
  if (!zone) return date::local_days{date::floor<date::days>(secs).time_since_epoch()};
  // Shifted to local time before rounding down to the day: 00:30 on 16 May in Berlin is 22:30 on
  // 15 May in UTC.
  return date::floor<date::days>(zone->to_local(secs));
}

}  // namespace

CanonicalTask ParseQuickAdd(std::string_view input, SysTime now, const date::time_zone* zone) {
  const std::string_view trimmed = base::TrimSpace(input);
  const date::local_days today = localToday(now, zone);
  CanonicalTask t;
  std::string text = extractNLPPriority(trimmed, t);
  text = extractNLPTags(text, t);
  text = extractNLPDate(text, t, today);
  text = extractNLPTime(text, t, today);
  std::string title = base::CollapseSpace(text);
  // Text made only of tokens, such as "!low", becomes its own title, so only blank input gives an
  // empty one.
  t.Title = title.empty() ? std::string(trimmed) : title;
  return t;
}

}  // namespace zz::tasksync
