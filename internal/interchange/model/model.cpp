/*
 * Builds the default paragraph styles, vets hyperlinks, translates cell references and renders
 * cell values as text. Links pass through a small URL splitter whose result only decides
 * acceptance; the text handed back is the caller's own, trimmed. Cell references share one
 * splitter, SplitA1, which knows letters and digits but no sheet limits; CanonicalRef adds the
 * clean-up and the limits on top. Number text is rebuilt from the shortest round-trip digits. The
 * functions keep no shared state, and bad links or references come back as an empty result instead
 * of an exception.
 */
#include "internal/interchange/model/model.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace zz::interchange::model {

// Every style gets line spacing 1.15 from the helper, and the map key is taken from the style's
// own id, so the two cannot differ.
std::map<std::string, DocStyle> DefaultDocStyles() {
  auto style = [](const char* id, const char* name, const char* font, double size, bool bold, double before,
                  double after, const char* shading) {
    DocStyle s;
    s.id = id;
    s.name = name;
    s.fontFamily = font;
    s.fontSize = size;
    s.bold = bold;
    s.lineSpacing = 1.15;
    s.spaceBeforePt = before;
    s.spaceAfterPt = after;
    s.shading = shading;
    return s;
  };
  std::map<std::string, DocStyle> m;
  for (auto s :
       {style("Normal", "Normal", "Arial", 11, false, 0, 6, ""), style("Title", "Title", "Arial", 26, true, 0, 12, ""),
        style("Heading1", "Heading 1", "Arial", 20, true, 16, 6, ""),
        style("Heading2", "Heading 2", "Arial", 16, true, 14, 4, ""),
        style("Heading3", "Heading 3", "Arial", 13, true, 12, 4, ""),
        style("Code", "Code", "Courier New", 10, false, 0, 6, "F3F4F6")}) {
    m[s.id] = s;
  }
  return m;
}

// Comparing with a default-made style covers every member, so a field added to CellStyle counts
// here without a change.
bool CellStyle::Empty() const { return *this == CellStyle{}; }

// ---- links ----

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent escapes must be complete; control characters are never part of a URL.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both hex digits must lie inside the text: "a%20" passes, while "a%2" fails because i + 2
      // reaches the size.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

