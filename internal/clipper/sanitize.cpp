#include "internal/clipper/sanitize.h"

#include <re2/re2.h>

#include <deque>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "internal/htmltree/serialize.h"

namespace zz::clipper {

namespace {

using htmltree::Attribute;
using htmltree::AttributeView;
using htmltree::Node;
using htmltree::NodeKind;
using htmltree::NodeView;
using htmltree::ParsedKind;

using NameSet = std::unordered_set<std::string_view>;

const NameSet& allowedElements() {
  static const NameSet names = {"p",   "h1",   "h2",   "h3",      "h4",      "h5",    "h6",     "blockquote",
                                "pre", "hr",   "div",  "article", "section", "main",  "figure", "figcaption",
                                "ul",  "ol",   "li",   "table",   "thead",   "tbody", "tr",     "th",
                                "td",  "a",    "em",   "strong",  "b",       "i",     "u",      "s",
                                "del", "code", "span", "sup",     "sub",     "br",    "img"};
  return names;
}

const NameSet& droppedElements() {
  static const NameSet names = {"script", "style",  "iframe", "object",   "embed",    "form",     "input",
                                "svg",    "math",   "head",   "noscript", "template", "textarea", "select",
                                "button", "option", "audio",  "video",    "canvas",   "applet",   "base",
                                "link",   "meta",   "frame",  "frameset", "marquee",  "portal"};
  return names;
}

const RE2& languageClassPattern() {
  static const RE2 re("^(?:language|lang)-([a-zA-Z0-9_-]+)$");
  return re;
}

const RE2& dataImagePattern() {
  static const RE2 re("^data:image/(?:png|jpeg|gif|webp);base64,[a-zA-Z0-9+/=]+$");
  return re;
}

bool htmlSpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

std::string stripControlAndTrim(std::string_view raw) {
  return std::string(base::TrimSpace(base::stripControlChars(raw)));
}

enum class Disposition : unsigned char { kUnwrap, kAllow, kDrop };

// What the pass needs to know of an allowed element.
enum Trait : std::uint16_t {
  kHeading = 1 << 0,
  kTable = 1 << 1,
  kRowGroup = 1 << 2,  // thead, tbody
  kRow = 1 << 3,
  kCell = 1 << 4,  // td, th
  kListItem = 1 << 5,
  kLink = 1 << 6,
  kFiltered = 1 << 7,  // keeps some attributes: a, img, pre, code
  // A list item's implied close stops at it: the allowed elements a parser
  // treats as special, but div and p.
  kStopsListItem = 1 << 8,
};
constexpr std::uint16_t kTableStructure = kTable | kRowGroup | kRow;  // holds only its parts and white space

struct ElementKind {
  Disposition disposition = Disposition::kUnwrap;
  std::uint16_t traits = 0;
};

std::uint16_t traitsOf(std::string_view n) {
  static const NameSet inlineOrBlock = {"a",   "em",   "strong", "b",   "i",   "u",   "s",
                                        "del", "code", "span",   "sup", "sub", "div", "p"};
  std::uint16_t t = inlineOrBlock.contains(n) ? 0 : kStopsListItem;
  if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') t |= kHeading;
  if (n == "table") t |= kTable;
  if (n == "thead" || n == "tbody") t |= kRowGroup;
  if (n == "tr") t |= kRow;
  if (n == "td" || n == "th") t |= kCell;
  if (n == "li") t |= kListItem;
  if (n == "a") t |= kLink;
  if (n == "a" || n == "img" || n == "pre" || n == "code") t |= kFiltered;
  return t;
}

// The kind of every name the parser knows, by its tag number. Every allowed
// name is one it knows.
const ElementKind& kindOf(int tag) {
  static const std::vector<ElementKind> byTag = [] {
    std::vector<ElementKind> t(htmltree::kKnownTags);
    for (std::string_view n : allowedElements()) {
      if (int k = htmltree::KnownTag(n); k >= 0) t[static_cast<std::size_t>(k)] = {Disposition::kAllow, traitsOf(n)};
    }
    for (std::string_view n : droppedElements()) {
      if (int k = htmltree::KnownTag(n); k >= 0) t[static_cast<std::size_t>(k)].disposition = Disposition::kDrop;
    }
    return t;
  }();
  return byTag[static_cast<std::size_t>(tag)];
}

// Whether a part of a table's structure holds a child of these traits.
bool fitsTableStructure(std::uint16_t parent, std::uint16_t child) {
  if (parent & kTable) return child & (kRowGroup | kRow);
  if (parent & kRow) return child & kCell;
  return child & kRow;  // a row group
}

// The sanitized nodes as an owned tree. Output goes to areas: area 0 is the
// result; each table being built has one more for what goes right before
// it, which is put there when the table is done.
class TreeSink {
 public:
  explicit TreeSink(std::vector<Node>& out) { areas_.push_back({&out, {}, {}}); }
  void text(std::size_t area, std::string_view t) { htmltree::AppendSibling(list(area), Node::Text(std::string(t))); }
  void open(std::size_t area, std::string_view name, std::vector<Attribute> attrs) {
    areas_[area].open.push_back(Node::Element(std::string(name), std::move(attrs)));
  }
  void close(std::size_t area) {
    Node e = std::move(areas_[area].open.back());
    areas_[area].open.pop_back();
    htmltree::AppendSibling(list(area), std::move(e));
  }
  // A table begins in `area`; returns the area for what goes before it.
  std::size_t beginTable(std::size_t /*area*/) {
    areas_.push_back({nullptr, {}, {}});
    areas_.back().out = &areas_.back().own;
    return areas_.size() - 1;
  }
  // The table just closed in `area` gets what went before it.
  void endTable(std::size_t area) {
    std::vector<Node>& before = areas_.back().own;
    if (!before.empty()) {
      std::vector<Node>& l = list(area);
      Node table = std::move(l.back());
      l.pop_back();
      for (Node& n : before) htmltree::AppendSibling(l, std::move(n));
      l.push_back(std::move(table));
    }
    areas_.pop_back();
  }

