#include "internal/synchub/pdfexport/pdfexport.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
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

// One laid-out line: its text, font, size and the distance in points from
// its baseline to the next line's. An empty text draws nothing but still
// takes its step.
struct styledLine {
  std::string_view text;
  bool bold = false;
  int size = 11;
  int step = 14;
};

styledLine titleLine(std::string_view text) { return {text, true, 16, 24}; }
styledLine headingLine(std::string_view text) { return {text, true, 13, 18}; }
styledLine bodyLine(std::string_view text) { return {text, false, 11, 14}; }
styledLine blankLine() { return {{}, false, 11, 14}; }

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

// The line being filled: a view of the source while its words stand
// there joined by single spaces (the usual case, which copies nothing),
// else its own copy.
class currentLine {
 public:
  explicit currentLine(std::string& buf) : buf_(buf) {}

  bool empty() const { return view_.empty() && !owned_; }
  std::size_t runes() const { return runes_; }
  std::string_view text() const { return owned_ ? std::string_view(buf_) : view_; }

  void start(word w) {
    owned_ = false;
    view_ = w.text;
    runes_ = w.runes;
  }
  void append(word w) {
    const char* end = view_.data() + view_.size();
    if (!owned_ && w.text.data() == end + 1 && *end == ' ') {
      view_ = std::string_view(view_.data(), view_.size() + 1 + w.text.size());
    } else {
      if (!owned_) buf_.assign(view_);
      owned_ = true;
      buf_ += ' ';
      buf_ += w.text;
    }
    runes_ += 1 + w.runes;
  }
  void clear() {
    owned_ = false;
    view_ = {};
    runes_ = 0;
  }

 private:
  std::string& buf_;
  std::string_view view_;
  bool owned_ = false;
  std::size_t runes_ = 0;
};

// Adds the word to the current line, or starts a new line with it; a word
// longer than the width is cut into lines of its own first. Finished lines
// go to emit in order.
template <class Emit>
void appendWordWrapped(currentLine& current, word w, std::size_t width, Emit& emit) {
  while (w.runes > width) {
    if (!current.empty()) {
      emit(current.text());
      current.clear();
    }
    const std::size_t cut = runeOffset(w.text, width);
    emit(w.text.substr(0, cut));
    w.text.remove_prefix(cut);
    w.runes -= width;
  }
  if (!current.empty()) {
    if (current.runes() + 1 + w.runes <= width) {
      current.append(w);
      return;
    }
    emit(current.text());
  }
  current.start(w);
}

// White space as Go's unicode.IsSpace has it, for the ASCII range.
constexpr bool kAsciiSpace[128] = {
    false, false, false, false, false, false, false, false, false, true,  true,  true,  true,  true,  false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    true,  false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
};

// Whether the character at s[i] is white space; its length in len.
inline bool spaceAt(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return kAsciiSpace[c];
  }
  return isSpaceRune(base::DecodeRune(s, i, len));
}

