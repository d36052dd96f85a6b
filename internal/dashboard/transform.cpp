/*
 * Applies a source's transforms to its rows: filters first, then grouping or a single aggregate,
 * then sorting, the limit and the check against kMaxRows. Until the final copy it works on
 * pointers, into the caller's rows or into the rows that the grouping or aggregate made. Filters
 * and sorting share one comparison: read() turns a value into a number or date where it can, and
 * compareReadings orders two such readings or finds them not comparable. Grouping and text
 * comparison rest on scalarString, the one text form of a value.
 */
#include "internal/dashboard/transform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include <date/date.h>
#include <date/iso_week.h>
#include <fmt/format.h>

#include "base/floatfmt.h"
#include "base/text.h"

namespace zz::dashboard {

namespace {

// The null that lookups return by reference, so a missing field and a field holding null look the
// same to callers.
const Json kAbsent;

bool isScalar(const Json& v) { return v.is_string() || v.is_number() || v.is_boolean(); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The row's value of a field; null when the row lacks it.
const Json& valueOf(const Row& row, const std::string& field) {
  if (!row.is_object()) return kAbsent;
  auto it = row.find(field);
  return it == row.end() ? kAbsent : *it;
}

// valueOf for one field over many rows: rows a source builds share their
// key order, so the position where the key stood last time is tried first.
struct FieldReader {
  // A reference, so the field's name must outlive the reader.
  const std::string& field;
  std::size_t hint = 0;
  const Json& operator()(const Row& row) {
    if (!row.is_object()) return kAbsent;
    const auto& fields = row.get_ref<const Json::object_t&>();
    const auto first = fields.begin();
    // The key at the remembered position is compared again, so a row with another key order costs
    // a scan but never yields the wrong field.
    if (hint < fields.size() && first[static_cast<std::ptrdiff_t>(hint)].first == field) {
      return first[static_cast<std::ptrdiff_t>(hint)].second;
    }
    for (auto it = first; it != fields.end(); ++it) {
      if (it->first == field) {
        hint = static_cast<std::size_t>(it - first);
        return it->second;
      }
    }
    return kAbsent;
  }
};

std::string_view trimmed(std::string_view s) {
  // ASCII blanks are the common case; anything else goes the Unicode way.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  // Only a byte of 0x80 or more at either end can belong to a blank outside ASCII, such as a
  // no-break space.
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    return base::TrimSpace(s);
  }
  return s;
}

// A value with its readings as a number and as a date made once, for
// comparing one filter value with many rows.
struct Reading {
  // Points at the value without copying it; the Json must outlive the reading.
  const Json* v = nullptr;
  std::optional<double> num;
  std::optional<ZonedTime> date;
  bool scalar = false;
};

Reading read(const Json& v) {
  Reading r;
  r.v = &v;
  r.scalar = isScalar(v);
  if (!r.scalar) return r;
  r.num = number(v);
  // A date is tried only when the value is no number, so at most one of the two readings is set.
  if (!r.num) r.date = parseDate(v);
  return r;
}

// Gives -1, 0 or 1, or nothing when the two cannot be ordered: a list or null on either side, a
// number against a non-number, a date against other text. The text "10" against the number 9
// compares as numbers and gives 1. Two values that are neither numbers nor dates compare by their
// text, byte by byte.
std::optional<int> compareReadings(const Reading& a, const Reading& b) {
  if (!a.scalar || !b.scalar) return std::nullopt;
  if (a.num || b.num) {
    if (!a.num || !b.num) return std::nullopt;
    return *a.num < *b.num ? -1 : *a.num > *b.num ? 1 : 0;
  }
  if (a.date || b.date) {
    if (!a.date || !b.date) return std::nullopt;
    return a.date->instant < b.date->instant ? -1 : a.date->instant > b.date->instant ? 1 : 0;
  }
  int c;
  if (a.v->is_string() && b.v->is_string()) {
    c = a.v->get_ref<const std::string&>().compare(b.v->get_ref<const std::string&>());
  } else {
    // Reached when a boolean is involved; true and the text "true" come out equal.
    c = scalarString(*a.v).compare(scalarString(*b.v));
  }
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kContains, kOther };

Op opOf(std::string_view op) {
  if (op == "=") return Op::kEq;
  if (op == "!=") return Op::kNe;
  if (op == "<") return Op::kLt;
  if (op == "<=") return Op::kLe;
  if (op == ">") return Op::kGt;
  if (op == ">=") return Op::kGe;
  if (op == "contains") return Op::kContains;
  // An unknown operator lets no row pass; matchesReading answers false for it in every branch.
  return Op::kOther;
}

bool matchesReading(const Json& v, Op op, const Reading& want) {
  if (op == Op::kContains) return containsValue(v, *want.v);
  // An absent value satisfies only "!=", so a filter status != done keeps rows without a status.
  if (v.is_null()) return op == Op::kNe;
  const auto c = compareReadings(read(v), want);
  // Values that cannot be ordered count as different: for "abc" against 5, "!=" holds and the
  // other comparisons fail.
  if (!c) return op == Op::kNe;
  switch (op) {
    case Op::kEq: return *c == 0;
    case Op::kNe: return *c != 0;
    case Op::kLt: return *c < 0;
    case Op::kLe: return *c <= 0;
    case Op::kGt: return *c > 0;
    case Op::kGe: return *c >= 0;
    default: return false;
  }
}

// Does not check the characters; datePattern must have accepted the text first.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The date pattern, checked by hand: rows are read many times a resolution.
bool datePattern(std::string_view s, bool& hasTime, bool& hasSeconds, bool& hasZone, char& sep) {
  auto allDigits = [&](std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!isDigit(s[i])) return false;
    }
    return true;
  };
  // The length check comes before s[4] and s[7] are read; allDigits guards its own range. The
  // flags are set only after this, so a caller may read them only when the result is true.
  if (!allDigits(0, 4) || s.size() < 10 || s[4] != '-' || !allDigits(5, 2) || s[7] != '-' || !allDigits(8, 2)) {
    return false;
  }
  hasTime = hasSeconds = hasZone = false;
  if (s.size() == 10) return true;
  sep = s[10];
  // Again the length is checked before s[13]. The shortest time is hours and minutes, 16
  // characters with the date.
  if ((sep != 'T' && sep != ' ') || !allDigits(11, 2) || s.size() < 16 || s[13] != ':' || !allDigits(14, 2)) {
    return false;
  }
  hasTime = true;
  std::size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!allDigits(i + 1, 2)) return false;
    hasSeconds = true;
    // With seconds, i is now 19, the place where parseDate looks for the zone.
    i += 3;
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z' && i + 1 == s.size()) {
    hasZone = true;
    return true;
  }
  // i + 6 == s.size() makes the offset the end of the text, so "+02:00" fits and "+0200" does not.
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && allDigits(i + 1, 2) && s[i + 3] == ':' &&
      allDigits(i + 4, 2)) {
    hasZone = true;
    return true;
  }
  return false;
}

