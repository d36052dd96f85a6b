/*
 * Turns the HTML of a note into Markdown and tidies Markdown text. HTMLToMarkdown first tries
 * SimpleNotesReader, a single pass that gives up with nullopt on markup it cannot be sure of; then
 * htmlToMarkdownByParser mends the nesting, parses the text and walks the tree with TreeRenderer.
 * Both routes write through Output, whose stack of buffers lets an element's content be finished
 * before its marks are added, and both end in SanitizeMarkdown. The two must render alike, so a
 * change to what one accepts or emits needs its match in the other.
 */
#include "internal/macnotes/markdown.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/text.h"
#include "internal/htmltree/mend.h"
#include "internal/htmltree/parse.h"

namespace zz::macnotes {

namespace {

using htmltree::KnownTag;
using htmltree::NodeView;
using htmltree::ParsedKind;

// These three marks take three bytes each in UTF-8, which is why the code below cuts them off by
// size() and not by one character.
constexpr std::string_view kBallotBox = "\u2610";
constexpr std::string_view kBallotBoxChecked = "\u2611";
constexpr std::string_view kCheckMark = "\u2713";

// The new text of a line whose checklist mark is normalised, or false when
// the line has none.
bool normalizedChecklist(std::string_view t, std::string& out) {
  // Every mark begins with "-" or with the byte E2 of the three symbols.
  if (t.empty() || (t[0] != '-' && t[0] != '\xE2')) return false;
  // The text after the mark, which may lack the blank that the normalised mark brings with it.
  std::string_view rest;
  const char* mark = nullptr;
  if (base::HasPrefix(t, "- [ ]")) {
    mark = "- [ ] ", rest = t.substr(5);
  } else if (base::HasPrefix(t, "- [x]") || base::HasPrefix(t, "- [X]")) {
    mark = "- [x] ", rest = t.substr(5);
  } else if (base::HasPrefix(t, kBallotBox)) {
    mark = "- [ ] ", rest = t.substr(kBallotBox.size());
  } else if (base::HasPrefix(t, kBallotBoxChecked)) {
    mark = "- [x] ", rest = t.substr(kBallotBoxChecked.size());
  } else if (base::HasPrefix(t, kCheckMark)) {
    mark = "- [x] ", rest = t.substr(kCheckMark.size());
  } else {
    return false;
  }
  // Written only when a mark was found. "- [X]  done" gives "- [x] done", and a ballot box
  // directly followed by "milk" gives "- [ ] milk".
  out = mark;
  out += base::TrimSpace(rest);
  return true;
}

// Tag numbers come from KnownTag at run time, so renderingOf compares them one by one instead of
// switching on constants.
struct Tags {
  int head = KnownTag("head"), script = KnownTag("script"), style = KnownTag("style"), noscript = KnownTag("noscript");
  int b = KnownTag("b"), strong = KnownTag("strong"), i = KnownTag("i"), em = KnownTag("em");
  int p = KnownTag("p"), div = KnownTag("div"), article = KnownTag("article"), section = KnownTag("section");
  int h1 = KnownTag("h1"), h2 = KnownTag("h2"), h3 = KnownTag("h3"), h4 = KnownTag("h4"), h5 = KnownTag("h5"),
      h6 = KnownTag("h6");
  int br = KnownTag("br"), ul = KnownTag("ul"), ol = KnownTag("ol"), li = KnownTag("li"), input = KnownTag("input");
};

const Tags& tags() {
  // Built at the first call, so the lookups do not depend on the order in which static objects of
  // different files are initialised.
  static const Tags t;
  return t;
}

// A line feed unless the buffer is empty or already ends with one.
void lineBreak(std::string& b) {
  if (!b.empty() && b.back() != '\n') b += '\n';
}

// Text with every no-break space made a blank and every NUL dropped.
void appendText(std::string& out, std::string_view t) {
  if (std::memchr(t.data(), '\xC2', t.size()) == nullptr && std::memchr(t.data(), '\0', t.size()) == nullptr) {
    out += t;
    return;
  }
  // Start of the stretch not yet copied. For "a", C2 A0, "b" the loop copies "a" at i = 1, adds a
  // blank and sets from to 3; the final append copies "b".
  std::size_t from = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\0') {
      out.append(t.data() + from, i - from);
      from = i + 1;
    } else if (c == '\xC2' && i + 1 < t.size() && t[i + 1] == '\xA0') {
      out.append(t.data() + from, i - from);
      out += ' ';
      from = i + 2;
      ++i;
    }
  }
  out.append(t.data() + from, t.size() - from);
}

