/*
 * Builds one row for each day of a window from the health notes and, on request, the Daily notes
 * of the vault. healthDaily drives it: it takes the run's note snapshot, turns the range into a
 * list of days with healthWindow, and reads each relevant note into a health::Day. Those records
 * are merged by source priority, and healthRow then writes a row for each window day, with or
 * without data. Dates travel as YYYY-MM-DD text throughout, so comparing strings compares days.
 * The rows keep pointers into the snapshot and the merged list while they are built, so both must
 * stay unchanged until the last row is done.
 */
#include "internal/dashboard/source_health.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/source_vault.h"
#include "internal/dashboard/transform.h"
#include "internal/health/note.h"

namespace zz::dashboard {

namespace {

using date::days;

// Used twice in healthWindow: on the number before it is multiplied and on the resulting day
// count.
constexpr long kMaxDays = 366;
constexpr std::string_view kHealthFolder = "Health/Sources/";
constexpr std::string_view kDailyFolder = "Daily/";

// Row keys a Daily note never supplies: the row's own keys and the keys
// of ordinary note front matter.
const std::set<std::string, std::less<>>& reservedHealthRowKeys() {
  static const std::set<std::string, std::less<>> keys = {"date",     "today",      "sources",      "source",
                                                          "workouts", "hrv_method", "value",        "path",
                                                          "title",    "updated_at", "value_sources"};
  return keys;
}

const std::set<std::string, std::less<>>& noteMetaKeys() {
  static const std::set<std::string, std::less<>> keys = {"type",    "tags",     "aliases", "sensitivity",
                                                          "created", "modified", "updated", "id"};
  return keys;
}

// dailyDay lets just these keys in as metrics, and healthRow keeps the same keys out of the plain
// fields. A metric that failed validation, such as "steps: lots", thus cannot slip into the row as
// text.
bool isMetricKey(std::string_view key) { return health::MetricBounds.find(key) != health::MetricBounds.end(); }

// An id without a label is shown as it is.
std::string sourceLabel(const std::string& id) {
  auto it = health::SourceLabels.find(id);
  return it == health::SourceLabels.end() ? id : it->second;
}

std::string labels(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += sourceLabel(id);
  }
  return out;
}

// A front matter as the health day reader takes it.
health::Fields toFields(const Json& fields) {
  health::Fields out;
  if (!fields.is_object()) return out;
  for (const auto& [k, v] : fields.items()) out.emplace(k, v);
  return out;
}

// The vault reader gives plain front-matter values as their text, so
// `workout: true` arrives as the text "true"; a decoded boolean counts too.
bool isTrue(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (!v.is_string()) return false;
  const std::string_view s = base::TrimSpace(v.get_ref<const std::string&>());
  return s == "true" || s == "True" || s == "TRUE";
}

}  // namespace

// Falls back to 30 days for an empty or unreadable range. "today" and "yesterday" mean the seven
// days that end on that day, not a single day.
std::vector<std::string> healthWindow(const Now& now, std::string_view range) {
  date::local_days end = dayOf(now.instant, now);
  long count = 30;
  if (range == "today") {
    count = 7;
  } else if (range == "yesterday") {
    end -= days(1);
    count = 7;
  } else if (range.size() >= 2) {
    // The last character is the unit and the rest must be a whole number above zero. "0d", "x5d"
    // or a number too large for long leaves the default of 30 in place.
    const std::string_view digits = range.substr(0, range.size() - 1);
    long n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && p == digits.data() + digits.size() && n > 0) {
      // Cut before multiplying so that the products below stay small: "9999m" becomes 366 * 30 =
      // 10980, and the clamp after the switch brings that to 366.
      n = std::min(n, kMaxDays);
      switch (range.back()) {
        case 'd': count = n; break;
        case 'w': count = 7 * n; break;
        case 'm': count = 30 * n; break;
        case 'y': count = 365 * n; break;
        default: break;
      }
    }
  }
  count = std::clamp(count, 1L, kMaxDays);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  // Oldest first; the last step, i = count - 1, gives end itself. This is calendar arithmetic on
  // local days, so a change of clocks neither skips nor repeats a day.
  for (long i = 0; i < count; ++i) out.push_back(dayString(end + days(i - count + 1)));
  return out;
}

