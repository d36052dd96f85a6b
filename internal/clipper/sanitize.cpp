#include "internal/clipper/sanitize.h"

#include <re2/re2.h>

#include <deque>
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
  static const NameSet names = {
      "p",   "h1",     "h2", "h3", "h4",  "h5",  "h6",   "blockquote", "pre", "hr",   "div",  "article", "section",
      "main", "figure", "figcaption", "ul", "ol", "li", "table", "thead", "tbody", "tr", "th", "td", "a", "em",
      "strong", "b", "i", "u", "s", "del", "code", "span", "sup", "sub", "br", "img"};
  return names;
}

const NameSet& droppedElements() {
  static const NameSet names = {"script", "style", "iframe", "object", "embed",  "form",     "input",   "svg",    "math",
                                "head",   "noscript", "template", "textarea", "select", "button", "option", "audio",
                                "video",  "canvas", "applet", "base", "link", "meta", "frame", "frameset", "marquee",
                                "portal"};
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

bool isHeading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

// Allowed elements a parser treats as special: a list item's implied close
// stops at them (but at div and p).
bool stopsListItem(std::string_view n) {
  static const NameSet inline_ = {"a", "em", "strong", "b", "i", "u", "s", "del", "code", "span", "sup", "sub",
                                  "div", "p"};
  return !inline_.contains(n);
}

// The parts of a table, which hold only their own parts and white space.
bool isTableStructure(std::string_view n) { return n == "table" || n == "thead" || n == "tbody" || n == "tr"; }

bool fitsTableStructure(std::string_view parent, std::string_view child) {
  if (parent == "table") return child == "thead" || child == "tbody" || child == "tr";
  if (parent == "tr") return child == "td" || child == "th";
  return child == "tr";  // thead, tbody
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

// The node pass, walked with frames of its own. Each frame is a parsed
// element whose children are being sanitized, into the element that it
// becomes or, when it is unwrapped, into the place it leaves.
class Pass {
 public:
  explicit Pass(bool allowDataImages) : allowDataImages_(allowDataImages) {}

  void Run(NodeView node, std::vector<Node>& out) {
    Place top;
    top.out = &out;
    child(node, top);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next < f.from.childCount()) {
        child(f.from.child(f.next++), f.inner);
        continue;
      }
      finish(f);
      frames_.pop_back();
    }
  }

 private:
  // Where sanitized nodes go and what the parser would make of them there.
  struct Frame;
  struct Place {
    std::vector<Node>* out = nullptr;
    std::string_view parent;        // the element they go into ("" at the top)
    bool listItemOpen = false;      // a <li> there would close an outer item
    bool linkOpen = false;          // an <a> there would close an outer link
    Frame* table = nullptr;         // inside a table's structure: the table
  };
  struct Frame {
    explicit Frame(NodeView n) : from(n) {}
    NodeView from;
    std::size_t next = 0;
    bool allowed = false;
    Node element;                   // the element it becomes, when allowed
    Place inner;                    // where its children go
    std::vector<Node>* out = nullptr;  // where the element goes once done
    // A table: what it cannot hold, which goes right before it, and the
    // place that is.
    std::vector<Node> before;
    Place outside;
  };

  Place placeIn(const Place& at, Frame& f) const {
    const std::string& n = f.element.name;
    Place p;
    p.out = &f.element.children;
    p.parent = n;
    p.listItemOpen = n == "li" || (at.listItemOpen && !stopsListItem(n));
    p.linkOpen = n == "a" || (at.linkOpen && n != "td" && n != "th");
    if (n == "table") {
      p.table = &f;
    } else if (isTableStructure(n)) {
      p.table = at.table;
    }
    return p;
  }

  void child(NodeView c, const Place& at) {
    switch (c.kind()) {
      case ParsedKind::kText: {
        std::string_view text = c.text();
        if (at.table && isTableStructure(at.parent) && !htmlSpace(text)) {
          htmltree::AppendSibling(at.table->before, Node::Text(std::string(text)));
        } else {
          htmltree::AppendSibling(*at.out, Node::Text(std::string(text)));
        }
        return;
      }
      case ParsedKind::kDocument: {
        Frame& f = frames_.emplace_back(c);
        f.inner = at;
        return;
      }
      case ParsedKind::kComment: return;
      case ParsedKind::kElement: break;
    }
    std::string name = c.name();
    if (droppedElements().contains(name)) return;
    Place place = at;
    if (at.table && isTableStructure(at.parent) && allowedElements().contains(name) &&
        !fitsTableStructure(at.parent, name)) {
      // What a table cannot hold goes right before it, where a parser puts
      // it.
      place = at.table->outside;
    }
    bool keep = allowedElements().contains(name);
    if (keep) {
      // Where a parser would close the outer element instead, the inner one
      // is unwrapped.
      if ((isHeading(name) && isHeading(place.parent)) || (name == "li" && place.listItemOpen) ||
          (name == "a" && place.linkOpen)) {
        keep = false;
      }
      // Table parts outside their own part would be ignored.
      if ((name == "thead" || name == "tbody") && place.parent != "table") keep = false;
      if (name == "tr" && place.parent != "table" && place.parent != "thead" && place.parent != "tbody") keep = false;
      if ((name == "td" || name == "th") && place.parent != "tr") keep = false;
    }
    Frame& f = frames_.emplace_back(c);
    if (!keep) {
      f.inner = place;
      return;
    }
    SanitizedAttributes attrs = filter(name, c);
    if (!attrs.allowed) {
      frames_.pop_back();
      return;
    }
    f.allowed = true;
    f.element = Node::Element(std::move(name), std::move(attrs.kept));
    f.out = place.out;
    if (f.element.name == "table") {
      f.outside = place;
      if (f.outside.table && isTableStructure(f.outside.parent)) f.outside = f.outside.table->outside;
      f.outside.out = &f.before;
    }
    f.inner = placeIn(place, f);
  }

  SanitizedAttributes filter(const std::string& name, NodeView c) const {
    if (name != "a" && name != "img" && name != "pre" && name != "code") return {};
    std::vector<AttributeView> attrs;
    attrs.reserve(c.attributeCount());
    for (std::size_t i = 0; i < c.attributeCount(); ++i) attrs.push_back(c.attribute(i));
    return sanitizeAttributes(name, attrs, allowDataImages_);
  }

  void finish(Frame& f) {
    if (!f.allowed) return;
    Node& e = f.element;
    if (e.name == "table") {
      // Rows right inside a table get the row group a parser gives them,
      // which runs to the next row group.
      std::vector<Node> children;
      Node* group = nullptr;
      for (Node& c : e.children) {
        if (c.kind == NodeKind::kElement && (c.name == "thead" || c.name == "tbody")) group = nullptr;
        if (c.kind == NodeKind::kElement && c.name == "tr" && !group) {
          children.push_back(Node::Element("tbody"));
          group = &children.back();
        }
        if (group) {
          htmltree::AppendSibling(group->children, std::move(c));
        } else {
          htmltree::AppendSibling(children, std::move(c));
        }
      }
      e.children = std::move(children);
      for (Node& n : f.before) htmltree::AppendSibling(*f.out, std::move(n));
    }
    htmltree::AppendSibling(*f.out, std::move(e));
  }

  bool allowDataImages_;
  std::deque<Frame> frames_;  // a deque: places point into frames below the top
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
  Pass(allowDataImages).Run(node, out);
  return out;
}

std::vector<Node> parseAndSanitizeNodes(std::string_view html, bool allowDataImages) {
  std::vector<Node> out;
  auto parsed = htmltree::ParseFragment(html);
  if (!parsed) return out;
  const NodeView root = parsed->root();
  Pass pass(allowDataImages);
  for (std::size_t i = 0; i < root.childCount(); ++i) pass.Run(root.child(i), out);
  return out;
}

std::string SanitizeHTMLWithOptions(std::string_view html, bool allowDataImages) {
  return htmltree::SerializeHTML(parseAndSanitizeNodes(html, allowDataImages));
}

std::string SanitizeHTML(std::string_view html) { return SanitizeHTMLWithOptions(html, false); }

}  // namespace zz::clipper
