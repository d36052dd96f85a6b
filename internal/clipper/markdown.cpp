/*
 * Turns a clip into the Markdown body of a note, with the user's remark on top. Both entry points
 * go through convert, which chooses by kind: screenshots and PDFs become a title line and an
 * attachment reference, while other kinds send their HTML nodes through Renderer and then
 * normalizeMarkdownWhitespace. Renderer keeps a stack of frames, one per element whose output
 * depends on its children's; a finished frame hands its text to the frame below. Block outputs
 * bring their own blank lines, and the final pass reduces the surplus.
 */
#include "internal/clipper/markdown.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "internal/clipper/sanitize.h"
#include "internal/ingest/format.h"

namespace zz::clipper {

namespace {

using htmltree::Node;
using htmltree::NodeKind;
using Nodes = std::vector<Node>;

const RE2& nonAlnumPattern() {
  static const RE2 re("[^a-zA-Z0-9]+");
  return re;
}

// Three line feeds or more, that is, more than one blank line in a row.
const RE2& blankRunPattern() {
  static const RE2 re("\n{3,}");
  return re;
}

// What the renderers do with an element, by its name.
enum class Tag : unsigned char {
  // Text nodes and names not in the table; the renderers let the content of such elements through
  // without markup.
  kOther,
  kP,
  kHeading,
  kUl,
  kOl,
  kLi,
  kBr,
  kHr,
  kImg,
  kPre,
  kCode,
  kTable,
  kRowGroup,  // thead, tbody, tfoot
  kTr,
  kCell,  // th, td
  kFigure,
  kFigcaption,
  kBlockquote,
  kContainer,  // div, main, article, section
  kA,
  kEm,
  kStrong,
  kStrike,
};

struct TagInfo {
  Tag tag = Tag::kOther;
  int level = 0;       // of a heading
  bool block = false;  // counts for hasBlockChild
};

// The returned reference points into static data and stays valid. Unknown names share one entry
// that is neither a heading nor a block.
const TagInfo& infoOf(std::string_view name) {
  static const std::unordered_map<std::string_view, TagInfo> table = {
      {"p", {Tag::kP, 0, true}},
      {"h1", {Tag::kHeading, 1, true}},
      {"h2", {Tag::kHeading, 2, true}},
      {"h3", {Tag::kHeading, 3, true}},
      {"h4", {Tag::kHeading, 4, true}},
      {"h5", {Tag::kHeading, 5, true}},
      {"h6", {Tag::kHeading, 6, true}},
      {"ul", {Tag::kUl, 0, true}},
      {"ol", {Tag::kOl, 0, true}},
      {"li", {Tag::kLi, 0, false}},
      {"br", {Tag::kBr, 0, false}},
      {"hr", {Tag::kHr, 0, true}},
      {"img", {Tag::kImg, 0, false}},
      {"pre", {Tag::kPre, 0, true}},
      {"code", {Tag::kCode, 0, false}},
      {"table", {Tag::kTable, 0, true}},
      {"thead", {Tag::kRowGroup, 0, false}},
      {"tbody", {Tag::kRowGroup, 0, false}},
      {"tfoot", {Tag::kRowGroup, 0, false}},
      {"tr", {Tag::kTr, 0, false}},
      {"th", {Tag::kCell, 0, false}},
      {"td", {Tag::kCell, 0, false}},
      {"figure", {Tag::kFigure, 0, true}},
      {"figcaption", {Tag::kFigcaption, 0, false}},
      {"blockquote", {Tag::kBlockquote, 0, true}},
      {"div", {Tag::kContainer, 0, true}},
      {"main", {Tag::kContainer, 0, true}},
      {"article", {Tag::kContainer, 0, true}},
      {"section", {Tag::kContainer, 0, true}},
      {"a", {Tag::kA, 0, false}},
      {"em", {Tag::kEm, 0, false}},
      {"i", {Tag::kEm, 0, false}},
      {"strong", {Tag::kStrong, 0, false}},
      {"b", {Tag::kStrong, 0, false}},
      {"del", {Tag::kStrike, 0, false}},
      {"s", {Tag::kStrike, 0, false}},
  };
  static const TagInfo other;
  // Sanitized names are lower case; a hand-built tree may not be.
  auto it = table.find(name);
  if (it == table.end()) {
    // Tried only after a miss, so lower-case names cost no copy. The temporary string is needed
    // only during the find.
    it = table.find(base::AsciiLower(name));
    if (it == table.end()) return other;
  }
  return it->second;
}

Tag tagOf(const Node& n) { return n.kind == NodeKind::kElement ? infoOf(n.name).tag : Tag::kOther; }

// Looks at direct children only: a div holding a span that holds a p has no block child.
bool hasBlockChild(const Node& n) {
  return std::any_of(n.children.begin(), n.children.end(),
                     [](const Node& c) { return c.kind == NodeKind::kElement && infoOf(c.name).block; });
}

// The first attribute of that name wins. A missing attribute and an empty one both come back
// empty, and the view points into the node.
std::string_view getAttr(const Node& n, std::string_view name) {
  for (const auto& a : n.attributes) {
    if (base::EqualFold(a.name, name)) return a.value;
  }
  return {};
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Escapes the characters that would end or break a destination in parentheses: "a b(1)" becomes
// "a%20b%281%29". A "%" is left alone, so escapes already in the address are not doubled.
std::string escapeLinkDestination(std::string_view raw) {
  const std::string_view s = base::TrimSpace(raw);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      default: out += c;
    }
  }
  return out;
}

// Depth first: texts as they are, a br as a line feed.
std::string extractRawText(const Node& root) {
  std::string out;
  // Each entry is a list of children and the index of the next one. An explicit stack keeps deeply
  // nested pages from exhausting the call stack.
  std::vector<std::pair<const Nodes*, std::size_t>> stack;
  if (root.kind == NodeKind::kText) return root.text;
  stack.emplace_back(&root.children, 0);
  while (!stack.empty()) {
    auto& [kids, i] = stack.back();
    if (i == kids->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before anything is pushed, because emplace_back may move the entries that
    // kids and i refer to. c lies in the tree and stays valid.
    const Node& c = (*kids)[i++];
    if (c.kind == NodeKind::kText) {
      out += c.text;
    } else if (tagOf(c) == Tag::kBr) {
      out += '\n';
    } else if (!c.children.empty()) {
      stack.emplace_back(&c.children, 0);
    }
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not searched again. from must
  // not be empty, or the loop would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string extractAlnumLang(std::string_view classValue) {
  auto language = sanitizeLanguageClass(classValue);
  if (!language) return {};
  std::string name = language->substr(std::string_view("language-").size());
  // Drops everything but ASCII letters and digits, so nothing in the name can disturb the fence
  // line: "Objective-C" ends up as "objectivec".
  RE2::GlobalReplace(&name, nonAlnumPattern(), "");
  return base::AsciiLower(name);
}

// Grows the fence until the code does not contain it: code holding a run of four backticks gets a
// fence of five.
std::string chooseCodeFence(std::string_view code) {
  std::string fence = "```";
  while (code.find(fence) != std::string_view::npos) fence += '`';
  return fence;
}

// The first code child supplies the text, and its language wins over the one on the pre; without
// such a child the pre's whole text is used.
std::string renderCodeBlock(const Node& pre) {
  std::string language = extractAlnumLang(getAttr(pre, "class"));
  const Node* source = &pre;
  for (const auto& c : pre.children) {
    if (tagOf(c) == Tag::kCode) {
      if (std::string own = extractAlnumLang(getAttr(c, "class")); !own.empty()) language = std::move(own);
      source = &c;
      break;
    }
  }
  // The trailing line feeds go because one is put back before the closing fence.
  std::string code = replaceAll(extractRawText(*source), "\r\n", "\n");
  while (!code.empty() && code.back() == '\n') code.pop_back();
  const std::string fence = chooseCodeFence(code);
  return "\n\n" + fence + language + "\n" + code + "\n" + fence + "\n\n";
}

std::string renderCodeSpan(const Node& code) {
  // CRLF is replaced first, so it becomes one space and leaves no carriage return behind.
  std::string text = replaceAll(replaceAll(extractRawText(code), "\r\n", " "), "\n", " ");
  if (text.empty()) return {};
  // The delimiter outruns every backtick run inside; with any backtick
  // inside, one space of padding on each side, which a reader strips again,
  // keeps a backtick at either end from joining the delimiter.
  std::size_t longest = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == '`') ++i, ++run;
    longest = std::max(longest, run);
  }
  if (longest == 0) return "`" + text + "`";
  // For "a``b" the longest run is two, so the delimiter is three backticks and the span reads "```
  // a``b ```".
  const std::string delimiter(longest + 1, '`');
  return delimiter + " " + text + " " + delimiter;
}

// An image without a source, or a "cid:" one with no attachment stored for its id, gives an empty
// string, so no broken image is left in the note.
std::string renderImage(const Node& img, const ClipMarkdownInput& input) {
  const std::string_view source = base::TrimSpace(getAttr(img, "src"));
  if (source.empty()) return {};
  std::string destination(source);
  if (source.size() >= 4 && base::EqualFold(source.substr(0, 4), "cid:")) {
    const std::string_view id = base::TrimSpace(source.substr(4));
    if (!input.Attachments) return {};
    auto it = input.Attachments->find(id);
    if (it == input.Attachments->end() || it->second.empty()) return {};
    destination = it->second;
  }
  const std::string cleanAlt = base::stripControlChars(getAttr(img, "alt"));
  // "<" and ">" as character references, as in text: the alt text is the
  // page's, and a tag in it would stand in the note as written.
  std::string alt;
  // The trimmed view points into cleanAlt, which is why that is a named variable.
  for (char c : base::TrimSpace(cleanAlt)) {
    if (c == '<') {
      alt += "&lt;";
      continue;
    }
    if (c == '>') {
      alt += "&gt;";
      continue;
    }
    // A bare bracket could close the alt text early.
    if (c == '[' || c == ']') alt += '\\';
    alt += c;
  }
  return "![" + alt + "](" + escapeLinkDestination(destination) + ")";
}

// A blank line becomes a lone ">", which holds the quote together: "a", blank, "b" gives "> a",
// ">" and "> b".
std::string quoteLines(std::string_view inner) {
  std::string out = "\n\n";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = inner.find('\n', start);
    const std::string_view line = inner.substr(start, end == std::string_view::npos ? inner.npos : end - start);
    if (start > 0) out += '\n';
    if (base::TrimSpace(line).empty()) {
      out += '>';
    } else {
      out += "> ";
      out += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + "\n\n";
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

// The cells of a table, row by row: rows of its own and of its row groups,
// in order; a row without cells is left out.
struct TableCells {
  std::vector<const Node*> cells;
  std::vector<std::size_t> rowEnds;  // cells[rowEnds[i-1] .. rowEnds[i]) are row i
};

// Descends only into row groups, so the rows of a table nested in a cell do not mix with this
// table's rows.
TableCells collectTableRows(const Node& table) {
  TableCells out;
  std::vector<std::pair<const Nodes*, std::size_t>> stack{{&table.children, 0}};
  while (!stack.empty()) {
    auto& [kids, i] = stack.back();
    if (i == kids->size()) {
      stack.pop_back();
      continue;
    }
    const Node& c = (*kids)[i++];
    const Tag tag = tagOf(c);
    if (tag == Tag::kRowGroup) {
      stack.emplace_back(&c.children, 0);
    } else if (tag == Tag::kTr) {
      const std::size_t before = out.cells.size();
      for (const auto& cell : c.children) {
        if (tagOf(cell) == Tag::kCell) out.cells.push_back(&cell);
      }
      // Compared with the count before the row, so a row without cells adds no end.
      if (out.cells.size() > before) out.rowEnds.push_back(out.cells.size());
    }
  }
  return out;
}

// cells holds the rendered texts in the order of table.cells. The first row serves as the header,
// whatever group it came from, and the widest row sets the number of columns.
std::string formatMarkdownTable(const TableCells& table, std::vector<std::string>& cells) {
  std::size_t columns = 0;
  // The step expression takes the end of row r as the beginning of the next before r goes up.
  for (std::size_t r = 0, begin = 0; r < table.rowEnds.size(); begin = table.rowEnds[r++]) {
    columns = std::max(columns, table.rowEnds[r] - begin);
  }
  if (columns == 0) return {};
  std::string out = "\n\n";
  auto writeRow = [&](std::size_t begin, std::size_t end) {
    out += "| ";
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += " | ";
      // A shorter row is filled up with empty cells. Rows {a, b} and {c} give "| a | b |", "| ---
      // | --- |" and "| c |  |".
      if (begin + c < end) out += cells[begin + c];
    }
    out += " |";
  };
  for (std::size_t r = 0, begin = 0; r < table.rowEnds.size(); begin = table.rowEnds[r++]) {
    if (r > 0) out += '\n';
    writeRow(begin, table.rowEnds[r]);
    if (r == 0) {
      out += "\n| ";
      for (std::size_t c = 0; c < columns; ++c) out += c > 0 ? " | ---" : "---";
      out += " |";
    }
  }
  return out + "\n\n";
}

// The renderers as one walk over an explicit stack. A frame renders one
// element (or the top-level list) whose output is a function of its
// children's outputs: the children are rendered in the frame's walk, their
// outputs gathered, and the frame's finish makes its own output of them.
// An element whose output is only the concatenation of its children's, in
// the walk of the frame it stands in, opens no frame: its children are
// walked in place (a cursor on the frame's own stack).
enum class Walk : unsigned char {
  kBlock,   // renderBlockNode of each child, concatenated
  kInline,  // renderInlineNode of each child, concatenated
  kList,    // renderListItem of each li child, one line block each
  kItem,    // renderListElementChild of each child
  kFigure,  // figcaption or the trimmed block of each child, pieces
  kTable,   // the inline content of each cell
};

enum class Finish : unsigned char {
  kPlain,
  kParagraph,
  kHeading,
  kTrim,
  kWrap,
  kAnchor,
  kQuote,        // block children; when empty, the inline content
  kQuoteInline,  // the inline content of a quote without block content
  kCaption,
  kCell,
  kFigure,
  kList,
  kItem,
  kTable,
};

// Where a child's output goes in a list item: the item's text, or one of
// its nested blocks.
enum class Slot : unsigned char { kText, kNested };

// Block and inline walks gather their output in acc; list, figure and table walks gather pieces in
// parts. An item uses both: acc for its text, parts for the lists nested in it.
struct Frame {
  const Node* node = nullptr;  // null for the top-level list
  Walk walk = Walk::kBlock;
  Finish finish = Finish::kPlain;
  Slot slot = Slot::kText;  // where this frame's output goes in its parent
  // The innermost list of children being walked is last; elements walked in place add their own on
  // top.
  std::vector<std::pair<const Nodes*, std::size_t>> cursors;
  std::string acc;
  std::vector<std::string> parts;
  std::string_view marker;  // kWrap
  int level = 0;            // kHeading
  // kList: ordered, nested, its counter and the indent of its lines;
  // kItem: the start of its line and the indent of a list nested in it.
  bool ordered = false;
  // A nested list goes without the blank lines that surround an outer one.
  bool nested = false;
  int counter = 0;
  std::string prefix;
  std::string indent;
  TableCells table;  // kTable
};

// Holds a reference to the input, which must outlive it. stack_ is empty again once render
// returns.
class Renderer {
 public:
  explicit Renderer(const ClipMarkdownInput& input) : input_(input) {}

  std::string render(const Nodes& top) {
    Frame root;
    root.cursors.emplace_back(&top, 0);
    stack_.push_back(std::move(root));
    while (true) {
      // Fetched anew on each round: visit may push a frame, and the vector may then move the
      // frames, so f must not be used after it.
      Frame& f = stack_.back();
      if (const Node* child = nextChild(f)) {
        visit(f, *child);
        continue;
      }
      // This happens, for example, for a ul with text but no li: the list walk yields nothing,
      // while the inline walk still finds the text.
      if (f.finish == Finish::kQuote && base::TrimSpace(f.acc).empty()) {
        // No block content: the quote is its inline content.
        f.walk = Walk::kInline;
        // The changed finish keeps the test above from firing again, so the second walk happens
        // once.
        f.finish = Finish::kQuoteInline;
        f.acc.clear();
        // The first walk used up the cursors, so the quote's children are started over.
        f.cursors.emplace_back(&f.node->children, 0);
        continue;
      }
      std::string out = finish(f);
      // Read before the pop, which destroys f.
      const Slot slot = f.slot;
      stack_.pop_back();
      if (stack_.empty()) return out;
      accept(stack_.back(), std::move(out), slot);
    }
  }

 private:
  const Node* nextChild(Frame& f) {
    if (f.walk == Walk::kTable) {
      // A table frame has a single cursor of which only the index is used; it counts through the
      // gathered cells.
      std::size_t& i = f.cursors.back().second;
      return i < f.table.cells.size() ? f.table.cells[i++] : nullptr;
    }
    while (!f.cursors.empty()) {
      auto& [kids, i] = f.cursors.back();
      if (i < kids->size()) return &(*kids)[i++];
      // An exhausted list is dropped, and the walk resumes behind the element it belonged to.
      f.cursors.pop_back();
    }
    return nullptr;
  }

  // The returned reference, like those to frames already on the stack, is good only until the next
  // push, so callers fill in extra fields at once. The node must outlive the frame.
  Frame& push(const Node& n, Walk walk, Finish finish, Slot slot = Slot::kText) {
    Frame f;
    f.node = &n;
    f.walk = walk;
    f.finish = finish;
    f.slot = slot;
    if (walk != Walk::kTable) f.cursors.emplace_back(&n.children, 0);
    stack_.push_back(std::move(f));
    return stack_.back();
  }

  // indent comes by value: a caller passes a string from its own frame, which push may move.
  void pushList(const Node& n, bool ordered, bool nested, std::string indent, Slot slot = Slot::kText) {
    Frame& f = push(n, Walk::kList, Finish::kList, slot);
    f.ordered = ordered;
    f.nested = nested;
    f.indent = std::move(indent);
  }

  void visit(Frame& f, const Node& c) {
    switch (f.walk) {
      case Walk::kBlock: return block(f, c);
      case Walk::kInline: return inlineNode(f, c, Slot::kText);
      case Walk::kList: return listChild(f, c);
      case Walk::kItem: return itemChild(f, c);
      case Walk::kFigure:
        // Only a figcaption directly in the figure is set as a caption; a deeper one is treated
        // like a container.
        if (tagOf(c) == Tag::kFigcaption) {
          push(c, Walk::kInline, Finish::kCaption);
        } else {
          block(f, c);
        }
        return;
      case Walk::kTable: push(c, Walk::kInline, Finish::kCell); return;
    }
  }

  // Takes the finished text of a child. What happens to it depends on how the receiving frame
  // walks, not on the element it came from.
  void accept(Frame& f, std::string out, Slot slot) {
    switch (f.walk) {
      case Walk::kBlock:
      case Walk::kInline: f.acc += out; return;
      case Walk::kItem:
        if (slot == Slot::kText) {
          f.acc += out;
        } else if (!out.empty()) {
          f.parts.push_back(std::move(out));
        }
        return;
      case Walk::kFigure:
        if (std::string piece = trimmed(out); !piece.empty()) f.parts.push_back(std::move(piece));
        return;
      case Walk::kList:
        if (!out.empty()) f.parts.push_back(std::move(out));
        return;
      // Empty cells are kept here, unlike empty list items, because parts must match table.cells
      // one for one.
      case Walk::kTable: f.parts.push_back(std::move(out)); return;
    }
  }

  // renderBlockNode of c, inside frame f.
  void block(Frame& f, const Node& c) {
    if (c.kind == NodeKind::kText) {
      // White space alone still parts the words of the inline elements on
      // either side of it; between blocks the final pass drops it.
      std::string text = collapseInlineWhitespace(c.text);
      if (!text.empty()) accept(f, base::TrimSpace(text).empty() ? std::string(" ") : escapeMarkdownText(text), Slot::kText);
      return;
    }
    if (c.kind != NodeKind::kElement) return;
    const TagInfo& info = infoOf(c.name);
    switch (info.tag) {
      case Tag::kP: push(c, Walk::kInline, Finish::kParagraph); return;
      case Tag::kHeading: push(c, Walk::kInline, Finish::kHeading).level = info.level; return;
      case Tag::kUl:
      case Tag::kOl: pushList(c, info.tag == Tag::kOl, false, ""); return;
      // Two spaces before the line feed make a hard break in Markdown; normalizeMarkdownWhitespace
      // leaves such line ends in place.
      case Tag::kBr: accept(f, "  \n", Slot::kText); return;
      case Tag::kHr: accept(f, "\n\n---\n\n", Slot::kText); return;
      case Tag::kImg:
        if (std::string image = renderImage(c, input_); !image.empty()) accept(f, "\n\n" + image + "\n\n", Slot::kText);
        return;
      case Tag::kPre: accept(f, renderCodeBlock(c), Slot::kText); return;
      case Tag::kTable: {
        TableCells cells = collectTableRows(c);
        // A table without cells gives nothing, not even an empty header.
        if (cells.cells.empty()) return;
        Frame& t = push(c, Walk::kTable, Finish::kTable);
        t.table = std::move(cells);
        // Only the index is used, so the list pointer stays null.
        t.cursors.emplace_back(nullptr, 0);
        return;
      }
      case Tag::kFigure: push(c, Walk::kFigure, Finish::kFigure); return;
      case Tag::kBlockquote: push(c, Walk::kBlock, Finish::kQuote); return;
      case Tag::kA:
        // A link beside blocks keeps its address: with only its content, as
        // for emphasis there, the clip would lose where it pointed.
        if (hasBlockChild(c)) return blockChildren(f, c);
        push(c, Walk::kInline, Finish::kAnchor);
        return;
      case Tag::kContainer:
      case Tag::kFigcaption:
        // With blocks inside, each child brings its own spacing; without, the whole content is one
        // paragraph.
        if (hasBlockChild(c)) return blockChildren(f, c);
        push(c, Walk::kInline, Finish::kParagraph);
        return;
      default:
        if (hasBlockChild(c)) return blockChildren(f, c);
        push(c, Walk::kInline, Finish::kTrim);
        return;
    }
  }

  // renderBlockChildren of c: walked in place where f concatenates block
  // outputs; a figure trims each of its children's, so there c gets a frame.
  void blockChildren(Frame& f, const Node& c) {
    if (f.walk == Walk::kBlock) {
      f.cursors.emplace_back(&c.children, 0);
    } else {
      push(c, Walk::kBlock, Finish::kPlain);
    }
  }

  // renderInlineNode of c, its output going to slot of frame f.
  void inlineNode(Frame& f, const Node& c, Slot slot) {
    if (c.kind == NodeKind::kText) {
      accept(f, escapeMarkdownText(collapseInlineWhitespace(c.text)), slot);
      return;
    }
    if (c.kind != NodeKind::kElement) return;
    switch (infoOf(c.name).tag) {
      case Tag::kA: push(c, Walk::kInline, Finish::kAnchor, slot); return;
      case Tag::kEm: push(c, Walk::kInline, Finish::kWrap, slot).marker = "*"; return;
      case Tag::kStrong: push(c, Walk::kInline, Finish::kWrap, slot).marker = "**"; return;
      case Tag::kStrike: push(c, Walk::kInline, Finish::kWrap, slot).marker = "~~"; return;
      case Tag::kBr: accept(f, "\n", slot); return;
      case Tag::kImg: accept(f, renderImage(c, input_), slot); return;
      case Tag::kCode: accept(f, renderCodeSpan(c), slot); return;
      default:
        // Only an inline frame can take the children in place. On an item's own cursors they would
        // go through itemChild, where a ul deep inside a span would become a nested list, so they
        // get a frame.
        if (f.walk == Walk::kInline) {
          f.cursors.emplace_back(&c.children, 0);
        } else {
          push(c, Walk::kInline, Finish::kPlain, slot);
        }
        return;
    }
  }

  void listChild(Frame& list, const Node& c) {
    // Text and other elements directly in the list give no output.
    if (tagOf(c) != Tag::kLi) return;
    // The counter goes up for each li, even one that turns out empty and is left out.
    std::string marker = list.ordered ? std::to_string(++list.counter) + ". " : "- ";
    // The strings are made before push, which may move the frame list refers to. Under "10. " a
    // nested list is indented by four spaces, under "- " by two.
    std::string prefix = list.indent + marker;
    // A list nested in the item lines up with the item's text.
    std::string indent = list.indent + std::string(marker.size(), ' ');
    Frame& item = push(c, Walk::kItem, Finish::kItem);
    item.prefix = std::move(prefix);
    item.indent = std::move(indent);
  }

  void itemChild(Frame& item, const Node& c) {
    switch (tagOf(c)) {
      case Tag::kP: push(c, Walk::kInline, Finish::kTrim); return;
      case Tag::kUl:
      // The nested slot keeps the list out of the item's text, whose line breaks are collapsed at
      // the end.
      case Tag::kOl: pushList(c, tagOf(c) == Tag::kOl, true, item.indent, Slot::kNested); return;
      default: inlineNode(item, c, Slot::kText); return;
    }
  }

  std::string finish(Frame& f) {
    switch (f.finish) {
      case Finish::kPlain: return std::move(f.acc);
      case Finish::kParagraph: {
        std::string t = trimmed(f.acc);
        // An element without content leaves nothing behind, here and in the finishes below, so no
        // bare "#" or "**" reaches the note.
        return t.empty() ? t : "\n\n" + t + "\n\n";
      }
      case Finish::kHeading: {
        std::string t = trimmed(f.acc);
        return t.empty() ? t : "\n\n" + std::string(static_cast<std::size_t>(f.level), '#') + " " + t + "\n\n";
      }
      case Finish::kTrim: return trimmed(f.acc);
      case Finish::kWrap: {
        // Trimmed because a marker next to white space does not open or close emphasis.
        std::string t = trimmed(f.acc);
        return t.empty() ? t : std::string(f.marker) + t + std::string(f.marker);
      }
      case Finish::kAnchor: {
        std::string text = trimmed(f.acc);
        const std::string address = safeClipURL(getAttr(*f.node, "href"));
        // With a missing or refused address the text stands alone, without link markup.
        if (address.empty()) return text;
        // A link without text shows its address instead.
        return "[" + (text.empty() ? escapeMarkdownText(address) : text) + "](" + address + ")";
      }
      case Finish::kQuote:
      case Finish::kQuoteInline: {
        const std::string t = trimmed(f.acc);
        return t.empty() ? t : quoteLines(t);
      }
      case Finish::kCaption: {
        std::string t = trimmed(f.acc);
        return t.empty() ? t : "*" + t + "*";
      }
      // A line feed would end the row and a bare "|" the cell: "a|b", line feed, "c" becomes "a\|b
      // c".
      case Finish::kCell: {
        std::string cell;
        for (char c : base::TrimSpace(f.acc)) {
          if (c == '\n') {
            cell += ' ';
          } else {
            if (c == '|') cell += '\\';
            cell += c;
          }
        }
        return cell;
      }
      case Finish::kFigure: return f.parts.empty() ? std::string() : "\n\n" + joined(f.parts, "\n\n") + "\n\n";
      case Finish::kList:
        if (f.parts.empty()) return {};
        return f.nested ? joined(f.parts, "\n") : "\n\n" + joined(f.parts, "\n") + "\n\n";
      case Finish::kItem: {
        // The item's own text has to fit on one line, so a br inside it ends up as a space.
        const std::string text = base::CollapseSpace(f.acc);
        if (text.empty() && f.parts.empty()) return {};
        std::string out = f.prefix + text;
        // Each nested list already carries its indent: item "a" numbered 1 with a bullet "b" below
        // gives "1. a" and then "   - b".
        for (const auto& nested : f.parts) out += "\n" + nested;
        return out;
      }
      case Finish::kTable: return formatMarkdownTable(f.table, f.parts);
    }
    return {};
  }

  const ClipMarkdownInput& input_;
  std::vector<Frame> stack_;
};

std::string titleOf(const ClipMarkdownInput& input) { return trimmed(base::stripControlChars(input.Title)); }

// Title and address give a link, either alone gives the escaped title or the address in angle
// brackets, and neither gives an empty string.
std::string titleLine(const ClipMarkdownInput& input) {
  const std::string title = titleOf(input);
  const std::string address = safeClipURL(input.URL);
  if (title.empty()) return address.empty() ? std::string() : "<" + address + ">";
  if (address.empty()) return escapeMarkdownText(title);
  return "[" + escapeMarkdownText(title) + "](" + address + ")";
}

// A path in rel wins over the attachment stored under key. The label comes with its brackets, so
// "![]" and "a.png" give "![](a.png)"; with no reference only the title line is left.
std::string renderAttachmentClip(const ClipMarkdownInput& input, std::string_view rel, std::string_view key,
                                 std::string_view label) {
  std::string reference = trimmed(rel);
  if (reference.empty() && input.Attachments) {
    if (auto it = input.Attachments->find(key); it != input.Attachments->end()) reference = it->second;
  }
  std::vector<std::string> lines;
  if (std::string title = titleLine(input); !title.empty()) lines.push_back(std::move(title));
  if (!reference.empty()) lines.push_back(std::string(label) + "(" + reference + ")");
  return joined(lines, "\n\n");
}

std::string renderBookmarkFallback(const ClipMarkdownInput& input) {
  const std::string title = titleOf(input);
  const std::string address = safeClipURL(input.URL);
  // Without a title the bare address is returned; without an address that is an empty string.
  if (title.empty() || address.empty()) return address;
  return "[" + escapeMarkdownText(title) + "](" + address + ")";
}

enum class ClipKind : unsigned char { kScreenshot, kPDF, kBookmark, kOther };

ClipKind kindOf(const ClipMarkdownInput& input) {
  const std::string kind = base::ToLower(base::TrimSpace(input.Kind));
  if (kind == "screenshot") return ClipKind::kScreenshot;
  if (kind == "pdf") return ClipKind::kPDF;
  if (kind == "bookmark") return ClipKind::kBookmark;
  // Unknown and empty kinds are rendered as HTML.
  return ClipKind::kOther;
}

// The blank line between remark and body appears only when both are there.
std::string withRemark(const ClipMarkdownInput& input, std::string body) {
  const std::string remark = ingest::FormatRemark(input.Remark);
  if (remark.empty()) return body;
  if (body.empty()) return remark;
  return remark + "\n\n" + body;
}

// The body of any kind but a screenshot or a PDF.
std::string renderHTMLOrBookmarkClip(const Nodes& nodes, const ClipMarkdownInput& input, ClipKind kind) {
  std::string body = normalizeMarkdownWhitespace(Renderer(input).render(nodes));
  // Tested after normalizing, so a page that rendered to nothing but white space counts as empty
  // too.
  if (body.empty() && kind == ClipKind::kBookmark) return renderBookmarkFallback(input);
  return body;
}

// nodes is a function so that parsing and sanitizing run only for the kinds that use the HTML.
template <typename GetNodes>
std::string convert(const ClipMarkdownInput& input, GetNodes&& nodes) {
  switch (const ClipKind kind = kindOf(input)) {
    case ClipKind::kScreenshot:
      return withRemark(input, renderAttachmentClip(input, input.ScreenshotRel, "screenshot", "![]"));
    case ClipKind::kPDF: return withRemark(input, renderAttachmentClip(input, input.PDFRel, "pdf", "[PDF attachment]"));
    default: return withRemark(input, renderHTMLOrBookmarkClip(nodes(), input, kind));
  }
}

}  // namespace

std::string ConvertClipToMarkdown(std::string_view html, const ClipMarkdownInput& input) {
  return convert(input, [html] { return parseAndSanitizeNodes(html, false); });
}

std::string ConvertSanitizedClipToMarkdown(const std::vector<htmltree::Node>& nodes, const ClipMarkdownInput& input) {
  // The return type is spelled out because a lambda would otherwise return a copy of the whole
  // tree.
  return convert(input, [&nodes]() -> const std::vector<htmltree::Node>& { return nodes; });
}

// A run of white space becomes one space, also at either end: the renderers need it to part
// neighbouring elements and trim later.
std::string collapseInlineWhitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inSpace = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    std::int32_t r = c;
    if (c >= 0x80) r = base::DecodeRune(s, i, len);
    const bool space = c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : base::IsSpace(r);
    if (space) {
      if (!inSpace) out += ' ';
    } else if (r < 0) {
      // Bytes that do not decode are replaced by U+FFFD, so the output stays valid UTF-8.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + i, len);
    }
    inSpace = space;
    i += len;
  }
  return out;
}