std::string workoutSummary(const std::vector<health::Workout>& workouts) {
  std::string out;
  for (const health::Workout& w : workouts) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {} min", w.ActivityType, health::FormatValue(w.DurationMin));
  }
  return out;
}

std::string dailyNoteDate(const Note& note) {
  if (auto it = note.Fields.find("date"); it != note.Fields.end()) {
    // A date field that does not parse is passed over, and the file name is tried next.
    if (auto t = parseDate(Json(scalarString(*it)))) return dateText(*t);
  }
  std::string_view name = note.Path;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.size() >= 10 && health::ValidDate(name.substr(0, 10))) return std::string(name.substr(0, 10));
  // The day is taken in the note's own offset: 23:00 UTC on 1 March with an offset of two hours
  // gives 2 March.
  return dateText(note.Modified);
}

// Values that are not numbers or fall outside a metric's bounds are dropped one by one; the rest
// of the note still counts.
std::pair<health::Day, bool> dailyDay(std::string_view day, const Json& fields) {
  health::Day d;
  d.Date = std::string(day);
  d.Source = "daily";
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      if (!isMetricKey(key)) continue;
      const auto n = health::number(value);
      if (n && health::validateMetric(key, *n)) d.Metrics[key] = *n;
    }
    // A plain "workout: true" counts as one workout, but a valid workout_count wins: with a count
    // of 2 and the flag set, the result stays 2.
    if (!d.Metrics.count("workout_count")) {
      if (auto it = fields.find("workout"); it != fields.end() && isTrue(*it)) d.Metrics["workout_count"] = 1;
    }
  }
  // Must be read before d is moved from in the return.
  const bool has = !d.Metrics.empty();
  return {std::move(d), has};
}

// The order of filling matters. Merged metrics go in first, so a Daily note field of the same name
// cannot replace them, and "value" comes last so that source.Field can name a metric or a Daily
// note field.
Row healthRow(std::string_view day, bool isToday, const Json* dailyFields, const Source& source,
              const health::Merged& merged) {
  Row r = Json::object();
  r["date"] = std::string(day);
  if (isToday) r["today"] = true;
  // An empty metrics list means no filter.
  auto wanted = [&](std::string_view key) {
    return source.Metrics.empty() ||
           std::find(source.Metrics.begin(), source.Metrics.end(), key) != source.Metrics.end();
  };
  const health::OrderedMetrics ordered = health::orderMetrics(merged.Metrics);
  for (std::size_t i = 0; i < health::MetricOrder.size(); ++i) {
    if (ordered.known[i] && wanted(health::MetricOrder[i])) r[std::string(health::MetricOrder[i])] = *ordered.known[i];
  }
  for (std::string_view key : ordered.unknown) {
    if (wanted(key)) r[std::string(key)] = merged.Metrics.find(key)->second;
  }
  // The method is meaningful just beside its metric, so it goes when the metrics filter has
  // removed hrv_ms.
  if (r.contains("hrv_ms") && !merged.HRVMethod.empty()) r["hrv_method"] = merged.HRVMethod;
  if (!merged.Sources.empty()) {
    r["sources"] = base::ArrayOf(merged.Sources);
    r["source"] = labels(merged.Sources);
  }
  if (!merged.Workouts.empty()) r["workouts"] = workoutSummary(merged.Workouts);
  if (merged.UpdatedAt && *merged.UpdatedAt != SysTime{}) r["updated_at"] = FormatRFC3339(*merged.UpdatedAt);
  if (dailyFields && dailyFields->is_object()) {
    for (const auto& [key, value] : dailyFields->items()) {
      if (reservedHealthRowKeys().count(key) || noteMetaKeys().count(key) || isMetricKey(key)) continue;
      if (!validFieldName(key) || r.contains(key) || value.is_null()) continue;
      // Lists and nested objects are left out; a row takes plain values from a Daily note.
      if (!(value.is_number() || value.is_boolean() || value.is_string())) continue;
      r[key] = rowValue(value);
    }
  }
  if (!source.Field.empty()) {
    auto it = r.find(source.Field);
    // A day without the field gets an explicit null, so "value" is present in each row whenever a
    // field is set.
    r["value"] = it == r.end() ? Json(nullptr) : Json(*it);
    if (auto p = merged.MetricProviders.find(source.Field); p != merged.MetricProviders.end() && !p->second.empty()) {
      r["value_sources"] = labels(p->second);
    }
  }
  return r;
}

