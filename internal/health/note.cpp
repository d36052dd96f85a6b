/*
 * Turns a Day into the text of a note and reads a Day back from a note's front matter. Render
 * validates, builds an ordered record, emits it as YAML and then adds the tables; FromFields goes
 * the other way from the decoded fields alone, so the tables are never read. Both run
 * Day::Validate, Render before writing and FromFields after filling. Reading refuses a wrong type,
 * source or metric, but takes an unusable optional text, time or workout number as missing or
 * zero.
 */
#include "internal/health/note.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "base/yaml.h"

namespace zz::health {

namespace {

constexpr std::string_view kNoteType = "health-daily";

const Json* field(const Fields& f, std::string_view key) {
  auto it = f.find(key);
  return it == f.end() ? nullptr : &it->second;
}

std::string trimmedText(const Json* v) {
  if (!v || !v->is_string()) return {};
  return std::string(base::TrimSpace(v->get_ref<const std::string&>()));
}

// The front matter's record, keys in their written order. Entries are
// appended straight to the object, which keeps its keys in a vector.
Json frontMatter(const Day& day) {
  Json fm = Json::object();
  auto& fields = fm.get_ref<Json::object_t&>();
  // Ten is the count of keys that can be written below. Appending does not look for duplicates, so
  // each key may be added only once.
  fields.reserve(10);
  fields.emplace_back("title", "Health " + day.Date);
  fields.emplace_back("type", kNoteType);
  fields.emplace_back("date", day.Date);
  fields.emplace_back("sensitivity", "health");
  fields.emplace_back("sources", Json::array({day.Source}));
  // Values go in unrounded, since this mapping is what gets read back; FormatValue's rounding is
  // for the tables alone.
  Json metrics = Json::object();
  auto& m = metrics.get_ref<Json::object_t&>();
  m.reserve(day.Metrics.size());
  for (const auto& [key, value] : day.Metrics) m.emplace_back(key, value);  // byte order
  fields.emplace_back("metrics", std::move(metrics));
  if (!day.HRVMethod.empty()) fields.emplace_back("hrv_method", day.HRVMethod);
  if (!day.Workouts.empty()) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(day.Workouts.size());
    for (const Workout& w : day.Workouts) {
      Json item = Json::object();
      auto& f = item.get_ref<Json::object_t&>();
      f.reserve(4);
      f.emplace_back("activity_type", w.ActivityType);
      if (!w.Start.empty()) f.emplace_back("start", w.Start);
      f.emplace_back("duration_min", w.DurationMin);
      // Leaving out zero loses nothing: FromFields reads a missing kcal as 0.
      if (w.Kcal != 0) f.emplace_back("kcal", w.Kcal);
      list.push_back(std::move(item));
    }
    fields.emplace_back("workouts", std::move(list));
  }
  if (!day.DeviceID.empty()) fields.emplace_back("device_id", day.DeviceID);
  if (day.UpdatedAt) fields.emplace_back("updated_at", FormatRFC3339(*day.UpdatedAt));
  return fm;
}

}  // namespace

