/*
 * Rebuilds UTF-8 text for display, code point by code point, either dropping control and format
 * characters or spelling them out as visible escapes. The rewriting functions share eachRune and
 * differ in what their lambda appends; no state outlives a call. Code should pass through
 * codeLineBreaksToLF before printableCode, which would otherwise escape a lone CR or U+2028
 * instead of breaking the line there. printableLineCount expects printableCode's result.
 */
#include "internal/aitools/safe_text.h"

#include <fmt/format.h>

#include "base/text.h"

namespace zz::aitools {

namespace {

constexpr std::size_t kToolNameRunes = 64;

// Cc or Cf: IsControlOrFormat also takes the two separators, Zl and Zp,
// which are the only members of their categories.
bool controlOrFormat(std::int32_t r) { return base::IsControlOrFormat(r) && r != 0x2028 && r != 0x2029; }

bool lineBreak(std::int32_t r) {
  return r == '\n' || r == '\r' || r == 0x0B || r == 0x0C || r == 0x85 || r == 0x2028 || r == 0x2029;
}

void appendEscaped(std::string& out, std::int32_t r) { out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(r)); }

// Calls f with every code point; an invalid byte comes as U+FFFD.
template <class F>
void eachRune(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(s, i, len);
    f(r < 0 ? 0xFFFD : r);
    i += len;
  }
}

}  // namespace

std::string stripControlAndFormat(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](std::int32_t r) {
    if (!controlOrFormat(r)) base::AppendRune(out, r);
  });
  return out;
}

std::string sanitizeToolName(std::string_view name) {
  std::string stripped = stripControlAndFormat(name);
  std::string_view trimmed = base::TrimSpace(stripped);
  if (trimmed.empty()) return "(unnamed tool)";
  if (base::RuneCount(trimmed) <= kToolNameRunes) return std::string(trimmed);
  // The ellipsis comes on top of the limit, so a name of 65 code points ends up as 64 plus "…".
  return std::string(base::TruncateRunes(trimmed, kToolNameRunes)) + "…";
}

std::string printableLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  eachRune(s, [&](std::int32_t r) {
    if (base::IsControlOrFormat(r)) {
      appendEscaped(out, r);
    } else {
      base::AppendRune(out, r);
    }
  });
  return out;
}

std::string printableCode(std::string_view s) {
  std::string text;
  text.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Drops only a CR directly before LF; any other CR stays and is escaped below, unless it is
    // trimmed from the end.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    text += s[i];
  }
  // Works on bytes, which cannot split a character, since every byte of a multi-byte UTF-8
  // sequence is above the ASCII range.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  std::string out;
  out.reserve(text.size());
  eachRune(text, [&](std::int32_t r) {
    if (r == '\n') {
      out += '\n';
    } else if (r == '\t') {
      out += "    ";
    } else if (base::IsControlOrFormat(r)) {
      appendEscaped(out, r);
    } else {
      base::AppendRune(out, r);
    }
  });
  return out;
}

std::string codeLineBreaksToLF(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  bool afterCR = false;
  eachRune(code, [&](std::int32_t r) {
    const bool crlf = r == '\n' && afterCR;
    // A CR has already produced an LF, so the LF right after it is skipped: "a\r\nb" becomes
    // "a\nb", but "\r\r\n" gives two breaks.
    afterCR = r == '\r';
    if (crlf) return;
    if (lineBreak(r)) {
      out += '\n';
    } else {
      base::AppendRune(out, r);
    }
  });
  return out;
}

int printableLineCount(std::string_view printable) {
  if (printable.empty()) return 0;
  int n = 1;
  for (char c : printable) n += c == '\n';
  return n;
}

}  // namespace zz::aitools