Result<Built> healthDaily(resolveRun& run, const Source& source) {
  const Result<NoteSnapshot>& read = run.vaultNotes();
  if (!read) return read.error().Wrap("could not read the vault");
  const std::vector<Note>* notes = read->get();
  const std::vector<std::string> window = healthWindow(run.now, source.Range);
  const std::string& first = window.front();
  const std::string& last = window.back();
  auto inWindow = [&](const std::string& d) { return first <= d && d <= last; };
  const bool includeDaily = source.Include == "daily";

  bool seen = false;  // some note counts as health data
  std::vector<health::Day> days;
  std::map<std::string, const Json*, std::less<>> dailyFields;
  for (const Note& n : *notes) {
    // Skips the dashboard's own note, so a board kept under Daily/ does not feed itself.
    if (n.Path == run.notePath || hasHiddenSegment(n.Path)) continue;
    if (base::HasPrefix(n.Path, kHealthFolder)) {
      // Once some note counted, one outside the window can change nothing;
      // its date is read as the day reader reads it.
      if (seen) {
        auto it = n.Fields.find("date");
        if (!inWindow(health::dateString(it == n.Fields.end() ? nullptr : &*it))) continue;
      }
      auto day = health::FromFields(toFields(n.Fields));
      if (!day) continue;
      // Set before the window check: a valid health note from last year still shows that data
      // exists, so the widget gets bare rows and not the "no data" error. Daily notes differ; they
      // count just inside the window.
      seen = true;
      if (inWindow(day->Date)) days.push_back(std::move(*day));
    } else if (includeDaily && base::HasPrefix(n.Path, kDailyFolder)) {
      const std::string d = dailyNoteDate(n);
      if (!inWindow(d)) continue;
      seen = true;
      // If two Daily notes stand for the same day, the later one in the snapshot supplies the
      // plain fields, while the metrics of both go to the merge.
      dailyFields[d] = &n.Fields;
      auto [day, has] = dailyDay(d, n.Fields);
      if (has) days.push_back(std::move(day));
    }
  }
  if (!seen) return connectionError("connect_health", kNoHealthData);

  const std::vector<health::Merged> merged = health::Merge(days, health::SourcePriority);
  // The keys are views into the dates held by merged, so that vector must outlive the map and stay
  // unmodified.
  std::map<std::string_view, const health::Merged*> byDate;
  for (const health::Merged& m : merged) byDate.emplace(m.Date, &m);
  const std::string today = dayString(dayOf(run.now.instant, run.now));
  Built out;
  out.isProtected = true;
  out.rows.reserve(window.size());
  // Stands in for days without any record, which then get little more than their date.
  const health::Merged none;
  for (const std::string& d : window) {
    auto m = byDate.find(d);
    auto f = dailyFields.find(d);
    out.rows.push_back(healthRow(d, d == today, f == dailyFields.end() ? nullptr : f->second, source,
                                 m == byDate.end() ? none : *m->second));
  }
  return out;
}

}  // namespace zz::dashboard
