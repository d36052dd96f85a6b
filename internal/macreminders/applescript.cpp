/*
 * Writes the AppleScript texts that list, create, change and delete reminders in Reminders.app,
 * runs them through osascript, and turns the printed text back into values. A listing comes back
 * as six groups, one for each property, with one entry per reminder in each, so the script that
 * writes it and the parser that reads it must agree on order and separators. Dates cross over as
 * local wall-clock parts, and LocalTimes finds the UTC offset for them on the way back. Failures
 * are sorted by the error number or wording in osascript's message, then wrapped with the
 * operation they belong to.
 */
#include "internal/macreminders/applescript.h"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"

namespace zz::macreminders {

namespace {

using std::chrono::seconds;

// "(ASCII character N)", how scripts write the separators.
std::string asciiCharacter(char c) { return fmt::format("(ASCII character {})", static_cast<int>(c)); }

// A name or a body as a string literal's contents.
std::string fieldText(std::string_view s) { return escapeAppleScriptString(stripFieldDelimiterBytes(s)); }

const char* boolWord(bool b) { return b ? "true" : "false"; }

// The date lines and the line that makes dueDate the due date of r.
std::string dueDateLines(const ZonedTime& due, int depth) {
  // The last line names r, so the script around it must have set r to the reminder before these
  // lines run. The depth is the number of tabs at that place in the caller's script.
  return indent(setDateExpr(due) + "set due date of r to dueDate\n", depth);
}

// Splits on one separator, as Go's strings.Split: an empty text is one empty
// entry.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  // The entries are views into s, which must outlive them. A separator at the very end yields a
  // last empty entry, so a reminder without a body or a due date still holds its place in the
  // column.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

Error invalidSyntax(std::string_view s) { return Errorf("parsing {}: invalid syntax", Quote(s)); }

// A decimal integer with an optional sign.
Result<long long> parseInteger(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalidSyntax(s);
  // Reading into an int bounds each date part, so the sums in LocalTimes::At cannot overflow: even
  // 2147483647 days of 86400 seconds come to about 1.9e14, far inside a long long.
  int v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return Errorf("parsing {}: value out of range", Quote(s));
  // Leftover text counts as a failure too, so "12x" is refused and not read as 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return invalidSyntax(s);
  return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// The spellings of a boolean that Go's strconv.ParseBool reads.
Result<bool> parseBool(std::string_view s) {
  if (s == "true" || s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "True") return true;
  if (s == "false" || s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "False") return false;
  return invalidSyntax(s);
}

Result<std::optional<ZonedTime>> parseDateWith(LocalTimes& local, std::string_view text) {
  // The listing script writes an empty text for a missing date, so this is a valid answer and not
  // an error.
  if (text.empty()) return std::optional<ZonedTime>();
  // The parts are counted before any is read.
  std::array<std::string_view, 6> parts;
  std::size_t count = 0, start = 0;
  // The index runs one past the last byte so that the end of the text closes the last part just as
  // a separator does.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != kDateSeparator) continue;
    // Parts beyond the sixth are counted but not stored, which lets the message below give the
    // true number.
    if (count < parts.size()) parts[count] = text.substr(start, i - start);
    ++count;
    start = i + 1;
  }
  if (count != parts.size()) return Errorf("expected 6 date components, got {}", count);
  std::array<long long, 6> v{};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    auto n = parseInteger(parts[k]);
    if (!n) return n.error().Wrap(fmt::format("component {} ({})", k, Quote(parts[k])));
    v[k] = *n;
  }
  // The parts come in the order dateComponentsExpr writes them: year, month, day, hours, minutes,
  // seconds.
  return std::optional<ZonedTime>(TRY(local.At(v[0], v[1], v[2], v[3], v[4], v[5])));
}

// Error numbers at the end of the runner's message: "... (-1743)".
const RE2& errorNumberPattern() {
  // Anchored at the end, so a number in brackets earlier in the message is not taken for the
  // error. The minus sign stays outside the group: "(-1728)" gives 1728.
  static const RE2 pattern(R"(\(-(\d+)\)\s*$)");
  return pattern;
}

std::optional<long long> errorNumber(std::string_view detail) {
  re2::StringPiece digits;
  if (!RE2::PartialMatch(detail, errorNumberPattern(), &digits)) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits too many for a long long give no number, and the message is then judged by its wording
  // alone.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// s without its surrounding white space, in place: an output may be large.
void trimInPlace(std::string& s) {
  std::string_view t = base::TrimSpace(s);
  // Works only because the trimmed view points into s itself. The tail is cut first, while start
  // still counts from the old beginning; erasing the front then moves the rest down without a
  // second buffer.
  const std::size_t start = static_cast<std::size_t>(t.data() - s.data());
  s.resize(start + t.size());
  s.erase(0, start);
}

}  // namespace

std::string escapeAppleScriptString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    // A bare quote would end the literal and let the rest of the text run as script, and a bare
    // backslash would change the character after it. A name like 5" nail is written as 5\" nail.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string stripFieldDelimiterBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // A separator left inside a name or body would add an entry or a group when the list is read
    // back, and the columns would no longer match.
    if (c != kRecordSeparator && c != kUnitSeparator) out += c;
  }
  return out;
}

