#pragma once
// The patterns of the Markdown task line, in RE2 syntax and meaning (\s and
// \d ASCII classes, `.` stopping at a line feed, `$` the end of the text,
// leftmost-first matching), with a matcher for each that gives exactly what
// RE2 gives for the pattern. The matchers are what the task line uses: a
// line is read in a fraction of the time the regular-expression engine
// takes. The tests hold each matcher to RE2 on generated and random input.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zz::tasksync::patterns {

// The box must be followed by white space or the end: "- [ ]x" is no task.
inline constexpr const char* kTaskLine = R"(^(\s*)([-*]) \[([ xX])\](?:\s|$)(.*)$)";
inline constexpr const char* kMarker = R"(\s*<!--\s*zariva:(tsk_[a-f0-9]+)\s*-->\s*$)";
inline constexpr const char* kBracket = R"(\[(due|repeat|remind|flag|priority|owner)(?::\s*([^\]]*))?\])";
inline constexpr const char* kLegacy = "[📅🔁🔔🚩👤]";  // matched as UTF-8
inline constexpr const char* kDueValue = R"(^(\d{4}-\d{2}-\d{2})(?:\s+(\d{1,2}):(\d{2}))?$)";

// RE2's \s.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The whole text against kTaskLine: offsets of the groups.
struct TaskLineMatch {
  std::size_t indentEnd;  // group 1 is [0, indentEnd); the bullet follows
  std::size_t statePos;   // group 3, one character
  std::size_t restBegin;  // group 4 runs to the end
};
std::optional<TaskLineMatch> MatchTaskLine(std::string_view text);

// The leftmost match of kMarker in the text.
struct MarkerMatch {
  std::size_t begin;    // of the whole match, which runs to the end
  std::string_view id;  // group 1
};
std::optional<MarkerMatch> FindMarker(std::string_view text);

// The leftmost match of kBracket at or after `from`.
// The attribute names of kBracket, in the order the pattern lists them.
enum class AttrName { kDue, kRepeat, kRemind, kFlag, kPriority, kOwner };

struct BracketMatch {
  std::size_t begin, end;
  AttrName kind;
  std::string_view name;   // group 1
  bool hasValue;           // group 2 took part
  std::string_view value;  // group 2
};
std::optional<BracketMatch> FindBracket(std::string_view text, std::size_t from);

// The leftmost legacy marker character at or after `from`.
struct LegacyMatch {
  std::size_t begin, end;
};
std::optional<LegacyMatch> FindLegacy(std::string_view text, std::size_t from);

// The whole text against kDueValue.
struct DueValueMatch {
  std::string_view date, hour, minute;  // hour and minute empty without a time
};
std::optional<DueValueMatch> MatchDueValue(std::string_view text);

}  // namespace zz::tasksync::patterns