std::string lower(std::string_view s) { return base::ToLower(s); }

// Zero-padded decimal digits appended to out.
void appendPadded(std::string& out, int v, int width) {
  // Numbers of up to four digits, the usual years, months, days and weeks, take the short way
  // below; the buffer allows a width of up to 8.
  if (v < 0 || v > 9999) {
    out += fmt::format("{:0{}}", v, width);
    return;
  }
  char buf[8];
  // Digits are filled in from the right: 7 at width 2 writes '7', then '0', giving "07".
  for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

// Null alone gives an empty text, but inside a list it shows as "<nil>": [1, null, "a"] becomes
// "[1 <nil> a]". Objects come out as JSON.
std::string scalarString(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::number_float: return FormatPlain(v.get<double>());
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += v[i].is_null() ? "<nil>" : scalarString(v[i]);
      }
      return out + "]";
    }
    default: return v.dump();
  }
}

// Accepts finite JSON numbers and texts that are a number from end to end after trimming; booleans
// are not numbers here.
std::optional<double> number(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = trimmed(v.get_ref<const std::string&>());
  bool negative = false;
  // from_chars takes no leading "+", so the sign is read by hand.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Keeps out "inf" and "nan", which from_chars would accept, and a second sign as in "+-5".
  if (s.empty() || !(isDigit(s[0]) || s[0] == '.')) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be used up, so "7.5h" is no number, and a value too large for a double
  // such as "1e400" is refused.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return negative ? -d : d;
}