 private:
  struct Area {
    std::vector<Node>* out;
    std::vector<Node> own;
    std::vector<Node> open;  // elements begun and not yet done, outermost first
  };
  std::vector<Node>& list(std::size_t area) {
    Area& a = areas_[area];
    return a.open.empty() ? *a.out : a.open.back().children;
  }
  std::deque<Area> areas_;  // a deque: areas point into themselves
};

// The sanitized nodes written as HTML straight away (htmltree/serialize.h
// writes the same from a tree). What goes before a table is gathered apart
// and put in front of it when the table is done.
class HTMLSink {
 public:
  explicit HTMLSink(std::size_t expected) {
    areas_.emplace_back();
    areas_.front().text.reserve(expected);
  }
  std::string take() { return std::move(areas_.front().text); }
  void text(std::size_t area, std::string_view t) {
    Area& a = areas_[area];
    if (a.preStart && !t.empty() && t.front() == '\n') a.text += '\n';
    a.preStart = false;
    base::AppendEscapedHTMLText(a.text, t);
  }
  void open(std::size_t area, std::string_view name, const std::vector<Attribute>& attrs) {
    Area& a = areas_[area];
    a.preStart = false;
    a.text += '<';
    a.text += name;
    for (const Attribute& at : attrs) {
      a.text += ' ';
      a.text += at.name;
      a.text += "=\"";
      base::AppendEscapedHTMLText(a.text, at.value);
      a.text += '"';
    }
    if (htmltree::IsVoidElement(name)) {
      a.text += "/>";
      return;
    }
    a.text += '>';
    a.preStart = name == "pre";
  }
  void close(std::size_t area, std::string_view name) {
    if (htmltree::IsVoidElement(name)) return;
    Area& a = areas_[area];
    a.preStart = false;
    a.text += "</";
    a.text += name;
    a.text += '>';
  }
  std::size_t beginTable(std::size_t area) {
    tables_.push_back({areas_[area].text.size(), areas_[area].preStart});
    areas_.emplace_back();
    return areas_.size() - 1;
  }
  void endTable(std::size_t area) {
    const Table t = tables_.back();
    tables_.pop_back();
    std::string& before = areas_.back().text;
    if (!before.empty()) {
      // A <pre> that began with the table now begins with this.
      if (t.preStart && before.front() == '\n') before.insert(before.begin(), '\n');
      areas_[area].text.insert(t.at, before);
    }
    areas_.pop_back();
  }