// Trailing line feeds are dropped first, so the result ends in exactly one. Empty lines get no
// tabs. The text must not hold a string literal that spans lines, since the tabs would become part
// of it, and depth must not be negative.
std::string indent(std::string_view text, int depth) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::string tabs(static_cast<std::size_t>(depth), '\t');
  std::string out;
  for (std::string_view line : splitOn(text, '\n')) {
    if (!line.empty()) out += tabs;
    out += line;
    out += '\n';
  }
  return out;
}

// The month is made an integer before it is made text, because AppleScript's month is a constant
// whose text would be a name. Here v is the script expression for the date and is written into all
// six places.
std::string dateComponentsExpr(std::string_view v) {
  const std::string sep = asciiCharacter(kDateSeparator);
  return fmt::format(
      "((year of {0}) as text) & {1} & (((month of {0}) as integer) as text) & {1} & ((day of {0}) as text) & {1} & "
      "((hours of {0}) as text) & {1} & ((minutes of {0}) as text) & {1} & ((seconds of {0}) as text)",
      v, sep);
}

WallClock wallClockOf(const ZonedTime& t) {
  // The offset is added before the day is split off, so the date is the local one: 23:30 UTC on 1
  // January with an offset of 3600 is 2 January, 1800 seconds after midnight. Rounding down keeps
  // that count from going negative before 1970.
  const auto wall = std::chrono::floor<seconds>(t.time) + seconds(t.offsetSeconds);
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd(day);
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          (wall - day).count()};
}

std::string setDateExpr(const ZonedTime& t) {
  const WallClock w = wallClockOf(t);
  // The day goes to 1 before the year and month are set. If today were the 31st, setting the month
  // to February directly would roll the date over into March.
  return fmt::format(
      "set dueDate to current date\n"
      "set day of dueDate to 1\n"
      "set year of dueDate to {}\n"
      "set month of dueDate to {}\n"
      "set day of dueDate to {}\n"
      "set time of dueDate to {}\n",
      w.year, w.month, w.day, w.sinceMidnight);
}

std::string listListsScript() {
  return fmt::format(
      "tell application \"Reminders\"\n"
      "\tset listNames to name of every list\n"
      "end tell\n"
      "set AppleScript's text item delimiters to {}\n"
      "return listNames as text",
      asciiCharacter(kUnitSeparator));
}

std::string ensureListScript(std::string_view list) {
  const std::string name = escapeAppleScriptString(list);
  // The name is passed as an argument and never becomes part of the format text, so braces in it
  // need no care. The doubled braces here come out as single ones.
  return fmt::format(
      "tell application \"Reminders\"\n"
      "\tif not (exists list \"{0}\") then\n"
      "\t\tmake new list with properties {{name:\"{0}\"}}\n"
      "\tend if\n"
      "end tell",
      name);
}