// A date written without a time is midnight UTC; callers then judge it by
// days in their own zone. This is the one place that rule lives.
std::optional<ZonedTime> parseDate(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string_view s = v.get_ref<const std::string&>();
  // A cheap test that turns most other texts away before the full pattern; it also makes reading
  // s[4] possible.
  if (s.size() < 10 || s[4] != '-') return std::nullopt;
  bool hasTime, hasSeconds, hasZone;
  char sep = 0;
  if (!datePattern(s, hasTime, hasSeconds, hasZone, sep)) return std::nullopt;
  // Of the pattern's forms, a zone is read only after "T" and seconds.
  if (hasZone && !(sep == 'T' && hasSeconds)) return std::nullopt;
  const date::year_month_day ymd{date::year(digits(s, 0, 4)), date::month(static_cast<unsigned>(digits(s, 5, 2))),
                                 date::day(static_cast<unsigned>(digits(s, 8, 2)))};
  // The pattern checks digits only; this refuses 2024-02-30 or month 13.
  if (!ymd.ok()) return std::nullopt;
  ZonedTime t;
  t.instant = date::sys_days(ymd);
  if (!hasTime) return t;
  const int h = digits(s, 11, 2), m = digits(s, 14, 2), sec = hasSeconds ? digits(s, 17, 2) : 0;
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  std::chrono::seconds offset{0};
  // A zone was let through only together with seconds, so it starts at position 19 and the
  // offset's hours and minutes at 20 and 23.
  if (hasZone && s[19] != 'Z') {
    const int oh = digits(s, 20, 2), om = digits(s, 23, 2);
    if (oh > 23 || om > 59) return std::nullopt;
    offset = std::chrono::seconds((oh * 3600 + om * 60) * (s[19] == '-' ? -1 : 1));
  }
  t.offset = offset;
  // "2024-05-01T00:30:00+02:00" is the instant 22:30 UTC on April 30, with the offset kept beside
  // it.
  t.instant += std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec) - offset;
  return t;
}

// Orders kinds of values that compare() cannot order: numbers, dates, other scalars, then lists
// and objects.
int valueRank(const Json& v) {
  if (number(v)) return 0;
  if (parseDate(v)) return 1;
  if (isScalar(v)) return 2;
  return 3;
}

std::optional<int> compare(const Json& a, const Json& b) { return compareReadings(read(a), read(b)); }

// Ignores case. A list must have an element equal to the wanted text, while any other value need
// only contain it: "work" is found in the text "Homework" but not in the list ["Homework"].
bool containsValue(const Json& v, const Json& want) {
  if (v.is_null()) return false;
  const std::string needle = lower(scalarString(want));
  if (v.is_array()) {
    return std::any_of(v.begin(), v.end(), [&](const Json& e) { return lower(scalarString(e)) == needle; });
  }
  return lower(scalarString(v)).find(needle) != std::string::npos;
}

bool matches(const Json& v, std::string_view op, const Json& want) { return matchesReading(v, opOf(op), read(want)); }