// Only a is folded, so b must be given in lower case: "DOCTYPE" equals "doctype", but "x" does not
// equal "X".
bool equalsFoldedASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Gives an empty view for an input that is not a checkbox, so the caller can append the result
// without a test.
std::string_view checkboxMark(const NodeView& input) {
  bool checkbox = false, checked = false;
  for (std::size_t i = 0; i < input.attributeCount(); ++i) {
    const auto a = input.attribute(i);
    if (a.name == "type" && base::EqualFold(a.value, "checkbox")) checkbox = true;
    // The presence of the attribute counts, whatever its value, as in HTML.
    if (a.name == "checked") checked = true;
  }
  if (!checkbox) return {};
  return checked ? "- [x] " : "- [ ] ";
}

// What happens when an element's children are done.
enum class Close : unsigned char { kNothing, kBlock, kBold, kItalic, kHeading, kList, kItem };

// The Markdown being written: one buffer, and one more for each open
// element whose children are rendered apart (emphasis, headings, items).
class Output {
 public:
  // The first buffer belongs to the document itself and is not popped by a matched close, so bufs_
  // holds one more string than there are open elements with a buffer of their own.
  explicit Output(std::size_t size) {
    bufs_.emplace_back();
    bufs_.back().reserve(size);
  }

  // The reference holds until the next open() or close(), since either may change the vector of
  // buffers.
  std::string& cur() { return bufs_.back(); }
  void text(std::string_view t) { appendText(bufs_.back(), t); }

  // Opens an element rendered by `close` (a heading's level).
  void open(Close close, int level = 0) {
    // The kinds that get a buffer here must be the same ones whose buffer close() pops; a mismatch
    // would put text in the wrong element or pop the document's own buffer.
    switch (close) {
      case Close::kBold:
      case Close::kItalic:
      case Close::kHeading:
      case Close::kItem: bufs_.emplace_back(); break;
      case Close::kBlock:
      case Close::kList: lineBreak(bufs_.back()); break;
      case Close::kNothing: break;
    }
    open_.push_back({close, level});
  }

  void close() {
    // Copied because the entry is popped before its values are used. Something must be open when
    // this is called.
    const Opened f = open_.back();
    open_.pop_back();
    switch (f.close) {
      case Close::kNothing:
      case Close::kList: return;
      case Close::kBlock: lineBreak(bufs_.back()); return;
      default: break;
    }
    // The finished text is moved out before its buffer is popped; out is bound only afterwards and
    // so names the enclosing element's buffer.
    std::string inner = std::move(bufs_.back());
    bufs_.pop_back();
    std::string& out = bufs_.back();
    if (f.close == Close::kBold || f.close == Close::kItalic) {
      // Marks must touch the text to count as emphasis, so the blanks inside are dropped: "a",
      // then a bold " b ", then "c" gives "a**b**c". Blank content returns early and leaves no
      // bare "****".
      const std::string_view text = base::TrimSpace(inner);
      if (text.empty()) return;
      const std::string_view mark = f.close == Close::kBold ? "**" : "*";
      out += mark;
      out += text;
      out += mark;
    } else if (f.close == Close::kHeading) {
      const std::string text = base::CollapseSpace(inner);
      if (text.empty()) return;
      // The heading starts on a new line and ends with a line feed: "abc" followed by a level 2
      // heading "Plan" gives "abc", then "## Plan".
      lineBreak(out);
      out.append(static_cast<std::size_t>(f.level), '#');
      out += ' ';
      out += text;
      out += '\n';
    } else {
      // An item is one line of Markdown, so a list nested in it is flattened: an item "x" holding
      // a list with the item "a" has the inner text "x", line feed, "- a" and comes out as "- x -
      // a".
      for (char& c : inner) {
        if (c == '\n') c = ' ';
      }
      const std::string_view text = base::TrimSpace(inner);
      if (text.empty()) return;
      lineBreak(out);
      std::string normalized;
      // The view points into normalized or into inner, and both live until the end of the call.
      const std::string_view line = normalizedChecklist(text, normalized) ? std::string_view(normalized) : text;
      // A checklist mark brings its own hyphen; a plain item "milk" gets one here and becomes "-
      // milk".
      if (!base::HasPrefix(line, "- [ ] ") && !base::HasPrefix(line, "- [x] ")) out += "- ";
      out += line;
      out += '\n';
    }
  }

  std::size_t depth() const { return open_.size(); }
  Close innermost() const { return open_.empty() ? Close::kNothing : open_.back().close; }

