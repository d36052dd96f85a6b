/*
 * Walks UTF-8 text and classifies, counts, cuts, maps or escapes it. Decoding goes through
 * DecodeRune, which reports an invalid sequence as -1 with length 1, so a loop that adds the
 * length still moves on and each caller picks its own treatment of the bad byte: replace, copy,
 * count or escape it. Several loops settle ASCII bytes without decoding. Functions that return a
 * string_view hand back a part of the caller's text, which must outlive the result.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace zz::base {

// i must not exceed s.size(): the remaining length would turn negative, which utf8proc takes as no
// limit. At i == s.size() the result is -1 with len 1, a step past the end, so the loops test i
// first.
std::int32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    len = 1;
    return -1;
  }
  len = static_cast<std::size_t>(n);
  return cp;
}

void AppendRune(std::string& out, std::int32_t r) {
  utf8proc_uint8_t buf[4];
  // utf8proc writes at most four bytes, and returns 0 for a value outside the Unicode range such
  // as DecodeRune's -1; nothing is appended then.
  auto n = utf8proc_encode_char(r, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (DecodeRune(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    auto r = DecodeRune(s, i, len);
    if (r < 0) {
      // Each bad byte gets its own replacement, so the cut-off sequence E2 9C grows from two bytes
      // to six.
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len;
    DecodeRune(s, i, len);
    i += len;
  }
  return n;
}

std::size_t UTF16Length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    // An invalid byte decodes to -1, which is not above 0xFFFF, and so counts 1.
    n += DecodeRune(s, i, len) > 0xFFFF ? 2 : 1;
    i += len;
  }
  return n;
}

std::string_view TruncateRunes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    std::size_t len;
    DecodeRune(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

bool IsPrint(std::int32_t r) {
  // The blank is let through by hand because its category, ZS, is not in the list; other ZS
  // characters such as U+00A0 count as unprintable.
  if (r == ' ') return true;
  if (r < 0) return false;
  // clang-format off
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
  // clang-format on
}

bool IsSpace(std::int32_t r) {
  // clang-format off
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
  // clang-format on
}

bool IsLetter(std::int32_t r) {
  if (r < 0) return false;
  auto c = utf8proc_category(r);
  // The range test holds because utf8proc numbers LU, LL, LT, LM and LO consecutively.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(std::int32_t r) { return r >= 0 && utf8proc_category(r) == UTF8PROC_CATEGORY_ND; }

bool IsControlOrFormat(std::int32_t r) {
  if (r < 0) return false;
  auto c = utf8proc_category(r);
  return c == UTF8PROC_CATEGORY_CC || c == UTF8PROC_CATEGORY_CF || c == UTF8PROC_CATEGORY_ZL ||
         c == UTF8PROC_CATEGORY_ZP;
}

std::string stripControlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n' || c == '\r' || c == '\t') {
        // Each one is replaced by itself, so a CR LF pair becomes two spaces.
        out.push_back(' ');
      } else if (c >= 0x20 && c != 0x7f) {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    std::size_t len;
    const auto r = DecodeRune(s, i, len);
    if (r < 0) {
      out.append("\xEF\xBF\xBD");
    } else if (!IsControlOrFormat(r)) {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

namespace {
// Maps s one code point at a time: ascii gets the bytes below 0x80, f gets decoded code points,
// and invalid bytes are copied unchanged. A mapped code point may encode to another length, so the
// result can be longer or shorter than s.
template <class F, class A>
std::string mapRunes(std::string_view s, F f, A ascii) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // ASCII maps to ASCII: no decoding needed.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += ascii(s[i]);
      ++i;
      continue;
    }
    std::size_t len;
    auto r = DecodeRune(s, i, len);
    if (r < 0) {
      out.append(s.substr(i, len));
    } else {
      AppendRune(out, f(r));
    }
    i += len;
  }
  return out;
}
}  // namespace

std::string ToLower(std::string_view s) {
  return mapRunes(s, utf8proc_tolower, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}
std::string ToUpper(std::string_view s) {
  return mapRunes(s, utf8proc_toupper, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

namespace {

// Code points an HTML parser replaces when they stand raw in its input
// (controls but white space, noncharacters), though it keeps them when they
// come from a numeric character reference.
bool replacedRaw(std::int32_t r) {
  if (r < 0x20) return r != '\t' && r != '\n' && r != '\f' && r != '\r';
  if (r >= 0x7f && r <= 0x9f) return true;
  // The mask drops the plane and the lowest bit, so it matches the last two code points of every
  // plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  return (r >= 0xfdd0 && r <= 0xfdef) || (r & 0xfffe) == 0xfffe;
}

// The bytes that may need a reference: the five, and for parser-safe text
// carriage return, the other controls and the lead bytes of C1 controls and
// noncharacters.
struct EscapeTable {
  bool plain[256] = {};
  bool safe[256] = {};
  constexpr EscapeTable() {
    for (int c : {'&', '<', '>', '\'', '"'}) plain[c] = safe[c] = true;
    for (int c = 0; c < 0x20; ++c) safe[c] = c != '\t' && c != '\n' && c != '\f';
    // 0xC2 leads U+0080 to U+00BF and 0xEF leads U+F000 to U+FFFF, so ordinary characters there
    // are flagged too and sorted out after decoding.
    safe[0x7f] = safe[0xc2] = safe[0xef] = true;
    for (int c = 0xf0; c < 0x100; ++c) safe[c] = true;
  }
};
constexpr EscapeTable kEscape;

// Copies s in runs: run marks the first byte not yet written, and bytes that need no reference are
// only stepped over. For "a<b", the "a" is flushed at the "<", the reference follows, and run
// moves to "b", which the final append writes. The plain table flags just the five characters with
// their own case, so the default branch is reached only with parserSafe.
void appendEscapedHTML(std::string& out, std::string_view s, bool parserSafe) {
  const bool* attention = parserSafe ? kEscape.safe : kEscape.plain;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!attention[c]) {
      ++i;
      continue;
    }
    const char* ref = nullptr;
    std::size_t len = 1;
    std::int32_t code = -1;
    switch (c) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '\'': ref = "&#39;"; break;
      case '"': ref = "&#34;"; break;
      case '\r': ref = "&#13;"; break;
      default:
        if (c < 0x80) {
          code = c;
        } else if (const std::int32_t r = DecodeRune(s, i, len); r >= 0 && replacedRaw(r)) {
          code = r;
        }
    }
    // The byte was flagged but its character stays raw, as with U+00A0, which begins with C2.
    // DecodeRune has set len, so the whole sequence is skipped and remains in the current run.
    if (!ref && code < 0) {
      i += len;
      continue;
    }
    out.append(s.substr(run, i - run));
    if (ref) {
      out.append(ref);
    } else {
      out.append("&#").append(std::to_string(code)).push_back(';');
    }
    i += len;
    run = i;
  }
  out.append(s.substr(run));
}

}  // namespace

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  appendEscapedHTML(out, s, false);
  return out;
}

void AppendEscapedHTMLText(std::string& out, std::string_view s) { appendEscapedHTML(out, s, true); }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares simple lower cases, one code point to one, so "ß" does not match "SS".
bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

std::string_view TruncateBytes(std::string_view s, std::size_t n) {
  // Returning here keeps s[n] in the loop below within the text.
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len;
    auto r = DecodeRune(s, b, len);
    if (!IsSpace(r)) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last sequence.
    std::size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80) --st;
    std::size_t len;
    auto r = DecodeRune(s, st, len);
    // The length check handles a stray continuation byte: after "a", a blank and 0x80, the step
    // back lands on the blank, which decodes to one byte and ends before e, so nothing is trimmed.
    if (st + len != e || !IsSpace(r)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

std::string CollapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingBlank = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    // ASCII is decided without decoding: its white space is \t to \r and " ".
    const bool space = c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : IsSpace(DecodeRune(s, i, len));
    if (space) {
      // A blank is owed only once something has been written, and is paid only before the next
      // character. That drops white space at both ends: " a  b " gives "a b".
      pendingBlank = !out.empty();
    } else {
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      out.append(s.data() + i, len);
    }
    i += len;
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  // The size test must come first, because the subtraction would wrap for a longer p.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

namespace {
// Writes the low hex digits of r, highest first: 0xA0 with 4 digits gives 00a0 after the prefix.
std::string fmtHex(std::int32_t r, int digits, const char* prefix) {
  static const char* hex = "0123456789abcdef";
  std::string out(prefix);
  for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(r >> (4 * k)) & 15]);
  return out;
}
}  // namespace

// Tries the forms in order: invalid byte, quote or backslash, printable, named escape, then hex.
// Quote and backslash come before IsPrint because they are printable and would otherwise go out
// unescaped.
std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    std::int32_t r = b;
    if (b >= 0x80) {
      r = DecodeRune(s, i, len);
      if (r < 0) {
        out.append("\\x");
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
        // Only the one bad byte is consumed; decoding starts afresh at the next.
        i += 1;
        continue;
      }
    }
    i += len;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a': out.append("\\a"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\v': out.append("\\v"); continue;
      default: break;
    }
    if (r < ' ' || r == 0x7f) {
      out.append("\\x");
      out.push_back(hex[(r >> 4) & 15]);
      out.push_back(hex[r & 15]);
    } else if (r < 0x10000) {
      out.append(fmtHex(r, 4, "\\u"));
    } else {
      out.append(fmtHex(r, 8, "\\U"));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zz::base