// The key of the group a value belongs to, or nothing when it belongs to none. With `by` set the
// value must be a date; without it, any scalar groups by its text, so the number 1 and the text
// "1" share a group.
std::optional<std::string> groupKey(const Json& v, std::string_view by) {
  if (!by.empty()) {
    const auto t = parseDate(v);
    if (!t) return std::nullopt;
    // The day is that of the value's own offset: half past midnight on May 1 at +02:00 stays in
    // May, although it is still April 30 in UTC.
    const auto day = date::floor<date::days>(t->instant + t->offset);
    if (by == "week") {
      // The ISO 8601 week-numbering year and week.
      const iso_week::year_weeknum_weekday iso{day};
      std::string key;
      // The ISO year can differ from the calendar year: 2024-12-30 belongs to "2025-W01".
      appendPadded(key, static_cast<int>(iso.year()), 4);
      key += "-W";
      appendPadded(key, static_cast<int>(static_cast<unsigned>(iso.weeknum())), 2);
      return key;
    }
    const date::year_month_day ymd{day};
    std::string key;
    appendPadded(key, static_cast<int>(ymd.year()), 4);
    key += '-';
    appendPadded(key, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
    // Any `by` other than "week" and "month" goes on to the full day.
    if (by == "month") return key;
    key += '-';
    appendPadded(key, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
    return key;
  }
  if (!isScalar(v)) return std::nullopt;
  return scalarString(v);
}

Json aggregate(const std::vector<const Row*>& rows, std::string_view fn, std::string_view field) {
  const std::string f(field);
  // Counts every row given, whether or not it has the field.
  if (fn == "count") return static_cast<double>(rows.size());
  if (fn == "last") {
    // Goes from the end to the last row whose field is not null; "last" follows the row order, not
    // a date.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const Json& v = valueOf(**it, f);
      if (!v.is_null()) return v;
    }
    return nullptr;
  }
  double total = 0, lo = 0, hi = 0;
  std::size_t n = 0;
  for (const Row* r : rows) {
    const auto x = number(valueOf(*r, f));
    // Rows without a number are passed over and do not enter the average: 2, "4" and "x" average
    // to 3.
    if (!x) continue;
    total += *x;
    // The first number sets both bounds; starting from 0 would give a minimum of 0 for 3 and 5.
    lo = n == 0 ? *x : std::min(lo, *x);
    hi = n == 0 ? *x : std::max(hi, *x);
    ++n;
  }
  // No numbers gives null, not 0, so an empty result differs from a sum of zero.
  if (n == 0) return nullptr;
  if (fn == "sum") return total;
  if (fn == "avg") return total / static_cast<double>(n);
  if (fn == "min") return lo;
  if (fn == "max") return hi;
  return nullptr;
}

// Totals the columns other than `field` and "value" whose values are all floating-point. One value
// of another kind, integers and null included, drops its column: 1.5 and 2.5 give 4, but 1.5 and
// "x" give no column. A row that lacks the column does not drop it.
Row sumColumns(const std::vector<const Row*>& rows, std::string_view field) {
  std::map<std::string, double> totals;
  std::map<std::string, bool> refused;
  for (const Row* r : rows) {
    if (!r->is_object()) continue;
    for (const auto& [key, v] : r->items()) {
      if (key == field || key == "value") continue;
      if (!v.is_number_float()) {
        // Remembered apart from the totals, because a float in a later row would otherwise bring
        // the column back.
        refused[key] = true;
        continue;
      }
      totals[key] += v.get<double>();
    }
  }
  Row out = Json::object();
  for (const auto& [key, total] : totals) {
    if (!refused.count(key)) out[key] = total;
  }
  return out;
}

Rows group(const std::vector<const Row*>& rows, const GroupBy& g, std::string_view aggregateName,
           std::string_view field) {
  std::unordered_map<std::string, std::vector<const Row*>> groups;
  FieldReader at{g.Field};
  for (const Row* r : rows) {
    // Rows whose value yields no key, such as a missing field or an unreadable date, are in no
    // group. Within a group the rows keep their order, which "last" depends on.
    if (auto key = groupKey(at(*r), g.By)) groups[std::move(*key)].push_back(r);
  }
  std::vector<const std::pair<const std::string, std::vector<const Row*>>*> sorted;
  sorted.reserve(groups.size());
  // These pointers stay valid because the map is not changed from here on.
  for (const auto& kv : groups) sorted.push_back(&kv);
  // Removes the map's arbitrary order. The zero-padded date keys also come out by time, "2024-09"
  // before "2024-10".
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });  // byte order
  const std::string_view fn = aggregateName.empty() ? "count" : aggregateName;
  Rows out;
  out.reserve(groups.size());
  for (const auto* kv : sorted) {
    const std::string& key = kv->first;
    const auto& members = kv->second;
    Row row = Json::object();
    // The new row holds just "key" and "value", so a sort after grouping must name one of these.
    row["key"] = key;
    row["value"] = aggregate(members, fn, field);
    out.push_back(std::move(row));
  }
  return out;
}