  // Closes what is still open, innermost first, so text waiting in inner buffers reaches the
  // document. The buffer is moved out, which ends the use of this object.
  std::string take() {
    while (!open_.empty()) close();
    return std::move(bufs_.front());
  }

 private:
  struct Opened {
    Close close;
    int level;
  };
  std::vector<std::string> bufs_;  // the innermost is written to
  std::vector<Opened> open_;
};

// How an element of the parsed tree renders.
struct Rendered {
  // kSkip drops the element with all it holds, while kChildren, the default, lets an element
  // without a rule of its own pass its content through unmarked.
  enum Kind : unsigned char { kSkip, kChildren, kBr, kInput } kind = kChildren;
  Close close = Close::kNothing;
  int level = 0;
};

Rendered renderingOf(int tag) {
  const Tags& t = tags();
  if (tag == htmltree::kUnknownTag) return {};
  if (tag == t.head || tag == t.script || tag == t.style || tag == t.noscript) return {Rendered::kSkip};
  if (tag == t.b || tag == t.strong) return {Rendered::kChildren, Close::kBold};
  if (tag == t.i || tag == t.em) return {Rendered::kChildren, Close::kItalic};
  if (tag == t.p || tag == t.div || tag == t.article || tag == t.section) return {Rendered::kChildren, Close::kBlock};
  const int headings[] = {t.h1, t.h2, t.h3, t.h4, t.h5, t.h6};
  // Levels count from 1 and the array from 0: h3 is headings[2] and gives level 3, the number of
  // "#" written.
  for (int level = 1; level <= 6; ++level) {
    if (tag == headings[level - 1]) return {Rendered::kChildren, Close::kHeading, level};
  }
  if (tag == t.br) return {Rendered::kBr};
  if (tag == t.ul || tag == t.ol) return {Rendered::kChildren, Close::kList};
  if (tag == t.li) return {Rendered::kChildren, Close::kItem};
  if (tag == t.input) return {Rendered::kInput};
  return {};
}

// The parsed document rendered depth first, with a stack of its own.
class TreeRenderer {
 public:
  explicit TreeRenderer(std::size_t size) : out_(size) {}

  std::string run(const NodeView& root) {
    // The root gets a frame but no out_.open, so the end of its children must not call close();
    // the test on the stack size below sees to that.
    stack_.push_back({root, 0, false});
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const std::size_t n = f.node.childCount();
      if (f.list) {
        // Only the list's own items; anything else in it is dropped.
        while (f.next < n && !isItem(f.node.child(f.next))) ++f.next;
      }
      if (f.next == n) {
        // Must be read before the pop, while the frame being finished is still counted.
        const bool opened = stack_.size() > 1;
        stack_.pop_back();
        if (opened) out_.close();
        continue;
      }
      // The index moves on before visit() is called, because visit() may push a frame and so
      // invalidate f.
      const NodeView c = f.node.child(f.next++);
      if (c.kind() == ParsedKind::kText) {
        out_.text(c.text());
      } else if (c.kind() == ParsedKind::kElement) {
        visit(c);
      }
    }
    return out_.take();
  }

 private:
  struct Frame {
    NodeView node;
    std::size_t next;
    bool list;  // a ul or ol: only its li children count
  };

  static bool isItem(const NodeView& n) { return n.kind() == ParsedKind::kElement && n.tag() == tags().li; }

  void visit(const NodeView& e) {
    const Rendered r = renderingOf(e.tag());
    switch (r.kind) {
      case Rendered::kSkip: return;
      case Rendered::kBr: out_.cur() += '\n'; return;
      case Rendered::kInput: out_.cur() += checkboxMark(e); return;
      case Rendered::kChildren: break;
    }
    // The open and the push go together: the frame's end in run() calls the matching close().
    out_.open(r.close, r.level);
    stack_.push_back({e, 0, r.close == Close::kList});
  }

  Output out_;
  std::vector<Frame> stack_;
};
// The simple markup Notes writes, read in one pass without building a
// tree: a page of divs, paragraphs, headings, lists, emphasis, line breaks
// and checkboxes, every element closed where it was opened. It renders to
// exactly what the parsed tree renders to, because for such markup the
// HTML5 tree builder keeps the elements as written. Anything whose tree
// could differ (an element closed out of order or implied, a block inside
// a paragraph, a heading inside a heading, a link inside a link, an item
// outside its list, another element inside a list, tables, forms, raw text
// in the body, character references other than the five common names and
// plain numeric ones, carriage returns, NULs, deep nesting, content after
// the body) gives nullopt and the caller parses the text instead.
class SimpleNotesReader {
 public:
  explicit SimpleNotesReader(std::string_view html) : in_(html), out_(html.size()) {}

