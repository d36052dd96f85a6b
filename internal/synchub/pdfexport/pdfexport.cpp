#include "internal/synchub/pdfexport/pdfexport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/text.h"

namespace zz::synchub::pdfexport {

namespace {

// US Letter in points; every page's first baseline and left margin.
constexpr int kPageWidth = 612;
constexpr int kPageHeight = 792;
constexpr int kFirstBaseline = 730;
constexpr int kLeftMargin = 54;
// A page holds at most this many lines, and no baseline below the bottom
// margin: a line that would sit lower starts the next page. Forty-four body
// lines fit exactly; taller kinds reach the margin sooner.
constexpr int kLinesPerPage = 44;
constexpr int kBottomMargin = 54;

constexpr int kTitleWrap = 64;
constexpr int kHeadingWrap = 72;
constexpr int kBodyWrap = 80;

constexpr std::string_view kArmorHeader = "-----BEGIN PGP ";

struct styledLine {
  std::string text;
  bool bold = false;
  int size = 11;  // points
  int step = 14;  // points from this baseline to the next
};

styledLine titleLine(std::string text) { return {std::move(text), true, 16, 24}; }
styledLine headingLine(std::string text) { return {std::move(text), true, 13, 18}; }
styledLine bodyLine(std::string text) { return {std::move(text), false, 11, 14}; }
styledLine blankLine() { return {std::string(), false, 11, 14}; }

// One code point at s[i] (ASCII without a call); -1 for an invalid byte,
// which then counts as one character of one byte.
inline std::int32_t runeAt(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  return base::DecodeRune(s, i, len);
}

inline bool isSpaceRune(std::int32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return r > 0 && base::IsSpace(r);
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isSlugChar(char c) { return (c >= 'a' && c <= 'z') || isAsciiDigit(c); }

std::string_view trimChars(std::string_view s, std::string_view chars) {
  const std::size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// A word and its length in characters.
struct word {
  std::string_view text;
  std::size_t runes = 0;
};

// The byte offset after the first n characters of s.
std::size_t runeOffset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t len = 0; n > 0 && i < s.size(); --n) {
    runeAt(s, i, len);
    i += len;
  }
  return i;
}

// Adds the word to the current line, or starts a new line with it; a word
// longer than the width is cut into lines of its own first.
void appendWordWrapped(std::string& current, std::size_t& currentRunes, word w, std::size_t width,
                       std::vector<std::string>& lines) {
  while (w.runes > width) {
    if (!current.empty()) {
      lines.push_back(std::move(current));
      current.clear();
      currentRunes = 0;
    }
    const std::size_t cut = runeOffset(w.text, width);
    lines.emplace_back(w.text.substr(0, cut));
    w.text.remove_prefix(cut);
    w.runes -= width;
  }
  if (!current.empty()) {
    if (currentRunes + 1 + w.runes <= width) {
      current += ' ';
      current += w.text;
      currentRunes += 1 + w.runes;
      return;
    }
    lines.push_back(std::move(current));
  }
  current.assign(w.text);
  currentRunes = w.runes;
}

// Line endings as line feeds, then the front matter (from a first line
// "---" to a line "---" or "...", both with their line feeds) dropped. A
// front matter that is never closed stays. The result views `text` or
// `buf`.
std::string_view stripYAMLFrontmatter(std::string_view text, std::string& buf) {
  if (text.find('\r') != std::string_view::npos) {
    buf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        buf += text[i];
        continue;
      }
      buf += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    text = buf;
  }
  if (!base::HasPrefix(text, "---\n")) return text;
  const std::string_view rest = text.substr(4);
  for (std::string_view close : {std::string_view("\n---\n"), std::string_view("\n...\n")}) {
    if (const std::size_t p = rest.find(close); p != std::string_view::npos) return rest.substr(p + close.size());
  }
  return text;
}

void appendBodyLine(std::string_view line, std::vector<styledLine>& out) {
  std::string_view t = base::TrimSpace(line);
  if (t.empty()) {
    out.push_back(blankLine());
    return;
  }
  if (t.front() == '#') {
    t.remove_prefix(std::min(t.find_first_not_of('#'), t.size()));
    for (std::string& piece : WrapLine(base::TrimSpace(t), kHeadingWrap)) out.push_back(headingLine(std::move(piece)));
    return;
  }
  for (std::string& piece : WrapLine(t, kBodyWrap)) out.push_back(bodyLine(std::move(piece)));
}

std::vector<styledLine> layoutNoteLines(std::string_view title, std::string_view body) {
  std::vector<styledLine> lines;
  lines.reserve(body.size() / 48 + 8);
  std::string_view t = base::TrimSpace(title);
  if (t.empty()) t = "Untitled Note";
  for (std::string& piece : WrapLine(t, kTitleWrap)) lines.push_back(titleLine(std::move(piece)));
  lines.push_back(blankLine());
  for (;;) {
    const std::size_t nl = body.find('\n');
    appendBodyLine(body.substr(0, nl), lines);
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  return lines;
}

// Where each page's lines begin, in order.
std::vector<std::size_t> pageStarts(const std::vector<styledLine>& lines) {
  std::vector<std::size_t> starts{0};
  int onPage = 0;
  int baseline = kFirstBaseline;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (onPage == kLinesPerPage || baseline < kBottomMargin) {
      starts.push_back(i);
      onPage = 0;
      baseline = kFirstBaseline;
    }
    ++onPage;
    baseline -= lines[i].step;
  }
  return starts;
}

// The replacement of a typographic mark written in plain ASCII, if any.
std::string_view asciiReplacement(std::int32_t r) {
  switch (r) {
    case 0x2610: return "[ ]";
    case 0x2611:
    case 0x2713: return "[x]";
    case 0x2022: return "*";
    case 0x2013:
    case 0x2014: return "-";
    case 0x201C:
    case 0x201D: return "\"";
    case 0x2018:
    case 0x2019: return "'";
    case '\t': return "    ";
    default: return {};
  }
}

// The text in what the fonts' WinAnsiEncoding shows (normalizePrintableASCII),
// escaped for a literal string, appended to out.
void appendEscaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const std::int32_t r = runeAt(s, i, len);
    if (r >= 32 && r <= 126) {
      if (r == '\\' || r == '(' || r == ')') out += '\\';
      out += static_cast<char>(r);
    } else if (const std::string_view rep = asciiReplacement(r); !rep.empty()) {
      out += rep;
    } else if (r >= 160 && r <= 255) {
      out += static_cast<char>(static_cast<unsigned char>(r));
    } else if (r < 0 || r >= 32) {
      out += '?';
    }
  }
}