 private:
  struct Area {
    std::string text;
    bool preStart = false;  // a <pre> was just begun: its first text may need a line feed
  };
  struct Table {
    std::size_t at;  // where its start tag is
    bool preStart;
  };
  std::deque<Area> areas_;
  std::vector<Table> tables_;
};

// The node pass, walked with frames of its own. Each frame is a parsed
// element whose children are being sanitized, into the element it becomes
// or, when it is unwrapped, into the place it leaves.
template <class Sink>
class Pass {
 public:
  Pass(Sink& sink, bool allowDataImages) : sink_(sink), allowDataImages_(allowDataImages) {}

  void Run(NodeView node) {
    child(node, Place{});
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next < f.from.childCount()) {
        const NodeView c = f.from.child(f.next++);
        const Place at = f.inner;  // a copy: frames_ may grow under it
        child(c, at);
        continue;
      }
      finish(f);
      frames_.pop_back();
    }
  }

 private:
  struct Frame;
  // Where sanitized nodes go and what the parser would make of them there.
  struct Place {
    std::size_t area = 0;
    std::uint16_t parent = 0;   // the traits of the element they go into (none at the top)
    bool listItemOpen = false;  // a <li> there would close an outer item
    bool linkOpen = false;      // an <a> there would close an outer link
    int table = -1;             // inside a table's structure: the table's frame
  };
  struct Frame {
    explicit Frame(NodeView n) : from(n) {}
    NodeView from;
    std::size_t next = 0;
    bool allowed = false;
    std::string_view name;  // the element it becomes, when allowed (a name the parser knows)
    std::uint16_t traits = 0;
    Place at;     // where that element is
    Place inner;  // where its children go
    // A table: where what it cannot hold goes (right before it), and
    // whether rows right inside it are in the row group a parser gives them.
    Place outside;
    bool rowGroupOpen = false;
  };

  void child(NodeView c, const Place& at) {
    switch (c.kind()) {
      case ParsedKind::kText: {
        const std::string_view text = c.text();
        if (text.empty()) return;
        if (at.table >= 0 && (at.parent & kTableStructure) && !htmlSpace(text)) {
          sink_.text(frame(at.table).outside.area, text);
        } else {
          sink_.text(at.area, text);
        }
        return;
      }
      case ParsedKind::kDocument: frames_.emplace_back(c).inner = at; return;
      case ParsedKind::kComment: return;
      case ParsedKind::kElement: break;
    }
    const int tag = c.tag();
    if (tag == htmltree::kUnknownTag) {
      // Not a name the parser knows: dropped or unwrapped, never kept.
      if (!droppedElements().contains(c.name())) frames_.emplace_back(c).inner = at;
      return;
    }
    const ElementKind& kind = kindOf(tag);
    if (kind.disposition == Disposition::kDrop) return;
    const std::uint16_t traits = kind.traits;
    bool keep = kind.disposition == Disposition::kAllow;
    Place place = at;
    if (keep && at.table >= 0 && (at.parent & kTableStructure) && !fitsTableStructure(at.parent, traits)) {
      // What a table cannot hold goes right before it, where a parser puts
      // it.
      place = frame(at.table).outside;
    }
    if (keep) {
      // Where a parser would close the outer element instead, the inner one
      // is unwrapped; table parts outside their own part would be ignored.
      if (((traits & kHeading) && (place.parent & kHeading)) || ((traits & kListItem) && place.listItemOpen) ||
          ((traits & kLink) && place.linkOpen) || ((traits & kRowGroup) && !(place.parent & kTable)) ||
          ((traits & kRow) && !(place.parent & (kTable | kRowGroup))) || ((traits & kCell) && !(place.parent & kRow))) {
        keep = false;
      }
    }
    if (!keep) {
      frames_.emplace_back(c).inner = place;
      return;
    }
    const std::string_view name = c.knownName();
    SanitizedAttributes attrs = (traits & kFiltered) ? filter(name, c) : SanitizedAttributes{};
    if (!attrs.allowed) return;
    if (place.parent & kTable) rowGroup(frame(place.table), traits & kRow);
    Frame& f = frames_.emplace_back(c);
    f.allowed = true;
    f.name = name;
    f.traits = traits;
    f.at = place;
    Place& in = f.inner;
    in.area = place.area;
    if (traits & kTable) {
      f.outside = place;
      f.outside.area = sink_.beginTable(place.area);  // what goes before the table
      in.table = static_cast<int>(frames_.size() - 1);
    } else if (traits & kTableStructure) {
      in.table = place.table;
    }
    in.parent = traits;
    in.listItemOpen = (traits & kListItem) || (place.listItemOpen && !(traits & kStopsListItem));
    in.linkOpen = (traits & kLink) || (place.linkOpen && !(traits & kCell));
    sink_.open(in.area, f.name, std::move(attrs.kept));
  }