  // Either the whole input is read or nullopt is returned and the partial output is thrown away.
  // Elements still open when the input ends are accepted, and take() closes them.
  std::optional<std::string> run() {
    // Comes first, since the later steps rely on it: isSpace, for one, does not know the carriage
    // return.
    if (!keptAsIs(in_)) return std::nullopt;
    while (at_ < in_.size()) {
      std::size_t end = at_;
      while (end < in_.size() && in_[end] != '<' && in_[end] != '&') ++end;
      if (end > at_ && !text(in_.substr(at_, end - at_))) return std::nullopt;
      // text() leaves at_ alone, so it is moved here; reference() and markup() move it themselves
      // whenever they succeed, which keeps the loop going forward.
      at_ = end;
      if (at_ == in_.size()) break;
      const bool ok = in_[at_] == '&' ? reference() : markup();
      if (!ok) return std::nullopt;
    }
    return out_.take();
  }

 private:
  // Phases only move forward, though some may be passed over: a page without a head goes from
  // kBefore straight to kBody.
  enum class Phase : unsigned char { kBefore, kHead, kAfterHead, kBody, kAfterBody };
  // What the tree builder does with an element of the subset.
  enum class Builds : unsigned char { kPlain, kBlock, kParagraph, kList, kItem, kHeading, kLink, kVoid };
  // Holds two separate answers: builds decides whether the element is accepted where it stands,
  // close how it renders. A blockquote is a block to the tree builder but adds nothing to the
  // Markdown.
  struct Element {
    std::string_view name;
    Builds builds;
    Close close;
    int level;
    bool br, input;
  };
  struct Opened {
    const Element* e;
  };

  // The name must be in lower case and not empty, as its first character is read without a check;
  // markup() provides both. Null means the element is outside the subset.
  static const Element* lookup(std::string_view name) {
    static const Element table[] = {
        {"div", Builds::kBlock, Close::kBlock, 0, false, false},
        {"p", Builds::kParagraph, Close::kBlock, 0, false, false},
        {"article", Builds::kBlock, Close::kBlock, 0, false, false},
        {"section", Builds::kBlock, Close::kBlock, 0, false, false},
        {"blockquote", Builds::kBlock, Close::kNothing, 0, false, false},
        {"ul", Builds::kList, Close::kList, 0, false, false},
        {"ol", Builds::kList, Close::kList, 0, false, false},
        {"li", Builds::kItem, Close::kItem, 0, false, false},
        {"h1", Builds::kHeading, Close::kHeading, 1, false, false},
        {"h2", Builds::kHeading, Close::kHeading, 2, false, false},
        {"h3", Builds::kHeading, Close::kHeading, 3, false, false},
        {"h4", Builds::kHeading, Close::kHeading, 4, false, false},
        {"h5", Builds::kHeading, Close::kHeading, 5, false, false},
        {"h6", Builds::kHeading, Close::kHeading, 6, false, false},
        {"b", Builds::kPlain, Close::kBold, 0, false, false},
        {"strong", Builds::kPlain, Close::kBold, 0, false, false},
        {"i", Builds::kPlain, Close::kItalic, 0, false, false},
        {"em", Builds::kPlain, Close::kItalic, 0, false, false},
        {"u", Builds::kPlain, Close::kNothing, 0, false, false},
        {"s", Builds::kPlain, Close::kNothing, 0, false, false},
        {"strike", Builds::kPlain, Close::kNothing, 0, false, false},
        {"tt", Builds::kPlain, Close::kNothing, 0, false, false},
        {"code", Builds::kPlain, Close::kNothing, 0, false, false},
        {"font", Builds::kPlain, Close::kNothing, 0, false, false},
        {"span", Builds::kPlain, Close::kNothing, 0, false, false},
        {"sup", Builds::kPlain, Close::kNothing, 0, false, false},
        {"sub", Builds::kPlain, Close::kNothing, 0, false, false},
        {"a", Builds::kLink, Close::kNothing, 0, false, false},
        {"br", Builds::kVoid, Close::kNothing, 0, true, false},
        {"img", Builds::kVoid, Close::kNothing, 0, false, false},
        {"wbr", Builds::kVoid, Close::kNothing, 0, false, false},
        {"input", Builds::kVoid, Close::kNothing, 0, false, true},
    };
    for (const Element& e : table) {
      if (e.name.size() == name.size() && e.name[0] == name[0] && e.name == name) return &e;
    }
    return nullptr;
  }