void renderPageStream(std::string& out, const styledLine* lines, std::size_t n) {
  out += "BT\n";
  int baseline = kFirstBaseline;
  for (std::size_t i = 0; i < n; ++i) {
    const styledLine& l = lines[i];
    if (!l.text.empty()) {
      fmt::format_to(std::back_inserter(out), "{} {} Tf\n1 0 0 1 {} {} Tm\n(", l.bold ? "/F2" : "/F1", l.size,
                     kLeftMargin, baseline);
      appendEscaped(out, l.text);
      out += ") Tj\n";
    }
    baseline -= l.step;
  }
  out += "ET\n";
}

// Objects 1 (catalog), 2 (page tree), 3 and 4 (the two fonts), then for
// page i the page 2i+5 and its content stream 2i+6; the cross-reference
// table lists them all after the free entry.
std::string assemblePDF(const std::vector<std::string>& streams) {
  const std::size_t n = streams.size();
  std::size_t total = 1024 + 256 * n;
  for (const std::string& s : streams) total += s.size();
  std::string out;
  out.reserve(total);
  auto it = std::back_inserter(out);
  std::vector<std::size_t> offsets;
  offsets.reserve(2 * n + 4);
  auto object = [&](auto&& writeContent) {
    offsets.push_back(out.size());
    fmt::format_to(it, "{} 0 obj\n", offsets.size());
    writeContent();
    out += "\nendobj\n";
  };

  out += "%PDF-1.4\n";
  object([&] { out += "<< /Type /Catalog /Pages 2 0 R >>"; });
  object([&] {
    out += "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < n; ++i) fmt::format_to(it, "{}{} 0 R", i ? " " : "", 2 * i + 5);
    fmt::format_to(it, "] /Count {} >>", n);
  });
  object([&] { out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"; });
  object([&] { out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"; });
  for (std::size_t i = 0; i < n; ++i) {
    object([&] {
      fmt::format_to(it,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
                     ">> >> /Contents {} 0 R >>",
                     kPageWidth, kPageHeight, 2 * i + 6);
    });
    object([&] {
      fmt::format_to(it, "<< /Length {} >>\nstream\n", streams[i].size());
      out += streams[i];
      out += "endstream";
    });
  }

  const std::size_t xref = out.size();
  fmt::format_to(it, "xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const std::size_t off : offsets) fmt::format_to(it, "{:010d} 00000 n \n", off);
  fmt::format_to(it, "trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return out;
}

std::string normalizeDatePrefix(std::string_view date) {
  const std::string_view t = base::TrimSpace(date);
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (!isAsciiDigit(t[i])) return false;
    }
    return true;
  };
  if (t.size() >= 10 && digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2)) {
    return std::string(t.substr(0, 10));
  }
  return "undated";
}

std::string normalizeExtension(std::string_view extension) {
  std::string_view t = base::TrimSpace(extension);
  const std::string lower = base::ToLower(t);
  std::string_view l = lower;
  if (base::HasPrefix(l, ".")) l.remove_prefix(1);
  std::string out;
  for (const char c : l) {
    if (isSlugChar(c)) out += c;
  }
  return out.empty() ? "pdf" : out;
}

}  // namespace

bool ContainsPGPCiphertext(std::string_view text) { return text.find(kArmorHeader) != std::string_view::npos; }

std::vector<std::string> WrapLine(std::string_view line, int width) {
  line = line.substr(0, line.find_last_not_of(" \t\r") + 1);  // npos + 1 is 0
  const std::size_t w = width <= 0 ? kBodyWrap : static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  std::string current;
  std::size_t currentRunes = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = 0;
    while (i < line.size() && isSpaceRune(runeAt(line, i, len))) i += len;
    if (i == line.size()) break;
    const std::size_t start = i;
    std::size_t runes = 0;
    while (i < line.size() && !isSpaceRune(runeAt(line, i, len))) {
      i += len;
      ++runes;
    }
    appendWordWrapped(current, currentRunes, word{line.substr(start, i - start), runes}, w, lines);
  }
  if (!current.empty()) lines.push_back(std::move(current));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string EscapePDFText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  appendEscaped(out, text);
  return out;
}

std::string SlugifyTitle(std::string_view title) {
  const std::string lower = base::ToLower(base::TrimSpace(title));
  std::string slug;
  bool pendingDash = false;
  for (const char c : lower) {
    if (!isSlugChar(c)) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !slug.empty()) slug += '-';
    pendingDash = false;
    slug += c;
  }
  if (slug.size() > 80) slug = std::string(trimChars(std::string_view(slug).substr(0, 80), "-"));
  return slug.empty() ? "note" : slug;
}

std::string ExportFileName(std::string_view date, std::string_view title, std::string_view extension) {
  return fmt::format("{}-{}.{}", normalizeDatePrefix(date), SlugifyTitle(title), normalizeExtension(extension));
}

Result<std::string> RenderNotePDF(std::string_view title, std::string_view markdown) {
  if (ContainsPGPCiphertext(title) || ContainsPGPCiphertext(markdown)) return ErrEncryptedContent;
  if (markdown.size() > kMaxMarkdownBytes) return ErrContentTooLarge;
  std::string buf;
  const std::vector<styledLine> lines = layoutNoteLines(title, stripYAMLFrontmatter(markdown, buf));
  const std::vector<std::size_t> starts = pageStarts(lines);
  std::vector<std::string> streams(starts.size());
  for (std::size_t p = 0; p < starts.size(); ++p) {
    const std::size_t end = p + 1 < starts.size() ? starts[p + 1] : lines.size();
    streams[p].reserve((end - starts[p]) * 112 + 8);
    renderPageStream(streams[p], lines.data() + starts[p], end - starts[p]);
  }
  return assemblePDF(streams);
}

}  // namespace zz::synchub::pdfexport