int sortCompare(const Json& x, const Json& y, std::string_view dir) {
  if (x.is_null() && y.is_null()) return 0;
  if (x.is_null()) return 1;  // absent values last in both directions
  if (y.is_null()) return -1;
  // "desc" turns round only pairs that can be compared; absent values stay last and the order of
  // kinds below stays as it is.
  if (const auto c = compare(x, y)) return dir == "desc" ? -*c : *c;
  // The number 5 against the text "abc" gives 0 - 2, so numbers come first in both directions; two
  // lists tie.
  return valueRank(x) - valueRank(y);
}

// The first key on which the rows differ decides. Rows equal on all keys give false, as a sort's
// comparison must.
bool rowLess(const Row& a, const Row& b, const std::vector<Sort>& keys) {
  for (const Sort& k : keys) {
    const int c = sortCompare(valueOf(a, k.Field), valueOf(b, k.Field), k.Dir);
    if (c != 0) return c < 0;
  }
  return false;
}

Result<Rows> Transform(const Source& source, const Rows& rows) {
  const Transforms& t = source.Transforms;
  // Values, fields and operators are prepared once per filter, at the same index in the three
  // lists; they refer into `source`, which outlives them.
  std::vector<Reading> wants;
  std::vector<FieldReader> fields;
  std::vector<Op> ops;
  for (const Filter& f : t.Filter) {
    wants.push_back(read(f.Value));
    fields.push_back(FieldReader{f.Field});
    ops.push_back(opOf(f.Op));
  }
  std::vector<const Row*> kept;
  kept.reserve(rows.size());
  for (const Row& r : rows) {
    bool pass = true;
    // A row must pass every filter; the loop ends at the first that fails.
    for (std::size_t i = 0; i < t.Filter.size() && pass; ++i) {
      pass = matchesReading(fields[i](r), ops[i], wants[i]);
    }
    if (pass) kept.push_back(&r);
  }
  Rows made;  // rows that the grouping or an aggregate built
  bool built = false;
  // Grouping comes first and takes the aggregate along, so the single-row forms below apply only
  // without it.
  if (t.GroupBy) {
    made = group(kept, *t.GroupBy, t.Aggregate, source.Field);
    built = true;
  } else if (t.Aggregate == "sum") {
    Row row = sumColumns(kept, source.Field);
    // Set after the column totals, which leave "value" out, so it always holds the sum of the
    // source's field.
    row["value"] = aggregate(kept, "sum", source.Field);
    made.push_back(std::move(row));
    built = true;
  } else if (!t.Aggregate.empty()) {
    Row row = Json::object();
    row["value"] = aggregate(kept, t.Aggregate, source.Field);
    made.push_back(std::move(row));
    built = true;
  }
  // Points into `rows` or into `made`; `made` must not grow after this, or the pointers would
  // dangle.
  std::vector<const Row*> order;
  if (built) {
    order.reserve(made.size());
    for (const Row& r : made) order.push_back(&r);
  } else {
    order = std::move(kept);
  }
  if (!t.Sort.empty()) {
    // A stable sort leaves rows that tie in the order they came.
    std::stable_sort(order.begin(), order.end(), [&](const Row* a, const Row* b) { return rowLess(*a, *b, t.Sort); });
  }
  // Cut after sorting, so a limit of 5 keeps the first five in sort order; 0 or less means no
  // limit. It comes before the check on kMaxRows, so a limit can bring a large result under it.
  if (t.Limit > 0 && order.size() > static_cast<std::size_t>(t.Limit)) order.resize(static_cast<std::size_t>(t.Limit));
  if (order.size() > kMaxRows) {
    return Errorf(ErrTooManyRows, "{} rows after transforms, the limit is {}; add a filter or a limit", order.size(),
                  kMaxRows);
  }
  Rows out;
  out.reserve(order.size());
  for (const Row* r : order) out.push_back(*r);
  return out;
}

}  // namespace zz::dashboard