std::string escapeMarkdownText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (char c : s) {
    switch (c) {
      // The backslash is escaped as well, or one in the page's text would cancel the escape of a
      // bracket behind it.
      case '\\': out += "\\\\"; break;
      case '[': out += "\\["; break;
      case ']': out += "\\]"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// An empty result means "no link" to the callers. A "cid:" address names an attachment, not a
// place to link to, and is refused even when the sanitizer accepts it.
std::string safeClipURL(std::string_view raw) {
  auto accepted = sanitizeSafeURL(raw, false, false);
  if (!accepted || (accepted->size() >= 4 && base::EqualFold(accepted->substr(0, 4), "cid:"))) return {};
  return escapeLinkDestination(*accepted);
}

std::string normalizeMarkdownWhitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  // With "<=" a text ending in a line feed gets one last, empty line, on which the loop ends.
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (line.ends_with('\r') && end < s.size()) line.remove_suffix(1);  // CRLF as LF
    // Two spaces at the end are a hard break and stay; other trailing blanks go.
    if (!line.ends_with("  ")) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    }
    out += line;
    if (end == s.size()) break;
    out += '\n';
    start = end + 1;
  }
  // Runs after the lines are trimmed, so lines that held a single space or tab already count as
  // empty.
  RE2::GlobalReplace(&out, blankRunPattern(), "\n\n");
  return trimmed(out);
}

}  // namespace zz::clipper