std::string listRemindersScript(std::string_view list) {
  // Each property is read for the whole list at once; the dates and the
  // missing bodies are turned into text after the tell blocks, where no
  // event goes to Reminders.app.
  std::string script = fmt::format(
      "tell application \"Reminders\"\n"
      "\ttell list \"{}\"\n"
      "\t\tset idList to id of every reminder\n"
      "\t\tset nameList to name of every reminder\n"
      "\t\tset bodyList to body of every reminder\n"
      "\t\tset completedList to completed of every reminder\n"
      "\t\tset dueList to due date of every reminder\n"
      "\t\tset modifiedList to modification date of every reminder\n"
      "\tend tell\n"
      "end tell\n",
      escapeAppleScriptString(list));
  // Builds a loop that copies one list into another as text, with an empty text wherever the value
  // is missing, so the new list has the same length as the old. The argument present is a script
  // expression over v, the item at hand.
  auto asText = [](const char* from, const char* to, const std::string& present) {
    return fmt::format(
        "set {1} to {{}}\n"
        "repeat with i from 1 to count of {0}\n"
        "\tset v to item i of {0}\n"
        "\tif v is missing value then\n"
        "\t\tset end of {1} to \"\"\n"
        "\telse\n"
        "\t\tset end of {1} to {2}\n"
        "\tend if\n"
        "end repeat\n",
        from, to, present);
  };
  script += asText("dueList", "dueTexts", dateComponentsExpr("v"));
  script += asText("modifiedList", "modifiedTexts", dateComponentsExpr("v"));
  script += asText("bodyList", "bodyTexts", "v");
  // Each list is joined while the delimiter is the unit separator; only then is it switched to the
  // record separator to join the six texts. The order in the returned list must match the groups
  // in parseReminders.
  script += fmt::format(
      "set AppleScript's text item delimiters to {}\n"
      "set idText to idList as text\n"
      "set nameText to nameList as text\n"
      "set bodyText to bodyTexts as text\n"
      "set completedText to completedList as text\n"
      "set dueText to dueTexts as text\n"
      "set modifiedText to modifiedTexts as text\n"
      "set AppleScript's text item delimiters to {}\n"
      "return {{idText, nameText, bodyText, completedText, dueText, modifiedText}} as text",
      asciiCharacter(kUnitSeparator), asciiCharacter(kRecordSeparator));
  return script;
}

std::string createReminderScript(std::string_view list, const Reminder& r) {
  std::string script = fmt::format(
      "tell application \"Reminders\"\n"
      "\ttell list \"{}\"\n"
      "\t\tset r to make new reminder with properties {{name:\"{}\", body:\"{}\", completed:{}}}\n",
      escapeAppleScriptString(list), fieldText(r.Name), fieldText(r.Notes), boolWord(r.Completed));
  // The reminder must exist before this, as the date is set on r and not passed along with the
  // other properties.
  if (r.DueDate) script += dueDateLines(*r.DueDate, 2);
  script +=
      "\t\treturn id of r\n"
      "\tend tell\n"
      "end tell";
  return script;
}

std::string updateReminderScript(std::string_view id, const Reminder& r) {
  std::string script = fmt::format(
      "tell application \"Reminders\"\n"
      "\tset r to reminder id \"{}\"\n"
      "\tset name of r to \"{}\"\n"
      "\tset body of r to \"{}\"\n"
      "\tset completed of r to {}\n",
      escapeAppleScriptString(id), fieldText(r.Name), fieldText(r.Notes), boolWord(r.Completed));
  // By this point the name, body and completed flag are already set. Clearing a date sits in a try
  // block, so a refusal ends the script normally with a marker text in place of "ok" and the other
  // changes stand.
  if (r.DueDate) {
    script += dueDateLines(*r.DueDate, 1);
    script += "\treturn \"ok\"\n";
  } else {
    script += fmt::format(
        "\ttry\n"
        "\t\tset due date of r to missing value\n"
        "\t\treturn \"ok\"\n"
        "\ton error\n"
        "\t\treturn \"{}\"\n"
        "\tend try\n",
        kDueDateClearUnsupportedOutput);
  }
  script += "end tell";
  return script;
}

std::string deleteReminderScript(std::string_view id) {
  return fmt::format("tell application \"Reminders\" to delete reminder id \"{}\"", escapeAppleScriptString(id));
}