// WrapLine, each line handed to emit as it is made (a view valid during
// the call); `scratch` is space the caller may reuse between calls.
template <class Emit>
void wrapWords(std::string_view line, int width, std::string& scratch, Emit&& emit) {
  line = line.substr(0, line.find_last_not_of(" \t\r") + 1);  // npos + 1 is 0
  const std::size_t w = width <= 0 ? kBodyWrap : static_cast<std::size_t>(width);
  currentLine current(scratch);
  bool any = false;
  auto counted = [&](std::string_view piece) {
    any = true;
    emit(piece);
  };
  const std::size_t n = line.size();
  std::size_t i = 0, len = 0;
  while (i < n) {
    while (i < n && spaceAt(line, i, len)) i += len;
    if (i == n) break;
    const std::size_t start = i;
    std::size_t runes = 0;
    while (i < n && !spaceAt(line, i, len)) {
      i += len;
      ++runes;
    }
    appendWordWrapped(current, word{line.substr(start, i - start), runes}, w, counted);
  }
  if (!current.empty()) counted(current.text());
  if (!any) emit(std::string_view());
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
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of printable ASCII that need no escape go in whole.
    std::size_t j = i;
    while (j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 32 || c > 126 || c == '\\' || c == '(' || c == ')') break;
      ++j;
    }
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    std::size_t len = 0;
    const std::int32_t r = runeAt(s, j, len);
    i = j + len;
    if (r >= 32 && r <= 126) {
      out += '\\';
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

void appendInt(std::string& out, std::size_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The file, made as the lines are laid out. Each page's content stream is
// built in a scratch buffer, one line at a time; a line
// starts the next page once this one holds kLinesPerPage lines or the
// line's baseline would fall below the bottom margin. A full page is
// written with its page object after the pages before it. The header and
// objects 1 to 4 (the catalog, the page tree naming every page, the two
// fonts) go in front at the end, followed by the cross-reference table and
// the trailer. Objects are numbered 1, 2, 3, 4, then for page
// i the page 2i+5 and its content stream 2i+6.
class pdfWriter {
 public:
  explicit pdfWriter(std::size_t expectedBytes) {
    out_.reserve(expectedBytes);
    startPage();
  }

  void add(const styledLine& l) {
    if (onPage_ == kLinesPerPage || baseline_ < kBottomMargin) {
      endPage();
      startPage();
    }
    if (!l.text.empty()) {
      page_ += l.bold ? "/F2 " : "/F1 ";
      appendInt(page_, static_cast<std::size_t>(l.size));
      page_ += " Tf\n1 0 0 1 ";
      appendInt(page_, kLeftMargin);
      page_ += ' ';
      appendInt(page_, static_cast<std::size_t>(baseline_));  // never below the bottom margin
      page_ += " Tm\n(";
      appendEscaped(page_, l.text);
      page_ += ") Tj\n";
    }
    ++onPage_;
    baseline_ -= l.step;
  }

  std::string finish() && {
    endPage();
    std::string head;
    head.reserve(512 + 12 * pages_);
    std::vector<std::size_t> headOffsets;
    auto object = [&](auto&& writeContent) {
      headOffsets.push_back(head.size());
      appendInt(head, headOffsets.size());
      head += " 0 obj\n";
      writeContent();
      head += "\nendobj\n";
    };
    head += "%PDF-1.4\n";
    object([&] { head += "<< /Type /Catalog /Pages 2 0 R >>"; });
    object([&] {
      head += "<< /Type /Pages /Kids [";
      for (std::size_t i = 0; i < pages_; ++i) {
        if (i) head += ' ';
        appendInt(head, 2 * i + 5);
        head += " 0 R";
      }
      head += "] /Count ";
      appendInt(head, pages_);
      head += " >>";
    });
    object([&] { head += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"; });
    object([&] { head += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"; });
    out_.insert(0, head);

    const std::size_t objects = headOffsets.size() + pageOffsets_.size();
    const std::size_t xref = out_.size();
    auto it = std::back_inserter(out_);
    fmt::format_to(it, "xref\n0 {}\n0000000000 65535 f \n", objects + 1);
    for (const std::size_t off : headOffsets) fmt::format_to(it, "{:010d} 00000 n \n", off);
    for (const std::size_t off : pageOffsets_) fmt::format_to(it, "{:010d} 00000 n \n", off + head.size());
    fmt::format_to(it, "trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects + 1, xref);
    return std::move(out_);
  }

 private:
  void startPage() {
    page_.clear();
    page_ += "BT\n";
    onPage_ = 0;
    baseline_ = kFirstBaseline;
  }

  void endPage() {
    page_ += "ET\n";
    const std::size_t i = pages_++;
    pageOffsets_.push_back(out_.size());
    appendInt(out_, 2 * i + 5);
    out_ += " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    appendInt(out_, kPageWidth);
    out_ += ' ';
    appendInt(out_, kPageHeight);
    out_ += "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ";
    appendInt(out_, 2 * i + 6);
    out_ += " 0 R >>\nendobj\n";
    pageOffsets_.push_back(out_.size());
    appendInt(out_, 2 * i + 6);
    out_ += " 0 obj\n<< /Length ";
    appendInt(out_, page_.size());
    out_ += " >>\nstream\n";
    out_ += page_;
    out_ += "endstream\nendobj\n";
  }

  std::string out_;                       // the page objects so far; everything else is added by finish
  std::string page_;                      // the content stream of the page being filled
  std::vector<std::size_t> pageOffsets_;  // in out_, before the head goes in front
  std::size_t pages_ = 0;
  int onPage_ = 0;
  int baseline_ = kFirstBaseline;
};

// The lines of one body line: a blank line, headings for a line beginning
// with "#" (the marks and the space after them dropped), else body lines.
void appendBodyLine(std::string_view line, std::string& scratch, pdfWriter& pdf) {
  std::string_view t = base::TrimSpace(line);
  if (t.empty()) {
    pdf.add(blankLine());
    return;
  }
  if (t.front() == '#') {
    t.remove_prefix(std::min(t.find_first_not_of('#'), t.size()));
    wrapWords(base::TrimSpace(t), kHeadingWrap, scratch, [&](std::string_view p) { pdf.add(headingLine(p)); });
    return;
  }
  wrapWords(t, kBodyWrap, scratch, [&](std::string_view p) { pdf.add(bodyLine(p)); });
}

// The title (or "Untitled Note"), a blank line, then every line of the
// body.
void layoutNoteLines(std::string_view title, std::string_view body, pdfWriter& pdf) {
  std::string scratch;
  std::string_view t = base::TrimSpace(title);
  if (t.empty()) t = "Untitled Note";
  wrapWords(t, kTitleWrap, scratch, [&](std::string_view p) { pdf.add(titleLine(p)); });
  pdf.add(blankLine());
  for (;;) {
    const std::size_t nl = body.find('\n');
    appendBodyLine(body.substr(0, nl), scratch, pdf);
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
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
  std::vector<std::string> lines;
  std::string scratch;
  wrapWords(line, width, scratch, [&](std::string_view piece) { lines.emplace_back(piece); });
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
  const std::string_view body = stripYAMLFrontmatter(markdown, buf);
  // Escaped text and the drawing operators come to about half again the
  // text's size; the head and the table come on top.
  pdfWriter pdf(body.size() + body.size() / 2 + 16384);
  layoutNoteLines(title, body, pdf);
  return std::move(pdf).finish();
}

}  // namespace zz::synchub::pdfexport