  // Rows right inside a table go into the row group a parser gives them,
  // which runs to the next row group or the table's end.
  void rowGroup(Frame& table, bool row) {
    if (row && !table.rowGroupOpen) {
      sink_.open(table.inner.area, "tbody", {});
      table.rowGroupOpen = true;
    } else if (!row && table.rowGroupOpen) {
      closeElement(table.inner.area, "tbody");
      table.rowGroupOpen = false;
    }
  }

  void closeElement(std::size_t area, std::string_view name) {
    if constexpr (std::is_same_v<Sink, HTMLSink>) {
      sink_.close(area, name);
    } else {
      sink_.close(area);
    }
  }

  SanitizedAttributes filter(std::string_view name, NodeView c) const {
    std::vector<AttributeView> attrs;
    attrs.reserve(c.attributeCount());
    for (std::size_t i = 0; i < c.attributeCount(); ++i) attrs.push_back(c.attribute(i));
    return sanitizeAttributes(name, attrs, allowDataImages_);
  }

  void finish(Frame& f) {
    if (!f.allowed) return;
    if (f.traits & kTable) {
      rowGroup(f, false);
      closeElement(f.inner.area, "table");
      sink_.endTable(f.at.area);
      return;
    }
    closeElement(f.inner.area, f.name);
  }

  Frame& frame(int i) { return frames_[static_cast<std::size_t>(i)]; }

  Sink& sink_;
  bool allowDataImages_;
  std::vector<Frame> frames_;
};

}  // namespace

std::string compactLowerURL(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const std::int32_t r = base::DecodeRune(s, i, len);
    const bool control = r >= 0 && (r < 0x20 || (r >= 0x7f && r <= 0x9f));
    if (r < 0) {
      kept.append("\xEF\xBF\xBD");
    } else if (!control && !base::IsSpace(r)) {
      kept.append(s.substr(i, len));
    }
    i += len;
  }
  return base::ToLower(kept);
}

std::optional<std::string> sanitizeLanguageClass(std::string_view value) {
  const std::string text(value);
  std::size_t i = 0;
  while (i < text.size()) {
    // Fields split at Unicode white space.
    std::size_t len;
    if (base::IsSpace(base::DecodeRune(text, i, len))) {
      i += len;
      continue;
    }
    std::size_t end = i;
    while (end < text.size()) {
      std::size_t l;
      if (base::IsSpace(base::DecodeRune(text, end, l))) break;
      end += l;
    }
    std::string language;
    if (RE2::FullMatch(std::string_view(text).substr(i, end - i), languageClassPattern(), &language)) {
      return "language-" + language;
    }
    i = end;
  }
  return std::nullopt;
}