  // Whether the parser reads every character as it stands: valid UTF-8
  // with no byte order mark, no carriage return (made a line feed), and
  // none of the characters it reads as U+FFFD (C0 controls but tab, line
  // feed and form feed, DEL, C1 controls, noncharacters).
  static bool keptAsIs(std::string_view s) {
    if (base::HasPrefix(s, "\xEF\xBB\xBF") || !base::ValidUTF8(s)) return false;
    // Plain char may be signed, and then the comparisons with values from 0x7F up would go wrong.
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = b[i];
      if (c < 0x20) {
        if (c != '\t' && c != '\n' && c != '\f') return false;
      } else if (c == 0x7F) {
        return false;
      } else if (c == 0xC2 && i + 1 < n && b[i + 1] >= 0x80 && b[i + 1] <= 0x9F) {
        // C2 80 to C2 9F are the C1 controls, U+0080 to U+009F.
        return false;
      } else if (c == 0xEF && i + 2 < n &&
                 ((b[i + 1] == 0xB7 && b[i + 2] >= 0x90 && b[i + 2] <= 0xAF) ||
                  (b[i + 1] == 0xBF && (b[i + 2] == 0xBE || b[i + 2] == 0xBF)))) {
        // EF B7 90 to EF B7 AF are U+FDD0 to U+FDEF; EF BF BE and EF BF BF are U+FFFE and U+FFFF.
        return false;
      } else if (c >= 0xF0 && i + 3 < n && (b[i + 1] & 0x0F) == 0x0F && b[i + 2] == 0xBF &&
                 (b[i + 3] == 0xBE || b[i + 3] == 0xBF)) {
        // The last two code points of the higher planes: U+1FFFE, for instance, is F0 9F BF BE,
        // with a low half of F in its second byte.
        return false;
      }
    }
    return true;
  }

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }
  static bool allSpace(std::string_view t) {
    for (char c : t) {
      if (!isSpace(c)) return false;
    }
    return true;
  }
  static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  // Looks at the innermost element only, so text inside an item counts as the item's and not as
  // the list's.
  bool inList() const { return !open_.empty() && open_.back().e->builds == Builds::kList; }
  bool anyOpen(Builds b) const {
    for (const Opened& o : open_) {
      if (o.e->builds == b) return true;
    }
    return false;
  }

  // Body text, once the body has begun; white space before and after it
  // says nothing.
  bool text(std::string_view t) {
    if (phase_ != Phase::kBody) {
      // White space outside the body is dropped without starting it; other text starts the body
      // before or after the head, and gives up inside the head or after the body.
      if (allSpace(t)) return true;
      if (phase_ == Phase::kBefore || phase_ == Phase::kAfterHead) {
        phase_ = Phase::kBody;
      } else {
        return false;
      }
    }
    if (inList()) return true;  // a list keeps only its items
    out_.text(t);
    return true;
  }

  bool reference() {
    const std::string_view rest = in_.substr(at_ + 1);
    // An ampersand before white space, "<", another "&" or the end of the input stands for itself.
    // Just that one character is consumed, and run() reads the next.
    if (rest.empty() || isSpace(rest[0]) || rest[0] == '<' || rest[0] == '&') {
      ++at_;
      return text("&");
    }
    const std::size_t semi = rest.find(';');
    // The longest form accepted below is eight characters, as in "#x10FFFF". An ampersand without
    // a semicolon close by is left to the parser.
    if (semi == std::string_view::npos || semi > 10) return false;
    const std::string_view name = rest.substr(0, semi);
    // Counts the "&" and the ";" as well: for "&amp;" semi is 3 and at_ moves by 5.
    at_ += semi + 2;
    if (name == "amp") return text("&");
    if (name == "lt") return text("<");
    if (name == "gt") return text(">");
    if (name == "quot") return text("\"");
    if (name == "apos") return text("'");
    // A plain blank, the same as appendText makes of a no-break space given as a character or by
    // number.
    if (name == "nbsp") return text(" ");
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Six digits reach at most 0xFFFFFF, so cp cannot overflow; leading zeros beyond that are left
    // to the parser.
    if (digits.empty() || digits.size() > 6) return false;
    std::uint32_t cp = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && lower(c) >= 'a' && lower(c) <= 'f') {
        d = lower(c) - 'a' + 10;
      } else {
        return false;
      }
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // Only characters the parser keeps as they are.
    const bool plain = cp == '\t' || cp == '\n' || (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0xD800) ||
                       (cp >= 0xE000 && cp < 0xFDD0) || (cp > 0xFDEF && cp <= 0x10FFFF && (cp & 0xFFFE) != 0xFFFE);
    // Refuses controls, surrogates and noncharacters. HTML maps numbers from 128 to 159 to other
    // characters, so &#128; must go to the parser and not be encoded as it stands.
    if (!plain) return false;
    char buf[4];
    std::size_t n;
    if (cp < 0x80) {
      buf[0] = static_cast<char>(cp), n = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (cp >> 6)), buf[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
      // Three bytes, worked for &#9744;, which is 0x2610: E0 with 2 gives E2, 80 with 0x18 gives
      // 98, 80 with 0x10 gives 90, the empty ballot box.
      buf[0] = static_cast<char>(0xE0 | (cp >> 12)), buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (cp >> 18)), buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), buf[3] = static_cast<char>(0x80 | (cp & 0x3F)), n = 4;
    }
    return text(std::string_view(buf, n));
  }

  // A comment, a doctype, a start or an end tag at at_.
  bool markup() {
    const std::string_view rest = in_.substr(at_);
    if (rest.size() < 2) return false;
    if (base::HasPrefix(rest, "<!--")) {
      const std::string_view body = rest.substr(4);
      // HTML ends a comment at once at these two openings, so the search for "-->" would skip too
      // much.
      if (base::HasPrefix(body, ">") || base::HasPrefix(body, "->")) return false;
      const std::size_t end = body.find("-->");
      // HTML also lets "--!>" end a comment, so a "--!" within the body leaves the decision to the
      // parser.
      if (end == std::string_view::npos || body.substr(0, end).find("--!") != std::string_view::npos) return false;
      at_ += 4 + end + 3;
      return true;
    }
    if (rest[1] == '!') {
      // Nine characters are the "<!" and the seven letters of the word, so substr compares a full
      // name.
      if (phase_ != Phase::kBefore || rest.size() < 9 || !equalsFoldedASCII(rest.substr(2, 7), "doctype")) return false;
      const std::size_t end = rest.find('>');
      if (end == std::string_view::npos) return false;
      at_ += end + 1;
      return true;
    }
    const bool endTag = rest[1] == '/';
    const std::size_t nameAt = endTag ? 2 : 1;
    if (nameAt >= rest.size() || !isAlpha(rest[nameAt])) {
      // HTML reads "</" before a non-letter and "<?" in special ways, so these go to the parser.
      if (endTag || rest[1] == '?') return false;
      ++at_;
      return text("<");  // a "<" that opens no tag is text
    }
    std::size_t i = nameAt;
    bool upper = false;
    for (; i < rest.size() && !isSpace(rest[i]) && rest[i] != '/' && rest[i] != '>'; ++i) {
      if (rest[i] >= 'A' && rest[i] <= 'Z') upper = true;
    }
    // Declared outside the branch because name may view it until startElement or endElement
    // returns.
    std::string lowered;
    std::string_view name = rest.substr(nameAt, i - nameAt);
    if (upper) {
      for (char c : name) lowered += lower(c);
      name = lowered;
    }
    bool checkbox = false, checked = false;
    if (endTag) {
      const std::size_t close = rest.find('>', i);
      if (close == std::string_view::npos) return false;
      const std::string_view between = rest.substr(i, close - i);
      // An end tag may hold white space before ">", but one with attributes or a slash is refused.
      if (!allSpace(between)) return false;
      at_ += close + 1;
      return endElement(name);
    }
    // Attributes: only a checkbox's type and checked are read.
    for (;;) {
      while (i < rest.size() && (isSpace(rest[i]) || rest[i] == '/')) ++i;
      if (i >= rest.size()) return false;
      if (rest[i] == '>') break;
      const std::size_t nameStart = i;
      ++i;  // a first "=" belongs to the name
      while (i < rest.size() && !isSpace(rest[i]) && rest[i] != '/' && rest[i] != '>' && rest[i] != '=') ++i;
      const std::string_view attr = rest.substr(nameStart, i - nameStart);
      while (i < rest.size() && isSpace(rest[i])) ++i;
      std::string_view value;
      if (i < rest.size() && rest[i] == '=') {
        ++i;
        while (i < rest.size() && isSpace(rest[i])) ++i;
        if (i >= rest.size()) return false;
        if (rest[i] == '"' || rest[i] == '\'') {
          // Looks for the same quote character, so a ">" inside a quoted value does not end the
          // tag.
          const std::size_t endQuote = rest.find(rest[i], i + 1);
          if (endQuote == std::string_view::npos) return false;
          value = rest.substr(i + 1, endQuote - i - 1);
          i = endQuote + 1;
        } else if (rest[i] != '>') {
          // An unquoted value may hold slashes: href=a/b is one value, though between attributes a
          // slash is skipped.
          const std::size_t from = i;
          while (i < rest.size() && !isSpace(rest[i]) && rest[i] != '>') ++i;
          value = rest.substr(from, i - from);
        }
      }
      if (equalsFoldedASCII(attr, "type") && !seenType_) {
        // A character reference could spell out part of "checkbox", and values are not decoded
        // here. Of several type attributes the first counts, as in HTML.
        if (value.find('&') != std::string_view::npos) return false;
        checkbox = base::EqualFold(value, "checkbox");
        seenType_ = true;
      }
      if (equalsFoldedASCII(attr, "checked")) checked = true;
    }
    // Ready for the next tag. The early returns skip this, but they end the whole reading.
    seenType_ = false;
    // Moved before the call, because skipRawText starts its search at at_.
    at_ += i + 1;
    return startElement(name, checkbox, checked);
  }

  bool startElement(std::string_view name, bool checkbox, bool checked) {
    if (phase_ == Phase::kBefore && name == "html") return true;
    if (phase_ == Phase::kBefore && name == "head") {
      phase_ = Phase::kHead;
      return true;
    }
    if (phase_ != Phase::kBody && phase_ != Phase::kAfterBody) {
      // What the head holds says nothing.
      if (name == "meta" || name == "link" || name == "base") return true;
      if (name == "title" || name == "style") return skipRawText(name);
      // Another element inside an open head would make the tree builder close the head itself, so
      // the parser decides.
      if (phase_ == Phase::kHead) return false;
      if (name == "body") {
        phase_ = Phase::kBody;
        return true;
      }
      // An element of the page's content begins the body when no body tag was written.
      phase_ = Phase::kBody;
    }
    if (phase_ != Phase::kBody) return false;
    const Element* e = lookup(name);
    // Refuses both mismatches at once: something other than an item directly in a list, and an
    // item whose innermost open element is not a list.
    if (!e || inList() != (e->builds == Builds::kItem)) return false;
    switch (e->builds) {
      case Builds::kBlock:
      case Builds::kParagraph:
      case Builds::kList:
      case Builds::kItem:
        // HTML closes an open paragraph when one of these begins, even from within a span, so the
        // whole stack is searched and not just its top.
        if (anyOpen(Builds::kParagraph)) return false;
        break;
      case Builds::kHeading:
        if (anyOpen(Builds::kParagraph) || anyOpen(Builds::kHeading)) return false;
        break;
      case Builds::kLink:
        if (anyOpen(Builds::kLink)) return false;
        break;
      case Builds::kVoid:
        // Void elements have no end tag, so they are written at once and not pushed; img and wbr
        // leave nothing.
        if (e->br) out_.cur() += '\n';
        if (e->input && checkbox) out_.cur() += checked ? "- [x] " : "- [ ] ";
        return true;
      case Builds::kPlain: break;
    }
    if (open_.size() >= kMaxSimpleDepth) return false;
    // open_ and out_ grow together here and shrink together in endElement, so the close that runs
    // belongs to the element being ended.
    open_.push_back({e});
    out_.open(e->close, e->level);
    return true;
  }

  bool endElement(std::string_view name) {
    if (phase_ == Phase::kHead && name == "head") {
      phase_ = Phase::kAfterHead;
      return true;
    }
    if (name == "body" || name == "html") {
      // HTML has its own rules for elements left open at the end of the body, so this is accepted
      // only when none are.
      if (!open_.empty() || phase_ == Phase::kHead) return false;
      phase_ = Phase::kAfterBody;
      return true;
    }
    // The end tag must match the element opened last: a bold closed while an italic inside it is
    // still open gives up.
    if (phase_ != Phase::kBody || open_.empty() || open_.back().e->name != name) return false;
    open_.pop_back();
    out_.close();
    return true;
  }

  // A title's or a style's text up to its end tag, skipped.
  bool skipRawText(std::string_view name) {
    const std::string endTag = "</" + std::string(name);
    std::size_t from = at_;
    for (;;) {
      const std::size_t hit = in_.find("</", from);
      if (hit == std::string_view::npos) return false;
      // The name alone is compared. For "</titles>" the "s" left before ">" is not white space, so
      // the reader gives up below.
      if (hit + endTag.size() <= in_.size() && equalsFoldedASCII(in_.substr(hit, endTag.size()), endTag)) {
        const std::size_t close = in_.find('>', hit);
        if (close == std::string_view::npos || !allSpace(in_.substr(hit + endTag.size(), close - hit - endTag.size()))) {
          return false;
        }
        at_ = close + 1;
        return true;
      }
      from = hit + 2;
    }
  }

  // Past this many open elements the parser's own path (and its cap)
  // decides.
  static constexpr std::size_t kMaxSimpleDepth = 256;

  std::string_view in_;
  // Everything before this offset has been read and its effect is in phase_, open_ and out_.
  std::size_t at_ = 0;
  Phase phase_ = Phase::kBefore;
  bool seenType_ = false;
  std::vector<Opened> open_;
  Output out_;
};

}  // namespace

