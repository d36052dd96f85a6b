/*
 * Turns a query text into terms, tests notes against them, and works out note titles, dates and
 * date ranges. splitQuery cuts the text into tokens, parseQuery sorts those into folders, tags,
 * titles and free words, and the matches overloads all end in matchTerms, which requires every
 * term to hold. The range test goes through dayOf, addMonths and midnight, so days are counted in
 * the zone of the given Now, or in UTC without one.
 */
#include "internal/dashboard/query.h"

#include <algorithm>
#include <charconv>

#include <date/tz.h>

#include "base/text.h"
#include "internal/dashboard/transform.h"

namespace zz::dashboard {

namespace {

using date::days;
using date::local_days;

std::string_view trimAll(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

local_days dayOf(SysTime t, const Now& now) {
  // floor, unlike a plain cast, also puts instants before 1970 on the right day.
  if (!now.zone) return local_days(date::floor<days>(t).time_since_epoch());
  return date::floor<days>(now.zone->to_local(t));
}

SysTime midnight(local_days d, const Now& now) {
  if (!now.zone) return SysTime(d.time_since_epoch());
  // A clock change can make local midnight occur twice or not at all. Choosing earliest takes the
  // first of two, or the moment of the change, where a call without a choice would throw.
  return now.zone->to_sys(date::local_seconds(d.time_since_epoch()), date::choose::earliest);
}

local_days addMonths(local_days d, long months) {
  const date::year_month_day ymd{date::sys_days(d.time_since_epoch())};
  // Months count from 0 here so that division carries into the year. 15 January 2024 less one
  // month gives m = -1, which the correction below turns into 11 and the year 2023: 15 December
  // 2023.
  long m = static_cast<long>(static_cast<unsigned>(ymd.month())) - 1 + months;
  long y = static_cast<int>(ymd.year()) + m / 12;
  m %= 12;
  if (m < 0) m += 12, --y;
  const date::sys_days first = date::year(static_cast<int>(y)) / date::month(static_cast<unsigned>(m + 1)) / 1;
  return local_days((first + days(static_cast<unsigned>(ymd.day()) - 1)).time_since_epoch());
}

// The date is passed off as a UTC instant with no offset, so no zone can shift it to another day.
std::string dayString(local_days d) { return dateText(ZonedTime{SysTime(d.time_since_epoch()), {}}); }

LoweredNote LoweredNote::of(const Note& n) {
  return LoweredNote{base::ToLower(n.Path), base::ToLower(n.Title), std::nullopt};
}

std::vector<std::string> splitQuery(std::string_view query) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : query) {
    if (c == '"') {
      // Quotes only switch the splitting off and on, even inside a token: folder:"My Notes" is the
      // one token folder:My Notes. An unclosed quote runs to the end of the query.
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

noteQuery parseQuery(std::string_view query) {
  noteQuery q;
  for (const std::string& token : splitQuery(query)) {
    const std::size_t colon = token.find(':');
    // A key with nothing after its colon, such as "title:", stays a free word, as does a token
    // with an unknown key, such as a URL. This also makes value.front() below valid.
    if (colon != std::string::npos && colon + 1 < token.size()) {
      const std::string key = base::ToLower(std::string_view(token).substr(0, colon));
      std::string value = base::ToLower(std::string_view(token).substr(colon + 1));
      if (key == "folder") {
        q.folders.emplace_back(trimAll(value, '/'));
        continue;
      }
      if (key == "tag") {
        q.tags.push_back(value.front() == '#' ? value.substr(1) : value);
        continue;
      }
      if (key == "title") {
        q.titles.push_back(std::move(value));
        continue;
      }
    }
    q.words.push_back(base::ToLower(token));
  }
  return q;
}

bool hasTag(const std::vector<std::string>& tags, std::string_view term) {
  for (const std::string& t : tags) {
    std::string_view tag = t;
    if (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
    if (base::EqualFold(tag, term)) return true;
  }
  return false;
}

namespace {

// The query's terms against a note; `cache`, when given, keeps a body
// lowered here for the next query.
bool matchTerms(const noteQuery& q, const Note& note, const LoweredNote& low, std::optional<std::string>* cache) {
  for (const std::string& f : q.folders) {
    // The added slash makes the term match whole folder names: "projects" takes projects/x.md but
    // not projects.md.
    if (!base::HasPrefix(low.path, f + "/")) return false;
  }
  for (const std::string& t : q.tags) {
    if (!hasTag(note.Tags, t)) return false;
  }
  for (const std::string& t : q.titles) {
    if (!contains(low.title, t)) return false;
  }
  // The body is lowered at most once per call, and only when some word is not in the title. The
  // pointer refers to the caller's text, the cache or own, so own must outlive the loop.
  const std::string* body = low.body ? &*low.body : nullptr;
  std::string own;
  for (const std::string& w : q.words) {
    if (contains(low.title, w)) continue;
    if (!body) {
      if (cache) {
        *cache = base::ToLower(note.Body);
        body = &**cache;
      } else {
        own = base::ToLower(note.Body);
        body = &own;
      }
    }
    if (!contains(*body, w)) return false;
  }
  return true;
}

}  // namespace

bool noteQuery::matches(const Note& note, LoweredNote& low) const { return matchTerms(*this, note, low, &low.body); }

bool noteQuery::matches(const Note& note, const LoweredNote& low) const {
  return matchTerms(*this, note, low, nullptr);
}

bool noteQuery::matches(const Note& note) const {
  LoweredNote low = LoweredNote::of(note);
  // low is not const, so this picks the caching overload, whose write stays in this local copy.
  return matches(note, low);
}

std::string noteTitle(const Note& note) {
  if (!note.Title.empty()) return note.Title;
  std::string_view p = note.Path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? p : p.substr(slash + 1);
  const std::size_t dot = seg.rfind('.');
  return std::string(dot == std::string_view::npos ? seg : seg.substr(0, dot));
}

ZonedTime noteDate(std::string_view dateField, const Note& note) {
  // The first of the two fields that parses as a date wins. A missing or unreadable one, such as
  // "soon", passes on to the next and finally to Modified.
  for (std::string_view name : {dateField, std::string_view("date")}) {
    if (name.empty()) continue;
    auto it = note.Fields.find(std::string(name));
    const Json text = it == note.Fields.end() ? Json("") : Json(scalarString(*it));
    if (auto t = parseDate(text)) return *t;
  }
  return note.Modified;
}

bool inRange(const ZonedTime& t, const Now& now, std::string_view range, bool forward) {
  if (range.empty()) return true;
  const local_days today = dayOf(now.instant, now);
  const local_days day = dayOf(t.instant, now);
  if (range == "today") return day == today;
  if (range == "yesterday") return day == today - days(1);
  if (range.size() < 2) return false;
  const std::string_view count = range.substr(0, range.size() - 1);
  long n = 0;
  auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  // The whole count must be a number of at least 1, so "0d", "-1d" and counts too large for a long
  // match nothing.
  if (ec != std::errc() || p != count.data() + count.size() || n < 1) return false;
  const long step = forward ? n : -n;
  local_days bound;
  switch (range.back()) {
    case 'd': bound = today + days(step); break;
    case 'w': bound = today + days(7 * step); break;
    case 'm': bound = addMonths(today, step); break;
    default: bound = addMonths(today, 12 * step); break;
  }
  // Both end days count: on 15 May "7d" covers 8 to 15 May, eight dates in all.
  if (!forward) return bound <= day && day <= today;
  // Looking forward starts at the present moment, not at midnight. On 15 May "7d" runs up to, but
  // not including, midnight of 23 May.
  return now.instant <= t.instant && t.instant < midnight(bound + days(1), now);
}

}  // namespace zz::dashboard
