/*
 * Reads front matter and note bodies line by line, without a YAML parser. One path recognises a
 * health log note by its front matter and rebuilds the day's metrics from its bullet lines. The
 * other decides whether a note is marked as health data, and is more lenient about how the mark is
 * written. Both split the text into views of a local copy, which must live as long as the lines
 * are used.
 */
#include "internal/synchub/applehealth/legacy.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <re2/re2.h>

#include "base/text.h"
#include "internal/health/day.h"

namespace zz::synchub::applehealth {

namespace {

using base::TrimSpace;

// The text with CR LF made LF, split at LF. A leading byte-order mark is
// not part of the first line.
std::vector<std::string_view> splitLines(std::string_view text, std::string& storage) {
  // The returned views point into storage, so the caller must keep it alive and unchanged.
  // "a\r\nb\n" gives "a", "b" and an empty last line; a lone CR stays in its line.
  storage.clear();
  storage.reserve(text.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    storage += text[i];
  }
  std::vector<std::string_view> lines;
  std::string_view s = storage;
  for (std::size_t pos = 0;;) {
    const std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(pos));
      break;
    }
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

std::optional<double> parseFloat(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number. The patterns below let "1.2.3" through; from_chars stops
  // after "1.2", and the rest makes it invalid.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

std::string_view cutComment(std::string_view v) {
  // The space is required, so "a#b" is kept whole.
  const std::size_t hash = v.find(" #");
  return hash == std::string_view::npos ? v : v.substr(0, hash);
}

// The value of a "sensitivity:" line. A quoted value ends at its closing
// quote, and a comment may follow either form; so `"health" # private`
// reads as health, as any YAML reader sees it.
std::string sensitivityValue(std::string_view text) {
  std::string_view v = TrimSpace(text);
  if (!v.empty() && isQuote(v.front())) {
    const std::size_t close = v.find(v.front(), 1);
    if (close == std::string_view::npos) return std::string(v);
    std::string_view rest = TrimSpace(v.substr(close + 1));
    // Text after the closing quote that isn't a comment means this is no plain quoted value, so it
    // is returned as it stands, quotes included.
    if (!rest.empty() && rest.front() != '#') return std::string(v);
    return std::string(TrimSpace(v.substr(1, close - 1)));
  }
  return std::string(TrimSpace(cutComment(v)));
}

}  // namespace

std::string cleanYAMLValue(std::string_view text) {
  std::string_view v = TrimSpace(text);
  // The size check keeps a single quote character from serving as both ends. Inside quotes " #" is
  // content: "a # b" in quotes stays whole, while unquoted it becomes "a".
  if (v.size() >= 2 && isQuote(v.front()) && v.back() == v.front()) {
    return std::string(TrimSpace(v.substr(1, v.size() - 2)));
  }
  return std::string(TrimSpace(cutComment(v)));
}

// The index of the closing line, or -1. Callers loop from 1 up to this index, so -1 means no
// passes and needs no check of its own.
int findFrontmatterEnd(const std::vector<std::string_view>& lines) {
  if (lines.size() < 3 || TrimSpace(lines[0]) != "---") return -1;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (t == "---" || t == "...") return static_cast<int>(i);
  }
  return -1;
}

std::string frontmatterValue(std::string_view text, std::string_view key) {
  std::string storage;
  const auto lines = splitLines(text, storage);
  const int end = findFrontmatterEnd(lines);
  for (int i = 1; i < end; ++i) {
    const std::string_view line = lines[static_cast<std::size_t>(i)];
    const std::size_t colon = line.find(':');
    // Indented lines belong to a nested value and are skipped. A line with a colon isn't empty, so
    // front() is valid.
    if (colon == std::string_view::npos || line.front() == ' ') continue;
    if (TrimSpace(line.substr(0, colon)) == key) return cleanYAMLValue(line.substr(colon + 1));
  }
  return {};
}

bool IsHealthLogNote(std::string_view text) {
  return frontmatterValue(text, "type") == "health-log" && frontmatterValue(text, "source") == "apple-health";
}

bool ParseHealthLogNote(std::string_view text, DailyMetrics& out) {
  // Reset first, so a false return leaves default metrics and not those of an earlier note.
  out = DailyMetrics{};
  if (!IsHealthLogNote(text)) return false;
  const std::string date = frontmatterValue(text, "date");
  if (!health::ValidDate(date)) return false;
  static const RE2 kMetric(R"(^- \*\*([A-Za-z ]+):\*\*\s*([0-9.]+))");
  // The kcal part is optional. Without it the third group comes back empty, and EnergyKcal is left
  // untouched below.
  static const RE2 kWorkout("^- (.+?) \xE2\x80\x94 ([0-9.]+) min(?: \\(([0-9.]+) kcal\\))?\\s*$");
  DailyMetrics m;
  m.Date = date;
  std::string storage;
  bool inWorkouts = false;
  for (std::string_view raw : splitLines(text, storage)) {
    const std::string_view line = TrimSpace(raw);
    if (base::HasPrefix(line, "## ")) {
      // Any other "## " heading ends the workout section. "### " lines don't match the prefix and
      // so don't change it.
      inWorkouts = base::EqualFold(line, "## Workouts");
      continue;
    }
    if (inWorkouts) {
      std::string activity, minutes, kcal;
      if (!RE2::FullMatch(line, kWorkout, &activity, &minutes, &kcal)) continue;
      WorkoutSummary w;
      w.ActivityType = activity;
      // A duration that isn't a number counts as 0 and the workout is kept, whereas a metric line
      // with a bad number is skipped.
      w.DurationMinutes = parseFloat(minutes).value_or(0);
      if (!kcal.empty()) w.EnergyKcal = parseFloat(kcal).value_or(0);
      m.Workouts.push_back(std::move(w));
      continue;
    }
    std::string label, number;
    // A partial match, so a unit after the number is ignored: "- **Sleep:** 412 min" gives 412.
    // When a label occurs twice, the later line wins.
    if (!RE2::PartialMatch(line, kMetric, &label, &number)) continue;
    const auto v = parseFloat(number);
    if (!v) continue;
    if (label == "Steps") {
      m.Steps = static_cast<std::int64_t>(std::trunc(*v));
    } else if (label == "Active Energy") {
      m.ActiveEnergyKcal = *v;
    } else if (label == "Sleep") {
      m.SleepMinutes = *v;
    } else if (label == "Weight") {
      m.WeightKg = *v;
    } else if (label == "Hydration") {
      m.HydrationML = *v;
    } else if (label == "Mindful Minutes") {
      m.MindfulMinutes = *v;
    }
  }
  m.WorkoutCount = static_cast<std::int64_t>(m.Workouts.size());
  out = std::move(m);
  return true;
}

// Unlike frontmatterValue, this accepts indented keys and any letter case, and goes on to later
// sensitivity lines when one doesn't name health.
bool HasHealthSensitivity(std::string_view text) {
  std::string storage;
  const auto lines = splitLines(text, storage);
  const int end = findFrontmatterEnd(lines);
  for (int i = 1; i < end; ++i) {
    const std::string_view line = TrimSpace(lines[static_cast<std::size_t>(i)]);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!base::EqualFold(TrimSpace(line.substr(0, colon)), "sensitivity")) continue;
    const std::string value = sensitivityValue(line.substr(colon + 1));
    if (!value.empty()) {
      if (IsHealthSensitivityText(value)) return true;
      continue;
    }
    // A block list: the item lines that follow.
    for (int j = i + 1; j < end; ++j) {
      const std::string_view item = TrimSpace(lines[static_cast<std::size_t>(j)]);
      if (item.empty() || item.front() == '#') continue;
      // The first line that isn't an item, such as the next key, ends the list. Blank lines and
      // comments before it don't.
      if (item.front() != '-') break;
      if (IsHealthSensitivityText(sensitivityValue(item.substr(1)))) return true;
    }
  }
  return false;
}

// Takes one value or a bracketed list. For [private, "#Health"] the brackets go, the comma at 7
// ends "private", and the second item loses its quotes and then its "#", so it matches. Items are
// compared whole: "healthcare" doesn't count.
bool IsHealthSensitivityText(std::string_view value) {
  std::string_view v = TrimSpace(value);
  if (v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
  for (std::size_t start = 0;;) {
    const std::size_t comma = v.find(',', start);
    std::string item = cleanYAMLValue(v.substr(start, comma == std::string_view::npos ? v.npos : comma - start));
    std::string_view t = TrimSpace(item);
    if (!t.empty() && t.front() == '#') t = TrimSpace(t.substr(1));
    if (base::EqualFold(t, "health")) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace zz::synchub::applehealth