Result<ZonedTime> LocalTimes::At(long long y, long long mo, long long d, long long h, long long mi, long long s) {
  // Months beyond 1-12 carry into the year; the rest carries through the
  // seconds count.
  const long long m0 = mo - 1;
  // Month 0 gives m0 = -1 and a carry of -1, so December of the year before; month 14 gives m0 =
  // 13 and a carry of 1, so February of the next year.
  const long long carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);  // m0 / 12 rounded down
  y += carry;
  const long long month = m0 - carry * 12 + 1;
  // Times are counted in nanoseconds, which reach from 1677 to 2262.
  constexpr long long kMaxWall = 9'000'000'000;
  const auto outOfRange = [] { return Error("date out of range"); };
  // Tested before the year is narrowed to int for the calendar. The closer limit is the one on
  // wall below, which also catches a day or hour count that runs far out.
  if (y < 1600 || y > 2400) return outOfRange();
  const auto first = date::sys_days(date::year(static_cast<int>(y)) / date::month(static_cast<unsigned>(month)) / 1);
  // Counting from the first of the month needs no check on the day: 30 February 2023 is 1 February
  // plus 29 days, which is 2 March.
  const long long wall =
      static_cast<long long>(first.time_since_epoch().count()) * 86400 + (d - 1) * 86400 + h * 3600 + mi * 60 + s;
  if (wall > kMaxWall || wall < -kMaxWall) return outOfRange();
  // Also rounded down, so that the last second before 1970, wall = -1, belongs to day -1 and not
  // to day 0.
  const long long day = wall >= 0 ? wall / 86400 : -((86399 - wall) / 86400);
  // The table is made on first use. No day within the limits equals the smallest long long, so an
  // unused slot cannot pass for a known day.
  if (days_.empty()) days_.assign(kDaySlots, {std::numeric_limits<long long>::min(), 0});
  // The low bits of the day choose the slot, which needs kDaySlots to be a power of two; days
  // before 1970 stay in range through the unsigned cast. Days that share a slot replace each
  // other, so the stored day is compared in full before its offset is used.
  DayOffset& known = days_[static_cast<std::size_t>(day) & (kDaySlots - 1)];
  if (known.day == day) return ZonedTime{SysTime(seconds(wall - known.offset)), known.offset};
  // A day with the same offset at its first and its last second has it all
  // day: zones change their offset at most once a day.
  const ZonedTime dayStart = offsetFor(day * 86400), dayEnd = offsetFor(day * 86400 + 86399);
  if (dayStart.offsetSeconds == dayEnd.offsetSeconds) {
    known = {day, dayStart.offsetSeconds};
    return ZonedTime{SysTime(seconds(wall - known.offset)), known.offset};
  }
  // A day on which the offset changes is not stored, and each time on it is worked out anew.
  return offsetFor(wall);
}

ZonedTime LocalTimes::offsetFor(long long wall) {
  // The offset depends on the instant and the instant on the offset, so it starts from a guess:
  // the last offset found, or on the first call the one in force if wall were UTC.
  long offset = lastOffset_ ? *lastOffset_ : base::LocalOffsetSeconds(SysTime(seconds(wall)));
  long actual = base::LocalOffsetSeconds(SysTime(seconds(wall - offset)));
  if (actual != offset) {
    // Another offset than the last one: try the one found. A wall-clock
    // time in a gap of the zone has none that fits, and lands on the other
    // side of it.
    offset = actual;
    // With a guess of 3600 for a time in a zone then at 7200, the first look-up finds 7200, and
    // this second one, at wall - 7200, confirms it.
    actual = base::LocalOffsetSeconds(SysTime(seconds(wall - offset)));
  }
  lastOffset_ = actual;
  return ZonedTime{SysTime(seconds(wall - offset)), actual};
}

std::vector<std::string> parseListNames(std::string_view output) {
  std::vector<std::string> names;
  // Without this, splitting an empty output would report one list with an empty name.
  if (output.empty()) return names;
  for (std::string_view name : splitOn(output, kUnitSeparator)) names.emplace_back(name);
  return names;
}

Result<std::optional<ZonedTime>> parseDateComponents(std::string_view text) {
  // A single date gets a table of its own; parseReminders shares one over all its dates, so that
  // days seen before need no new look-up.
  LocalTimes local;
  return parseDateWith(local, text);
}