std::optional<std::string> sanitizeSafeURL(std::string_view raw, bool isImage, bool allowDataImages) {
  const std::string value = stripControlAndTrim(raw);
  if (value.empty()) return std::nullopt;
  if (isImage && allowDataImages && RE2::FullMatch(compactLowerURL(value), dataImagePattern())) return value;
  auto u = base::ParseURL(value);
  if (!u) return std::nullopt;
  const std::string scheme = base::AsciiLower(base::TrimSpace(u->scheme));
  if (scheme == "http" || scheme == "https") {
    if (u->host.empty()) return std::nullopt;
    u->scheme = scheme;
    return u->String();
  }
  if (scheme == "mailto") {
    if (isImage || (u->opaque.empty() && u->path.empty())) return std::nullopt;
    return value;
  }
  if (scheme == "cid") {
    if (!isImage) return std::nullopt;
    std::string id;
    if (!u->opaque.empty()) {
      id = std::string(base::TrimSpace(u->opaque));
    } else {
      std::string_view path = base::TrimSpace(u->path);
      if (base::HasPrefix(path, "/")) path.remove_prefix(1);
      id = std::string(path);
    }
    if (id.empty()) return std::nullopt;
    return "cid:" + id;
  }
  return std::nullopt;
}

SanitizedAttributes sanitizeAttributes(std::string_view element, const std::vector<AttributeView>& attributes,
                                       bool allowDataImages) {
  SanitizedAttributes out;
  if (element == "a") {
    for (const AttributeView& a : attributes) {
      if (!base::EqualFold(base::TrimSpace(a.name), "href")) continue;
      if (auto url = sanitizeSafeURL(a.value, false, false)) out.kept.push_back({"href", std::move(*url)});
    }
  } else if (element == "img") {
    bool src = false;
    for (const AttributeView& a : attributes) {
      const std::string name = base::ToLower(base::TrimSpace(a.name));
      if (name == "src") {
        if (auto url = sanitizeSafeURL(a.value, true, allowDataImages)) {
          out.kept.push_back({"src", std::move(*url)});
          src = true;
        }
      } else if (name == "alt" || name == "title") {
        std::string value = base::stripControlChars(a.value);
        if (!value.empty()) out.kept.push_back({name, std::move(value)});
      }
    }
    out.allowed = src;
  } else if (element == "pre" || element == "code") {
    for (const AttributeView& a : attributes) {
      if (!base::EqualFold(base::TrimSpace(a.name), "class")) continue;
      if (auto language = sanitizeLanguageClass(a.value)) out.kept.push_back({"class", std::move(*language)});
    }
  }
  return out;
}

std::vector<Node> sanitizeNode(NodeView node, bool allowDataImages) {
  std::vector<Node> out;
  TreeSink sink(out);
  Pass<TreeSink>(sink, allowDataImages).Run(node);
  return out;
}

std::vector<Node> parseAndSanitizeNodes(std::string_view html, bool allowDataImages) {
  std::vector<Node> out;
  auto parsed = htmltree::ParseFragment(html);
  if (!parsed) return out;
  const NodeView root = parsed->root();
  TreeSink sink(out);
  Pass<TreeSink> pass(sink, allowDataImages);
  for (std::size_t i = 0; i < root.childCount(); ++i) pass.Run(root.child(i));
  return out;
}

std::string SanitizeHTMLWithOptions(std::string_view html, bool allowDataImages) {
  auto parsed = htmltree::ParseFragment(html);
  if (!parsed) return {};
  const NodeView root = parsed->root();
  HTMLSink sink(html.size() / 2);
  Pass<HTMLSink> pass(sink, allowDataImages);
  for (std::size_t i = 0; i < root.childCount(); ++i) pass.Run(root.child(i));
  return sink.take();
}

std::string SanitizeHTML(std::string_view html) { return SanitizeHTMLWithOptions(html, false); }

}  // namespace zz::clipper
