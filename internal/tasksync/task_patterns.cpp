/*
 * Matches the parts of a Markdown task line by hand: its frame, the marker at its end, bracketed
 * attributes, legacy marker characters and a due value. The results are offsets and views into the
 * caller's text, which must outlive them, and a text that does not fit gives nullopt. FindBracket
 * and FindLegacy take a start offset, so a caller can go on behind the last match.
 */
#include "internal/tasksync/task_patterns.h"

#include <cstring>
#include <iterator>

namespace zz::tasksync::patterns {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lowerHex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

// A literal's length is known here, so the comparison needs no call.
template <std::size_t N>
inline bool endsWith(std::string_view text, std::size_t end, const char (&what)[N]) {
  // N counts the terminating zero, which is not part of the text.
  constexpr std::size_t n = N - 1;
  return end >= n && std::memcmp(text.data() + end - n, what, n) == 0;
}

}  // namespace

std::optional<TaskLineMatch> MatchTaskLine(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) ++i;
  // The frame "- [ ]" takes five bytes; after this check t[i] to t[i + 4] can be read.
  if (i + 5 > t.size()) return std::nullopt;
  if ((t[i] != '-' && t[i] != '*') || t[i + 1] != ' ' || t[i + 2] != '[') return std::nullopt;
  char s = t[i + 3];
  if ((s != ' ' && s != 'x' && s != 'X') || t[i + 4] != ']') return std::nullopt;
  std::size_t rest = i + 5;
  if (rest < t.size()) {
    if (!IsSpace(t[rest])) return std::nullopt;
    // Only one white space is taken. In "- [x]  a" the rest begins at 6 and is " a".
    ++rest;
  }
  // `.*$` reaches the end only when no line feed is in the way.
  if (t.find('\n', rest) != std::string_view::npos) return std::nullopt;
  return TaskLineMatch{i, i + 3, rest};
}

std::optional<MarkerMatch> FindMarker(std::string_view t) {
  // Anchored at the end: read the marker backwards from there.
  std::size_t e = t.size();
  while (e > 0 && IsSpace(t[e - 1])) --e;
  if (!endsWith(t, e, "-->")) return std::nullopt;
  e -= 3;
  while (e > 0 && IsSpace(t[e - 1])) --e;
  std::size_t hexEnd = e;
  while (e > 0 && lowerHex(t[e - 1])) --e;
  // "_" is no hex digit, so the run stops right behind the prefix. An id without digits is no
  // marker.
  if (e == hexEnd || !endsWith(t, e, "tsk_")) return std::nullopt;
  std::size_t idBegin = e - 4;
  std::string_view id = t.substr(idBegin, hexEnd - idBegin);
  e = idBegin;
  if (!endsWith(t, e, "zariva:")) return std::nullopt;
  e -= 7;
  while (e > 0 && IsSpace(t[e - 1])) --e;
  if (!endsWith(t, e, "<!--")) return std::nullopt;
  e -= 4;
  // The leading \s* starts as far left as white space reaches.
  while (e > 0 && IsSpace(t[e - 1])) --e;
  // For "buy <!-- zariva:tsk_1f -->" the match begins at 3, with the space, and the id is
  // "tsk_1f".
  return MarkerMatch{e, id};
}

std::optional<BracketMatch> FindBracket(std::string_view t, std::size_t from) {
  // Must keep the order of AttrName, because the index is cast to it below.
  static constexpr std::string_view kNames[] = {"due", "repeat", "remind", "flag", "priority", "owner"};
  for (std::size_t i = t.find('[', from); i != std::string_view::npos; i = t.find('[', i + 1)) {
    for (std::size_t k = 0; k < std::size(kNames); ++k) {
      std::string_view name = kNames[k];
      if (i + 1 >= t.size() || t[i + 1] != name[0] || t.substr(i + 1, name.size()) != name) continue;
      const auto kind = static_cast<AttrName>(k);
      std::size_t after = i + 1 + name.size();
      if (after < t.size() && t[after] == ':') {
        // The value runs to the next "]", even across another "[". "[due: 2024-05-01]" gives
        // "2024-05-01", and "[due:]" an empty value with hasValue true. Without a closing bracket
        // the search moves on to the next "[".
        std::size_t close = t.find(']', after + 1);
        if (close != std::string_view::npos) {
          std::size_t v = after + 1;
          while (v < close && IsSpace(t[v])) ++v;
          return BracketMatch{i, close + 1, kind, name, true, t.substr(v, close - v)};
        }
      }
      if (after < t.size() && t[after] == ']') return BracketMatch{i, after + 1, kind, name, false, {}};
      break;  // the names share no prefix: no other can match here
    }
  }
  return std::nullopt;
}

std::optional<LegacyMatch> FindLegacy(std::string_view t, std::size_t from) {
  // U+1F4C5, U+1F501, U+1F514, U+1F6A9, U+1F464: F0 9F and two more bytes.
  for (std::size_t i = t.find("\xF0\x9F", from); i != std::string_view::npos; i = t.find("\xF0\x9F", i + 1)) {
    // Too near the end for a whole character, and a later hit would be nearer still.
    if (i + 4 > t.size()) return std::nullopt;
    std::string_view c = t.substr(i + 2, 2);
    if (c == "\x93\x85" || c == "\x94\x81" || c == "\x94\x94" || c == "\x9A\xA9" || c == "\x91\xA4") {
      return LegacyMatch{i, i + 4};
    }
  }
  return std::nullopt;
}

// Checks the shape only: "2024-13-40 9:75" matches, with hour "9" and minute "75".
std::optional<DueValueMatch> MatchDueValue(std::string_view t) {
  if (t.size() < 10) return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(t[i])) return std::nullopt;
  }
  if (t[4] != '-' || t[7] != '-') return std::nullopt;
  DueValueMatch m{t.substr(0, 10), {}, {}};
  if (t.size() == 10) return m;
  std::size_t i = 10;
  while (i < t.size() && IsSpace(t[i])) ++i;
  if (i == 10) return std::nullopt;
  std::size_t h = i;
  while (i < t.size() && digit(t[i]) && i - h < 2) ++i;
  if (i == h || i >= t.size() || t[i] != ':') return std::nullopt;
  // The exact size refuses anything after the minutes, even a space.
  if (t.size() != i + 3 || !digit(t[i + 1]) || !digit(t[i + 2])) return std::nullopt;
  m.hour = t.substr(h, i - h);
  m.minute = t.substr(i + 1, 2);
  return m;
}

}  // namespace zz::tasksync::patterns