std::string FormatValue(double v) {
  if (!std::isfinite(v)) return fmt::format("{:.2f}", v);
  // Whole values (most counts) print as integers.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  // The largest double has 309 digits before the point; with a sign, the point and two decimals
  // that is 313 characters, so the conversion always fits and res.ec needs no check.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string s(buf, res.ptr);
  while (s.back() == '0') s.pop_back();
  // The zero loop stops at the point, so zeros of the whole part survive. 0.004 is first "0.00",
  // then "0.", then "0"; 7.5 is "7.50", then "7.5".
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string tableCell(std::string_view s) {
  std::string out(base::TrimSpace(s));
  for (char& c : out) {
    if (c == '|') c = '/';
  }
  return out;
}

Result<std::string> Render(const Day& day) {
  TRY(day.Validate());
  std::string yaml = TRY(base::yaml::EmitBlock(frontMatter(day), {.indent = 4}));
  std::string out;
  out.reserve(yaml.size() + 256);
  out += "---\n";
  out += yaml;
  out += "---\n\n";
  out += "# Health " + day.Date + "\n\n";
  out += "Generated from " + day.Source + ". Edits here are replaced on the next sync.\n\n";
  out += "| Metric | Value |\n|---|---|\n";
  // Built on the first call and reused. Every name in MetricOrder must have an entry in
  // MetricLabels, because the lookup result is used unchecked.
  static const std::array<std::string, MetricOrder.size()> labels = [] {
    std::array<std::string, MetricOrder.size()> l;
    for (std::size_t i = 0; i < MetricOrder.size(); ++i) l[i] = MetricLabels.find(MetricOrder[i])->second;
    return l;
  }();
  const OrderedMetrics ordered = orderMetrics(day.Metrics);
  for (std::size_t i = 0; i < MetricOrder.size(); ++i) {
    // known runs parallel to MetricOrder and is empty where the Day lacks the metric. Rows
    // therefore follow MetricOrder, not the byte order of the front matter.
    if (!ordered.known[i]) continue;
    out += "| ";
    out += labels[i];
    out += " | ";
    out += FormatValue(*ordered.known[i]);
    out += " |\n";
  }
  if (!day.Workouts.empty()) {
    out += "\n## Workouts\n\n| Activity | Minutes | kcal |\n|---|---|---|\n";
    for (const Workout& w : day.Workouts) {
      out +=
          "| " + tableCell(w.ActivityType) + " | " + FormatValue(w.DurationMin) + " | " + FormatValue(w.Kcal) + " |\n";
    }
  }
  return out;
}

std::optional<double> number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string_view s = base::TrimSpace(v.get_ref<const std::string&>());
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign is removed here and put back at the end.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::string word = base::AsciiLower(s);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Without this check a second sign would pass: "--5" is "-5" by now, which from_chars accepts.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  double out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // The whole text must be used up, so "12abc" is no number, and neither is a text too large for a
  // double.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return negative ? -out : out;
}

Result<std::string> singleSource(const Json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  if (v && v->is_array() && v->size() == 1 && (*v)[0].is_string()) return (*v)[0].get<std::string>();
  return invalid("sources must name exactly one source");
}

// Texts are trimmed. The vault's reader keeps every plain value as its text,
// so date-times arrive written out and are judged by validation.
std::string dateString(const Json* v) { return trimmedText(v); }

std::optional<SysTime> parseTime(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto t = ParseRFC3339(base::TrimSpace(v->get_ref<const std::string&>()));
  if (!t) return std::nullopt;
  return *t;
}

Result<Day> FromFields(const Fields& fields) {
  const Json* type = field(fields, "type");
  // Compared exactly, without trimming or folding case, and before anything else is read.
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != kNoteType) {
    return invalid(fmt::format("type is not {}", kNoteType));
  }
  Day day;
  day.Date = dateString(field(fields, "date"));
  day.HRVMethod = trimmedText(field(fields, "hrv_method"));
  day.DeviceID = trimmedText(field(fields, "device_id"));
  day.Source = TRY(singleSource(field(fields, "sources")));
  if (const Json* m = field(fields, "metrics"); m && m->is_object()) {
    for (const auto& [key, value] : m->items()) {
      // A key written without a value counts as absent rather than as zero.
      if (value.is_null()) continue;
      auto n = number(value);
      if (!n) return invalid(fmt::format("metric {} is not a number", key));
      day.Metrics[key] = *n;
    }
  }
  if (const Json* ws = field(fields, "workouts"); ws && ws->is_array()) {
    for (const Json& item : *ws) {
      if (!item.is_object()) return invalid("workouts must be a list of mappings");
      Workout w;
      auto num = [&](const char* key) {
        auto it = item.find(key);
        if (it == item.end()) return 0.0;
        return number(*it).value_or(0.0);
      };
      auto at = [&](const char* key) -> const Json* {
        auto it = item.find(key);
        return it == item.end() ? nullptr : &*it;
      };
      w.DurationMin = num("duration_min");
      w.Kcal = num("kcal");
      w.ActivityType = trimmedText(at("activity_type"));
      w.Start = dateString(at("start"));
      day.Workouts.push_back(std::move(w));
    }
  }
  day.UpdatedAt = parseTime(field(fields, "updated_at"));
  // Comes last because it judges the finished Day, including an infinity that number() let
  // through. A Day returned here also passes the check at the start of Render.
  TRY(day.Validate());
  return day;
}

}  // namespace zz::health