Result<std::vector<Reminder>> parseReminders(const std::string& list, std::string_view output) {
  std::array<std::string_view, 6> groups;
  std::size_t count = 0, start = 0;
  while (true) {
    std::size_t at = output.find(kRecordSeparator, start);
    if (count < groups.size()) {
      groups[count] = output.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    }
    ++count;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (count != groups.size()) {
    return Errorf("unexpected AppleScript output shape ({} groups, want 6): {}", count, Quote(output));
  }
  // No ids means an empty list. This has to come before the split, which would make one reminder
  // with an empty id out of it.
  if (groups[0].empty()) return std::vector<Reminder>{};

  std::array<std::vector<std::string_view>, 6> cols;
  for (std::size_t k = 0; k < cols.size(); ++k) cols[k] = splitOn(groups[k], kUnitSeparator);
  static constexpr std::array<const char*, 6> kLabels = {
      "ids", "names", "bodies", "completed flags", "due dates", "modification dates"};
  const std::size_t n = cols[0].size();
  for (std::size_t k = 1; k < cols.size(); ++k) {
    // The script reads the properties one after another, so a reminder added or removed in between
    // leaves columns of different lengths. Pairing them would give a reminder another one's name
    // or date, so the whole read fails.
    if (cols[k].size() != n) {
      return Errorf("reminders in list {} changed while being read: {} ids but {} {}", Quote(list), n, cols[k].size(),
                    kLabels[k]);
    }
  }

  LocalTimes local;
  std::vector<Reminder> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view id = cols[0][i];
    auto completed = parseBool(cols[3][i]);
    if (!completed) {
      return completed.error().WrapAs(fmt::format("reminder {}: unparseable completed value {}: {}", Quote(id),
                                                  Quote(cols[3][i]), completed.error().Message()));
    }
    auto due = parseDateWith(local, cols[4][i]);
    if (!due) {
      return due.error().WrapAs(
          fmt::format("reminder {}: unparseable due date {}: {}", Quote(id), Quote(cols[4][i]), due.error().Message()));
    }
    auto modified = parseDateWith(local, cols[5][i]);
    if (!modified) {
      return modified.error().WrapAs(fmt::format("reminder {}: unparseable modification date {}: {}", Quote(id),
                                                 Quote(cols[5][i]), modified.error().Message()));
    }
    // An empty text is fine for a due date but not here: each reminder returned carries a
    // modification date.
    if (!*modified) return Errorf("reminder {}: missing modification date", Quote(id));
    // Added only after its flag and dates have been read. The texts are copied out of the views,
    // so the result does not depend on output staying alive.
    Reminder& r = out.emplace_back();
    r.ID.assign(id);
    r.ListName = list;
    r.Name.assign(cols[1][i]);
    r.Notes.assign(cols[2][i]);
    r.Completed = *completed;
    r.DueDate = *due;
    r.ModifiedDate = **modified;
  }
  return out;
}

std::optional<Error> classifyAppleScriptError(std::string_view detail) {
  const auto number = errorNumber(detail);
  // The wording is compared in lower case, and the number covers messages worded otherwise. This
  // test comes first, so a refusal is never reported as a missing reminder.
  if (base::AsciiLower(detail).find("not authorized") != std::string::npos || number == 1743) {
    return Error(ErrNotAuthorized).WrapAs(fmt::format("{}: {}", detail, ErrNotAuthorized.text));
  }
  if (number == 1728) return Error(ErrReminderNotFound).WrapAs(fmt::format("{}: {}", detail, ErrReminderNotFound.text));
  return std::nullopt;
}

Error runnerFailure(std::string_view errorOutput, const Error& failure) {
  std::string_view detail = base::TrimSpace(errorOutput);
  // With nothing on the error output, the failure's own message is what gets classified and shown.
  if (detail.empty()) detail = failure.Message();
  if (auto classified = classifyAppleScriptError(detail)) return *classified;
  return failure.Wrap(fmt::format("osascript failed: {}", detail));
}

ScriptRunner runAppleScript(std::shared_ptr<platform::Osascript> runner) {
  // The returned function holds its own share of the runner, so it can be kept and called after
  // the caller has let go of it.
  return [runner = std::move(runner)](const Context& ctx, const std::string& script) -> Result<std::string> {
    platform::OsascriptRun run = runner->Run(ctx, script);
    if (!run.failure) {
      trimInPlace(run.output);
      return std::move(run.output);
    }
    Error failure = *run.failure;
    // Adds this package's own mark for a missing osascript, so callers can test for it without
    // knowing the platform layer.
    if (failure.Is(platform::ErrOsascriptUnavailable)) {
      failure = failure.WrapTagged(ErrRunnerUnavailable, ErrRunnerUnavailable.text);
    }
    return runnerFailure(run.errorOutput, failure);
  };
}

// These wrappers put the operation and the quoted names in front of the cause, which stays inside
// the error.
Error listListsFailed(const Error& cause) { return cause.Wrap("list Reminders lists"); }
Error ensureListFailed(std::string_view list, const Error& cause) {
  return cause.Wrap(fmt::format("ensure Reminders list {}", Quote(list)));
}
Error listRemindersFailed(std::string_view list, const Error& cause) {
  return cause.Wrap(fmt::format("list reminders in {}", Quote(list)));
}
Error createReminderFailed(std::string_view name, std::string_view list, const Error& cause) {
  return cause.Wrap(fmt::format("create reminder {} in {}", Quote(name), Quote(list)));
}
Error updateReminderFailed(std::string_view id, const Error& cause) {
  return cause.Wrap(fmt::format("update reminder {}", Quote(id)));
}
Error deleteReminderFailed(std::string_view id, const Error& cause) {
  return cause.Wrap(fmt::format("delete reminder {}", Quote(id)));
}

}  // namespace zz::macreminders