// The mark must stand at the very start, as leading blanks are not skipped here. Text without one
// comes back unchanged.
std::string normalizeChecklistPrefix(std::string_view text) {
  std::string out;
  if (normalizedChecklist(text, out)) return out;
  return std::string(text);
}

std::string SanitizeMarkdown(std::string_view markdown) {
  // NULs out, CR LF and lone CR made LF.
  std::string copy;
  std::string_view text = markdown;
  // The copy is made only when there is something to change; otherwise the lines are read from the
  // caller's text directly.
  if (std::any_of(markdown.begin(), markdown.end(), [](char c) { return c == '\r' || c == '\0'; })) {
    copy.reserve(markdown.size());
    for (std::size_t i = 0; i < markdown.size(); ++i) {
      const char c = markdown[i];
      if (c == '\0') continue;
      if (c == '\r') {
        copy += '\n';
        // Steps over the line feed of a CR LF pair, so the pair gives one line end and not two.
        if (i + 1 < markdown.size() && markdown[i + 1] == '\n') ++i;
        continue;
      }
      copy += c;
    }
    text = copy;
  }
  std::string out;
  out.reserve(text.size());
  bool any = false;       // a non-empty line was kept
  bool lastEmpty = false; // the last line kept was empty
  bool first = true;
  std::string normalized;
  const auto keep = [&](std::string_view line) {
    // Line feeds go between lines and not after them, so the result does not gain one at its end.
    if (!first) out += '\n';
    out += line;
    first = false;
  };
  std::size_t at = 0;
  // With "<=" the piece after the last line feed is read too, even an empty one; at then becomes
  // size + 1 and the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    const std::string_view t = base::TrimSpace(line);
    if (t.empty()) {
      // Drops blank lines at the start and turns a run of them into one: "a", three blank lines
      // and "b" give "a", one blank line, "b".
      if (any && !lastEmpty) {
        keep("");
        lastEmpty = true;
      }
      continue;
    }
    // A mark that normalising changes loses the line's indentation.
    const bool changed = normalizedChecklist(t, normalized) && normalized != t;
    keep(changed ? std::string_view(normalized) : line);
    any = true;
    lastEmpty = false;
  }
  const std::string_view trimmed = base::TrimSpace(out);
  // The backslash keeps a text that begins with "---" from being read as a rule or as the opening
  // of front matter.
  if (base::HasPrefix(trimmed, "---")) return "\\" + std::string(trimmed);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string htmlToMarkdownByParser(std::string_view html) {
  // Nesting past the cap counts as a text the parser cannot take. The pass
  // that finds it also bounds the copies of formatting elements the parser
  // would reopen.
  const htmltree::NestingReport nesting = htmltree::MendNesting(html, true);
  // Falls back to tidying the HTML source as if it were Markdown, so its tags stay in the result,
  // but no text is lost to the cap.
  if (nesting.dropped > 0) return SanitizeMarkdown(html);
  // The view may point into nesting, which must therefore outlive the parse and the rendering.
  const std::string_view text = nesting.mended ? std::string_view(*nesting.mended) : html;
  // The cap was applied by MendNesting just above, so the parser is told not to apply it again.
  const auto parsed = htmltree::ParseDocument(text, {.capNesting = false});
  if (!parsed) return SanitizeMarkdown(html);
  TreeRenderer r(text.size());
  return SanitizeMarkdown(r.run(parsed->root()));
}

std::string HTMLToMarkdown(std::string_view html) {
  // A refusal leaves nothing behind, since the reader is a temporary and the parser starts again
  // from the untouched html.
  if (auto simple = SimpleNotesReader(html).run()) return SanitizeMarkdown(*simple);
  return htmlToMarkdownByParser(html);
}

}  // namespace zz::macnotes