// An empty host passes here; SanitiseLink is what refuses it for http and https.
bool validHost(std::string_view host) {
  // An optional port after the last colon (outside an IPv6 literal) holds digits only.
  std::string_view name = host;
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      for (char c : rest.substr(1)) {
        if (!isDigitChar(c)) return false;
      }
    }
    // For "[::1]:80" the bracket closes at index 4, so the name is "::1" and the rest is ":80".
    name = host.substr(1, close - 1);
    for (char c : name) {
      if (!(isHex(c) || c == ':' || c == '.' || c == '%' || isAlpha(c) || isDigitChar(c))) return false;
    }
    return true;
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    // A colon with nothing after it passes, as the loop has no character to refuse. A second colon
    // stays in the name and fails below, since the allowed set holds none.
    for (char c : host.substr(colon + 1)) {
      if (!isDigitChar(c)) return false;
    }
    name = host.substr(0, colon);
  }
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=<>\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Bytes from 0x80 up are let through, so host names written in UTF-8 are accepted unescaped.
    if (static_cast<unsigned char>(c) >= 0x80 || isAlpha(c) || isDigitChar(c)) continue;
    if (c == '%') {
      if (i + 2 >= name.size() || !isHex(name[i + 1]) || !isHex(name[i + 2])) return false;
      i += 2;
      continue;
    }
    if (allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool validUserinfo(std::string_view u) {
  // "@" belongs to the set because the caller splits at the last one: "a@b@host" leaves "a@b" to
  // check here.
  static constexpr std::string_view allowed = "-._:~!$&'()*+,;=%@";
  for (char c : u) {
    if (isAlpha(c) || isDigitChar(c) || allowed.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

struct ParsedURL {
  std::string scheme;  // lower case
  std::string opaque;
  bool hasAuthority = false;
  std::string host;
  std::string path;
};

// A small URL splitter: scheme, then either an opaque part or an optional
// authority and a path. It refuses what a strict parser refuses: control
// characters, broken percent escapes and characters no host may hold.
std::optional<ParsedURL> parseURL(std::string_view s) {
  for (char c : s) {
    // Without the cast, a platform with signed char would see UTF-8 bytes as negative and refuse
    // them as control characters.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return std::nullopt;
  }
  ParsedURL u;
  // The fragment goes first, so that a "?", "/" or ":" inside it cannot steer the splitting below.
  auto hash = s.find('#');
  if (hash != std::string_view::npos) {
    if (!validEscapes(s.substr(hash + 1))) return std::nullopt;
    s = s.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigitChar(c) || c == '+' || c == '-' || c == '.') {
      // A leading digit or sign means there is no scheme; the text is then read as a plain path,
      // not refused.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      u.scheme = base::AsciiLower(s.substr(0, i));
      s = s.substr(i + 1);
    }
    break;
  }
  auto q = s.find('?');
  if (q != std::string_view::npos) s = s.substr(0, q);
  // "mailto:a@b" ends here with "a@b" as its opaque part.
  if (!u.scheme.empty() && !s.empty() && s[0] != '/') {
    u.opaque = std::string(s);
    return u;
  }
  // Without a scheme, "//host/x" stays a path and gets no host.
  if (!u.scheme.empty() && s.substr(0, 2) == "//") {
    s = s.substr(2);
    auto slash = s.find('/');
    auto authority = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    u.hasAuthority = true;
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return std::nullopt;
    // The host without its port.
    std::string_view host = authority;
    if (!host.empty() && host[0] == '[') {
      // The brackets stay in the host, and the search cannot fail because validHost has already
      // required the closing one.
      host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      host = host.substr(0, colon);
    }
    u.host = std::string(host);
  }
  if (!validEscapes(s)) return std::nullopt;
  u.path = std::string(s);
  return u;
}

}  // namespace

std::string SanitiseLink(std::string_view link) {
  auto trimmed = base::TrimSpace(link);
  if (trimmed.empty()) return "";
  auto u = parseURL(trimmed);
  if (!u) return "";
  if (u->scheme == "http" || u->scheme == "https") {
    if (u->host.empty()) return "";
    return std::string(trimmed);
  }
  if (u->scheme == "mailto") {
    // "mailto:" and "mailto:?subject=x" both land here, as the query was dropped and no address
    // remains.
    if (u->opaque.empty() && u->path.empty()) return "";
    return std::string(trimmed);
  }
  // Other schemes, and text without one such as "example.com", are refused.
  return "";
}

// ---- cell references ----

std::optional<SplitRef> SplitA1(std::string_view ref) {
  std::size_t i = 0;
  std::int64_t col = 0;
  bool colOverflow = false;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    // The limit is the largest value for which col * 26 + 26 still fits in 64 bits. After an
    // overflow the letters are still consumed, so that the row can be read.
    if (col > 354745078340568299LL) colOverflow = true;
    if (!colOverflow) col = col * 26 + (ref[i] - 'A' + 1);
    ++i;
  }
  // Fails when there are no letters, or nothing follows them. "AB12" goes on with column 1 * 26 +
  // 2 = 28.
  if (i == 0 || i == ref.size()) return std::nullopt;
  std::int64_t row = 0;
  for (std::size_t k = i; k < ref.size(); ++k) {
    char c = ref[k];
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying: at the limit, row * 10 + 9 still fits.
    if (row > 922337203685477579LL) return std::nullopt;
    row = row * 10 + (c - '0');
  }
  return SplitRef{colOverflow ? 0 : col, row};
}

std::string ColumnLetters(std::int64_t col) {
  std::string out;
  while (col > 0) {
    // Letters run from 1 to 26 with no zero, hence the step down first: 28 becomes 27, giving "B"
    // and then 1, which gives "A", so "AB".
    --col;
    out.insert(out.begin(), static_cast<char>('A' + col % 26));
    col /= 26;
  }
  return out;
}

std::optional<std::string> CanonicalRef(std::string_view ref) {
  std::string s = base::ToUpper(base::TrimSpace(ref));
  std::erase(s, '$');
  auto split = SplitA1(s);
  if (!split) return std::nullopt;
  // The last cell accepted is XFD1048576. Row 0 and an overflowed column, which reads as 0, fail
  // here too.
  if (split->row < 1 || split->row > 1048576 || split->col < 1 || split->col > 16384) return std::nullopt;
  // Rebuilding from the numbers drops leading zeros: "B007" becomes "B7".
  return ColumnLetters(split->col) + std::to_string(split->row);
}

std::int64_t ColumnIndex(std::string_view ref) {
  auto split = SplitA1(ref);
  return split ? split->col : 0;
}

// ---- values ----

namespace {

// The shortest digits that read back as d, laid out in plain notation for
// decimal exponents -4 to 5 and as d.ddde±XX otherwise.
void appendNumber(std::string& out, double d) {
  // NaN and infinities have no digits or exponent for the parsing below, so they leave early.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back exactly: 1234.5 becomes
  // "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[32];
  std::size_t n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // past 'e'
  bool negExp = *p == '-';
  // The sign is skipped by hand because from_chars does not accept a "+".
  ++p;  // past the sign
  int exp = 0;
  std::from_chars(p, end, exp);
  if (negExp) exp = -exp;
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits: 1234567 is written "1.234567e+06".
    if (a < 10) out.push_back('0');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, a);
    out.append(eb, static_cast<std::size_t>(er.ptr - eb));
    return;
  }
  if (exp < 0) {
    out.append("0.");
    // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, n);
    return;
  }
  // 1234.5 has exponent 3, so four digits precede the point; 100 has the single digit "1" and is
  // padded with two zeros.
  auto intLen = static_cast<std::size_t>(exp) + 1;
  if (n <= intLen) {
    out.append(digits, n);
    out.append(intLen - n, '0');
  } else {
    out.append(digits, intLen);
    out.push_back('.');
    out.append(digits + intLen, n - intLen);
  }
}

}  // namespace

void Value::AppendText(std::string& out) const {
  // Called once per cell of a rendering: tell the types apart by length first.
  switch (type.size()) {
    // A new type name must go under the case of its own length. An empty or unknown type appends
    // nothing.
    case 6:
      if (type == "number") {
        appendNumber(out, number);
      } else if (type == "string") {
        out += string;
      }
      break;
    case 5:
      if (type == "error") out += string;
      break;
    case 4:
      if (type == "bool") out += boolean ? "TRUE" : "FALSE";
      break;
    default: break;
  }
}

std::string Value::Text() const {
  std::string out;
  AppendText(out);
  return out;
}

}  // namespace zz::interchange::model
