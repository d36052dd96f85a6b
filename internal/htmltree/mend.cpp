#include "internal/htmltree/mend.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace zz::htmltree {

namespace {

// What a start tag does in the "in body" insertion mode.
enum class Rule : std::uint8_t {
  kOrdinary,    // reopen formatting copies, open
  kFormatting,  // as kOrdinary, and enter the formatting list
  kAnchor,      // a: an active <a> is closed first
  kNobr,
  kBlock,    // close an open p, open
  kHeading,  // close an open p and a heading that is the current node, open
  kListItem,
  kDefinition,  // dd, dt
  kButton,
  kMarker,      // applet, marquee, object: open with a formatting marker
  kInlineVoid,  // reopen formatting copies, nothing stays open
  kVoid,
  kHr,         // close an open p, nothing stays open
  kRawText,    // text up to the end tag, nothing stays open
  kXmp,        // close p, reopen copies, raw text
  kPlaintext,  // close p; the rest is text
  kTable,
  kSelect,
  kOption,
  kRuby,
  kForeign,  // svg, math
  kTemplate,
  kForm,
  kTablePart,  // caption, col, colgroup, tbody, td, tfoot, th, thead, tr
  kIgnored,    // html, head, body, frameset, frame
};

// Sets of open elements that the tree builder asks about ("in scope", "is
// special"); each keeps the stack positions of its members.
enum Cat : std::uint16_t {
  kCatSpecial = 1 << 0,
  kCatWalkStop = 1 << 1,  // special, but not address, div, p, li, dd, dt
  kCatScope = 1 << 2,
  kCatButton = 1 << 3,
  kCatList = 1 << 4,        // ol, ul
  kCatTableScope = 1 << 5,  // html, table, template
  kCatHeading = 1 << 6,
  kCatDefinition = 1 << 7,  // dd, dt
  kCatMode = 1 << 8,        // the elements that set the insertion mode
  kCatHTML = 1 << 9,
  kCatHTMLOrPoint = 1 << 10,  // HTML elements and integration points
  kCatForeign = 1 << 11,
};
constexpr int kCats = 12;

enum class Raw : std::uint8_t { kNone, kScript, kText };

enum NameFlag : std::uint8_t {
  kImpliedEnd = 1 << 0,  // closed by "generate implied end tags"
  kOpensMarker = 1 << 1,
};

struct NameInfo {
  Rule rule = Rule::kOrdinary;
  std::uint16_t cats = kCatHTML | kCatHTMLOrPoint;
  Raw raw = Raw::kNone;
  std::uint8_t flags = 0;
};

enum class Mode : std::uint8_t { kBody, kTable, kTableBody, kRow, kCell, kCaption, kColumnGroup, kSelect, kTemplate };

enum Ns : std::uint8_t { kHTML, kSVG, kMath };

struct Open {
  std::int32_t id;  // name id
  std::uint16_t cats;
  Ns ns;
  bool point = false;  // an integration point: its content is HTML
  bool dead = false;   // taken out of the middle of the stack
  // A template's content mode, fixed by its first start tag: 1 table
  // parts, 2 anything else, 3 columns; 0 not yet.
  mutable std::uint8_t content = 0;
  std::int32_t afe = -1;     // its entry in the formatting list
  std::int32_t marker = -1;  // the marker it pushed
};

struct Formatting {
  std::int32_t id;  // -1: a marker
  std::uint64_t attrs = 0;
  std::int32_t at = -1;  // stack index of its element; -1: not open
  bool removed = false;
};

struct Tag {
  std::size_t begin = 0, end = 0;
  std::string name;
  std::int32_t id = -1;
  bool isEnd = false;
  bool selfClosing = false;
  std::uint64_t attrs = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint64_t digest(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct KnownName {
  const char* name;
  Rule rule;
  std::uint16_t cats;
  Raw raw;
  std::uint8_t flags;
};

constexpr std::uint16_t S = kCatSpecial | kCatWalkStop;
constexpr std::uint16_t SP = kCatSpecial;  // special, yet a list item's walk goes past it

// The tree builder's names, as gumbo 0.10.1 knows them.
constexpr KnownName kKnown[] = {
    {"html", Rule::kIgnored, S | kCatScope | kCatTableScope, Raw::kNone, 0},
    {"head", Rule::kIgnored, S, Raw::kNone, 0},
    {"body", Rule::kIgnored, S, Raw::kNone, 0},
    {"frameset", Rule::kIgnored, S, Raw::kNone, 0},
    {"frame", Rule::kIgnored, S, Raw::kNone, 0},
    {"base", Rule::kVoid, S, Raw::kNone, 0},
    {"basefont", Rule::kVoid, S, Raw::kNone, 0},
    {"bgsound", Rule::kVoid, S, Raw::kNone, 0},
    {"link", Rule::kVoid, S, Raw::kNone, 0},
    {"meta", Rule::kVoid, S, Raw::kNone, 0},
    {"param", Rule::kVoid, S, Raw::kNone, 0},
    {"source", Rule::kVoid, S, Raw::kNone, 0},
    {"track", Rule::kVoid, S, Raw::kNone, 0},
    {"isindex", Rule::kVoid, S, Raw::kNone, 0},
    {"area", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"br", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"embed", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"img", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"image", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"input", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"keygen", Rule::kInlineVoid, 0, Raw::kNone, 0},
    {"wbr", Rule::kInlineVoid, S, Raw::kNone, 0},
    {"hr", Rule::kHr, S, Raw::kNone, 0},
    {"script", Rule::kRawText, S, Raw::kScript, 0},
    {"style", Rule::kRawText, S, Raw::kText, 0},
    {"noframes", Rule::kRawText, S, Raw::kText, 0},
    {"noembed", Rule::kRawText, S, Raw::kText, 0},
    {"iframe", Rule::kRawText, S, Raw::kText, 0},
    {"title", Rule::kRawText, S, Raw::kText, 0},
    {"textarea", Rule::kRawText, S, Raw::kText, 0},
    {"xmp", Rule::kXmp, S, Raw::kText, 0},
    {"plaintext", Rule::kPlaintext, S, Raw::kNone, 0},
    {"noscript", Rule::kOrdinary, S, Raw::kNone, 0},
    {"address", Rule::kBlock, SP, Raw::kNone, 0},
    {"div", Rule::kBlock, SP, Raw::kNone, 0},
    {"p", Rule::kBlock, SP, Raw::kNone, kImpliedEnd},
    {"article", Rule::kBlock, S, Raw::kNone, 0},
    {"aside", Rule::kBlock, S, Raw::kNone, 0},
    {"blockquote", Rule::kBlock, S, Raw::kNone, 0},
    {"center", Rule::kBlock, S, Raw::kNone, 0},
    {"details", Rule::kBlock, S, Raw::kNone, 0},
    {"dir", Rule::kBlock, S, Raw::kNone, 0},
    {"dl", Rule::kBlock, S, Raw::kNone, 0},
    {"fieldset", Rule::kBlock, S, Raw::kNone, 0},
    {"figcaption", Rule::kBlock, S, Raw::kNone, 0},
    {"figure", Rule::kBlock, S, Raw::kNone, 0},
    {"footer", Rule::kBlock, S, Raw::kNone, 0},
    {"header", Rule::kBlock, S, Raw::kNone, 0},
    {"hgroup", Rule::kBlock, S, Raw::kNone, 0},
    {"main", Rule::kBlock, S, Raw::kNone, 0},
    {"menu", Rule::kBlock, S, Raw::kNone, 0},
    {"nav", Rule::kBlock, S, Raw::kNone, 0},
    {"section", Rule::kBlock, S, Raw::kNone, 0},
    {"summary", Rule::kBlock, S, Raw::kNone, 0},
    {"ol", Rule::kBlock, S | kCatList, Raw::kNone, 0},
    {"ul", Rule::kBlock, S | kCatList, Raw::kNone, 0},
    {"pre", Rule::kBlock, S, Raw::kNone, 0},
    {"listing", Rule::kBlock, S, Raw::kNone, 0},
    {"form", Rule::kForm, S, Raw::kNone, 0},
    {"h1", Rule::kHeading, S | kCatHeading, Raw::kNone, 0},
    {"h2", Rule::kHeading, S | kCatHeading, Raw::kNone, 0},
    {"h3", Rule::kHeading, S | kCatHeading, Raw::kNone, 0},
    {"h4", Rule::kHeading, S | kCatHeading, Raw::kNone, 0},
    {"h5", Rule::kHeading, S | kCatHeading, Raw::kNone, 0},
    {"h6", Rule::kHeading, S | kCatHeading, Raw::kNone, 0},
    {"li", Rule::kListItem, SP, Raw::kNone, kImpliedEnd},
    {"dd", Rule::kDefinition, SP | kCatDefinition, Raw::kNone, kImpliedEnd},
    {"dt", Rule::kDefinition, SP | kCatDefinition, Raw::kNone, kImpliedEnd},
    {"button", Rule::kButton, S | kCatButton, Raw::kNone, 0},
    {"applet", Rule::kMarker, S | kCatScope, Raw::kNone, kOpensMarker},
    {"marquee", Rule::kMarker, S | kCatScope, Raw::kNone, kOpensMarker},
    {"object", Rule::kMarker, S | kCatScope, Raw::kNone, kOpensMarker},
    {"template", Rule::kTemplate, S | kCatScope | kCatTableScope | kCatMode, Raw::kNone, kOpensMarker},
    {"table", Rule::kTable, S | kCatScope | kCatTableScope | kCatMode, Raw::kNone, 0},
    {"caption", Rule::kTablePart, S | kCatScope | kCatMode, Raw::kNone, kOpensMarker},
    {"colgroup", Rule::kTablePart, S | kCatMode, Raw::kNone, 0},
    {"col", Rule::kTablePart, S, Raw::kNone, 0},
    {"tbody", Rule::kTablePart, S | kCatMode, Raw::kNone, 0},
    {"thead", Rule::kTablePart, S | kCatMode, Raw::kNone, 0},
    {"tfoot", Rule::kTablePart, S | kCatMode, Raw::kNone, 0},
    {"tr", Rule::kTablePart, S | kCatMode, Raw::kNone, 0},
    {"td", Rule::kTablePart, S | kCatScope | kCatMode, Raw::kNone, kOpensMarker},
    {"th", Rule::kTablePart, S | kCatScope | kCatMode, Raw::kNone, kOpensMarker},
    {"select", Rule::kSelect, S | kCatMode, Raw::kNone, 0},
    {"option", Rule::kOption, 0, Raw::kNone, kImpliedEnd},
    {"optgroup", Rule::kOption, 0, Raw::kNone, kImpliedEnd},
    {"rb", Rule::kRuby, 0, Raw::kNone, kImpliedEnd},
    {"rp", Rule::kRuby, 0, Raw::kNone, kImpliedEnd},
    {"rt", Rule::kRuby, 0, Raw::kNone, kImpliedEnd},
    {"rtc", Rule::kRuby, 0, Raw::kNone, kImpliedEnd},
    {"svg", Rule::kForeign, 0, Raw::kNone, 0},
    {"math", Rule::kForeign, 0, Raw::kNone, 0},
    {"a", Rule::kAnchor, 0, Raw::kNone, 0},
    {"nobr", Rule::kNobr, 0, Raw::kNone, 0},
    {"b", Rule::kFormatting, 0, Raw::kNone, 0},
    {"big", Rule::kFormatting, 0, Raw::kNone, 0},
    {"code", Rule::kFormatting, 0, Raw::kNone, 0},
    {"em", Rule::kFormatting, 0, Raw::kNone, 0},
    {"font", Rule::kFormatting, 0, Raw::kNone, 0},
    {"i", Rule::kFormatting, 0, Raw::kNone, 0},
    {"s", Rule::kFormatting, 0, Raw::kNone, 0},
    {"small", Rule::kFormatting, 0, Raw::kNone, 0},
    {"strike", Rule::kFormatting, 0, Raw::kNone, 0},
    {"strong", Rule::kFormatting, 0, Raw::kNone, 0},
    {"tt", Rule::kFormatting, 0, Raw::kNone, 0},
    {"u", Rule::kFormatting, 0, Raw::kNone, 0},
    {"ruby", Rule::kOrdinary, 0, Raw::kNone, 0},
    {"span", Rule::kOrdinary, 0, Raw::kNone, 0},
    {"sub", Rule::kOrdinary, 0, Raw::kNone, 0},
    {"sup", Rule::kOrdinary, 0, Raw::kNone, 0},
    {"var", Rule::kOrdinary, 0, Raw::kNone, 0},
};

// Integration points of foreign content, which count as scope boundaries
// and special elements too.
bool svgPoint(std::string_view n) { return n == "foreignobject" || n == "desc" || n == "title"; }
bool mathPoint(std::string_view n) { return n == "mi" || n == "mo" || n == "mn" || n == "ms" || n == "mtext"; }

// Every name the tree builder knows: the table above, then the rest of the
// parser's names with no rule of their own. Built once.
struct NameTable {
  std::vector<std::string> names;
  std::vector<NameInfo> info;
  std::unordered_map<std::string, std::int32_t> ids;
  std::vector<std::int32_t> byTag;  // the parser's tag number to an id
};

const NameTable& knownNames() {
  static const NameTable table = [] {
    NameTable t;
    auto add = [&t](const std::string& name, const NameInfo& info) {
      if (t.ids.emplace(name, static_cast<std::int32_t>(t.names.size())).second) {
        t.names.push_back(name);
        t.info.push_back(info);
      }
    };
    for (const KnownName& k : kKnown) {
      NameInfo info;
      info.rule = k.rule;
      info.cats = static_cast<std::uint16_t>(k.cats | kCatHTML | kCatHTMLOrPoint);
      info.raw = k.raw;
      info.flags = k.flags;
      add(k.name, info);
    }
    t.byTag.assign(GUMBO_TAG_UNKNOWN, -1);
    for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag) {
      const std::string name = gumbo_normalized_tagname(static_cast<GumboTag>(tag));
      add(name, NameInfo{});
      t.byTag[static_cast<std::size_t>(tag)] = t.ids.at(name);
    }
    return t;
  }();
  return table;
}

class Mender {
 public:
  Mender(std::string_view html, bool stopAtFirstDrop)
      : in_(html), known_(knownNames()), stopAtFirstDrop_(stopAtFirstDrop) {
    const std::size_t n = known_.names.size();
    at_[0].resize(n);
    at_[1].resize(n);
    entries_.assign(n, 0);
    html_ = known_.ids.at("html");
    p_ = known_.ids.at("p");
    li_ = known_.ids.at("li");
    a_ = known_.ids.at("a");
    nobr_ = known_.ids.at("nobr");
    table_ = known_.ids.at("table");
    tbody_ = known_.ids.at("tbody");
    tr_ = known_.ids.at("tr");
    td_ = known_.ids.at("td");
    colgroup_ = known_.ids.at("colgroup");
    select_ = known_.ids.at("select");
    option_ = known_.ids.at("option");
    optgroup_ = known_.ids.at("optgroup");
    form_ = known_.ids.at("form");
    button_ = known_.ids.at("button");
    ruby_ = known_.ids.at("ruby");
    rtc_ = known_.ids.at("rtc");
    template_ = known_.ids.at("template");
    budget_ = std::max<std::size_t>(1 << 16, html.size() / 8);
    // The context element of a fragment parse; never closed, never counted.
    push(html_, kHTML, false);
  }

  NestingReport Run();

 private:
  // Names: the known ones, then those this text brings.
  std::int32_t idOf(const std::string& name) {
    const GumboTag tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    if (tag != GUMBO_TAG_UNKNOWN) return known_.byTag[static_cast<std::size_t>(tag)];
    if (auto it = known_.ids.find(name); it != known_.ids.end()) return it->second;
    auto [it, added] = extraIds_.emplace(name, static_cast<std::int32_t>(known_.names.size() + extraNames_.size()));
    if (added) {
      extraNames_.push_back(name);
      entries_.push_back(0);
      at_[0].emplace_back();
      at_[1].emplace_back();
    }
    return it->second;
  }
  const std::string& nameOf(std::int32_t id) const {
    const auto i = static_cast<std::size_t>(id);
    return i < known_.names.size() ? known_.names[i] : extraNames_[i - known_.names.size()];
  }
  const NameInfo& infoOf(std::int32_t id) const {
    static const NameInfo ordinary;
    const auto i = static_cast<std::size_t>(id);
    return i < known_.info.size() ? known_.info[i] : ordinary;
  }

  // The largest position below `below` in a sorted list, or -1.
  static std::int32_t lastBelow(const std::vector<std::int32_t>& v, std::int32_t below) {
    auto it = std::lower_bound(v.begin(), v.end(), below);
    return it == v.begin() ? -1 : *(it - 1);
  }
  std::int32_t cat(int bit, std::int32_t below) const { return lastBelow(cats_[bit], below); }
  std::int32_t catOf(Cat c, std::int32_t below) const { return cat(__builtin_ctz(c), below); }
  std::int32_t named(std::int32_t id, std::int32_t below, bool foreign = false) const {
    return lastBelow(at_[foreign][static_cast<std::size_t>(id)], below);
  }
  std::int32_t size() const { return static_cast<std::int32_t>(stack_.size()); }
  // The live element right below `below`.
  std::int32_t current(std::int32_t below) const {
    std::int32_t i = below - 1;
    while (i > 0 && stack_[static_cast<std::size_t>(i)].dead) --i;
    return i;
  }
  bool inScope(std::int32_t id, std::int32_t below, Cat extra = Cat(0)) const {
    std::int32_t at = named(id, below);
    if (at < 0) return false;
    std::int32_t stop = catOf(kCatScope, below);
    if (extra) stop = std::max(stop, catOf(extra, below));
    return at >= stop;  // a boundary may itself be the element looked for
  }
  std::int32_t tableScope(std::int32_t id, std::int32_t below) const {
    std::int32_t at = named(id, below);
    return at >= 0 && at >= catOf(kCatTableScope, below) ? at : -1;
  }

  std::size_t depth() const { return live_ - 1; }

  void push(std::int32_t id, Ns ns, bool foreign) {
    Open o;
    o.id = id;
    o.ns = ns;
    if (foreign) {
      std::string_view n = nameOf(id);
      o.cats = kCatForeign;
      if ((ns == kSVG && svgPoint(n)) || (ns == kMath && mathPoint(n))) {
        o.point = true;
        o.cats |= kCatSpecial | kCatWalkStop | kCatScope | kCatHTMLOrPoint;
      } else if (ns == kMath && n == "annotation-xml") {
        o.cats |= kCatSpecial | kCatWalkStop | kCatScope;
      }
    } else {
      o.cats = infoOf(id).cats;
    }
    const std::int32_t pos = size();
    for (unsigned m = o.cats; m; m &= m - 1) cats_[__builtin_ctz(m)].push_back(pos);
    at_[foreign][static_cast<std::size_t>(id)].push_back(pos);
    if (!foreign && (infoOf(id).flags & kOpensMarker)) o.marker = addMarker();
    foreignOpen_ += o.ns != kHTML;
    stack_.push_back(std::move(o));
    ++live_;
    deepest_ = std::max(deepest_, depth());
  }

  // Unlinks an element from the sets; the stack keeps its slot.
  void unlink(std::int32_t pos) {
    Open& o = stack_[static_cast<std::size_t>(pos)];
    auto drop = [pos](std::vector<std::int32_t>& v) {
      if (!v.empty() && v.back() == pos) {
        v.pop_back();
      } else if (auto it = std::lower_bound(v.begin(), v.end(), pos); it != v.end() && *it == pos) {
        v.erase(it);
      }
    };
    for (unsigned m = o.cats; m; m &= m - 1) drop(cats_[__builtin_ctz(m)]);
    drop(at_[o.ns != kHTML][static_cast<std::size_t>(o.id)]);
    if (o.afe >= 0) afe_[static_cast<std::size_t>(o.afe)].at = -1;
    o.afe = -1;
    --live_;
    foreignOpen_ -= o.ns != kHTML;
    // A closed cell, caption or object takes the formatting list back to
    // its marker. Whatever lay above it has been closed already, with its
    // own markers.
    if (o.marker >= 0) clearTo(o.marker);
    o.marker = -1;
  }

  void popTo(std::int32_t pos) {
    pos = std::max(pos, 1);
    while (size() > pos) {
      if (!stack_.back().dead) unlink(size() - 1);
      stack_.pop_back();
    }
  }
  void kill(std::int32_t pos) {
    if (pos <= 0 || pos >= size() || stack_[static_cast<std::size_t>(pos)].dead) return;
    if (pos == size() - 1) {
      popTo(pos);
      return;
    }
    unlink(pos);
    stack_[static_cast<std::size_t>(pos)].dead = true;
  }

  // The list of active formatting elements.
  std::int32_t addMarker() {
    afe_.push_back({-1});
    markers_.push_back(static_cast<std::int32_t>(afe_.size() - 1));
    return markers_.back();
  }
  std::int32_t lastMarker() const { return markers_.empty() ? -1 : markers_.back(); }
  void removeEntry(std::int32_t e) {
    Formatting& f = afe_[static_cast<std::size_t>(e)];
    if (f.removed) return;
    f.removed = true;
    if (f.id >= 0) --entries_[static_cast<std::size_t>(f.id)];
    if (f.at >= 0 && stack_[static_cast<std::size_t>(f.at)].afe == e) stack_[static_cast<std::size_t>(f.at)].afe = -1;
    f.at = -1;
    ++holes_;
    while (!afe_.empty() && afe_.back().removed) {
      afe_.pop_back();
      --holes_;
    }
    if (holes_ > 64 && holes_ * 2 > afe_.size()) compact();
  }
  // Drops removed entries from the list, renumbering what points into it.
  void compact() {
    std::vector<std::int32_t> to(afe_.size(), -1);
    std::vector<Formatting> kept;
    kept.reserve(afe_.size() - holes_);
    for (std::size_t e = 0; e < afe_.size(); ++e) {
      if (afe_[e].removed) continue;
      to[e] = static_cast<std::int32_t>(kept.size());
      kept.push_back(afe_[e]);
    }
    auto map = [&](std::int32_t& e) {
      if (e >= 0) e = to[static_cast<std::size_t>(e)];
    };
    for (Open& o : stack_) {
      map(o.afe);
      map(o.marker);
    }
    for (std::int32_t& m : markers_) map(m);
    afe_ = std::move(kept);
    holes_ = 0;
  }
  // Takes the list back to (and without) a marker.
  void clearTo(std::int32_t marker) {
    if (marker < 0 || marker >= static_cast<std::int32_t>(afe_.size())) return;
    for (std::size_t e = static_cast<std::size_t>(marker); e < afe_.size(); ++e) {
      Formatting& f = afe_[e];
      if (f.removed) {
        --holes_;
        continue;
      }
      if (f.id >= 0) --entries_[static_cast<std::size_t>(f.id)];
      if (f.at >= 0 && stack_[static_cast<std::size_t>(f.at)].afe == static_cast<std::int32_t>(e)) {
        stack_[static_cast<std::size_t>(f.at)].afe = -1;
      }
    }
    afe_.resize(static_cast<std::size_t>(marker));
    while (!markers_.empty() && markers_.back() >= marker) markers_.pop_back();
    while (!afe_.empty() && afe_.back().removed) {
      afe_.pop_back();
      --holes_;
    }
  }
  void addFormatting(std::int32_t id, std::uint64_t attrs, std::int32_t pos) {
    // At most three equal entries after the last marker: the earliest goes.
    int same = 0;
    std::int32_t earliest = -1;
    for (std::int32_t e = static_cast<std::int32_t>(afe_.size()) - 1; e > lastMarker(); --e) {
      const Formatting& f = afe_[static_cast<std::size_t>(e)];
      if (f.removed || f.id != id || f.attrs != attrs) continue;
      ++same;
      earliest = e;
    }
    if (same >= 3) removeEntry(earliest);
    afe_.push_back({id, attrs, pos});
    ++entries_[static_cast<std::size_t>(id)];
    stack_[static_cast<std::size_t>(pos)].afe = static_cast<std::int32_t>(afe_.size() - 1);
  }
  std::int32_t lastEntry(std::int32_t id) const {
    if (entries_[static_cast<std::size_t>(id)] == 0) return -1;
    for (std::int32_t e = static_cast<std::int32_t>(afe_.size()) - 1; e > lastMarker(); --e) {
      const Formatting& f = afe_[static_cast<std::size_t>(e)];
      if (!f.removed && f.id == id) return e;
    }
    return -1;
  }
  // The entries a parser would reopen once the stack is cut to `below`:
  // those closed or above the cut, after the last still open and marker.
  std::vector<std::int32_t> reopened(std::int32_t below) const {
    std::int32_t end = static_cast<std::int32_t>(afe_.size());
    for (std::int32_t i = below; i < size(); ++i) {
      const Open& o = stack_[static_cast<std::size_t>(i)];
      if (!o.dead && o.marker >= 0) end = std::min(end, o.marker);
    }
    std::vector<std::int32_t> out;
    for (std::int32_t e = end - 1; e >= 0; --e) {
      const Formatting& f = afe_[static_cast<std::size_t>(e)];
      if (f.removed) continue;
      if (f.id < 0 || (f.at >= 0 && f.at < below)) break;
      out.push_back(e);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  // Whether the list ends in an entry no longer open (so that text would
  // reopen something); the common answer, no, costs a step or two.
  bool closedAtEnd() const {
    for (auto e = afe_.rbegin(); e != afe_.rend(); ++e) {
      if (!e->removed) return e->id >= 0 && e->at < 0;
    }
    return false;
  }
  void reopen() {
    for (std::int32_t e : reopened(size())) {
      const std::int32_t pos = size();
      push(afe_[static_cast<std::size_t>(e)].id, kHTML, false);
      afe_[static_cast<std::size_t>(e)].at = pos;
      stack_[static_cast<std::size_t>(pos)].afe = e;
      ++copies_;
    }
  }
  std::size_t liveBetween(std::int32_t from, std::int32_t to) const {
    std::size_t n = 0;
    for (std::int32_t i = from; i < to; ++i) n += !stack_[static_cast<std::size_t>(i)].dead;
    return n;
  }

  // Closes the closed formatting entries a parser would copy, with an end
  // tag each placed before the token at `at`. True when one was written.
  bool closeReopened(std::size_t at) {
    const std::size_t count = reopened(size()).size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::vector<std::int32_t> list = reopened(size());
      if (list.empty()) break;
      const std::string name = nameOf(afe_[static_cast<std::size_t>(list.back())].id);
      insert(at, "</" + name + ">");
      ++closed_;
      Tag t;
      t.begin = t.end = at;
      t.name = name;
      t.isEnd = true;
      endTag(t);
    }
    return count > 0;
  }

  // What the text or tag at `at` would reopen fits under the cap and the
  // budget; otherwise those entries are closed first. False when nothing
  // could make room.
  bool makeRoom(std::size_t at, std::size_t extra) {
    for (int round = 0; round < 2; ++round) {
      const std::size_t n = reopened(size()).size();
      if (depth() + n + extra <= kMaxOpenElements && copies_ + n <= budget_) return true;
      if (!closeReopened(at)) break;
    }
    return depth() + reopened(size()).size() + extra <= kMaxOpenElements;
  }

  Mode modeAt(std::int32_t below, std::int32_t* where) const {
    const std::int32_t m = catOf(kCatMode, below);
    *where = m;
    // Below foreign content the parser reads on as in a body.
    if (m < 0 || catOf(kCatForeign, below) > m) return Mode::kBody;
    const std::int32_t id = stack_[static_cast<std::size_t>(m)].id;
    const std::string& n = nameOf(id);
    if (id == select_) return Mode::kSelect;
    if (n == "td" || n == "th") return Mode::kCell;
    if (id == tr_) return Mode::kRow;
    if (n == "tbody" || n == "thead" || n == "tfoot") return Mode::kTableBody;
    if (n == "caption") return Mode::kCaption;
    if (id == colgroup_) return Mode::kColumnGroup;
    if (id == table_) return Mode::kTable;
    return Mode::kTemplate;
  }

  // A start tag's effect, worked out before any of it is applied, so that a
  // tag that cannot fit is dropped whole.
  struct Plan {
    std::int32_t cut = 0;  // the stack is cut to this size first
    std::int32_t implied[2] = {-1, -1};
    int impliedCount = 0;
    std::int32_t element = -1;  // the element left open, or -1
    bool foreign = false;
    Ns ns = kHTML;
    bool reopens = false;      // formatting copies are reopened first
    bool formatting = false;   // the element enters the formatting list
    std::int32_t anchor = -1;  // an active <a> or <nobr> entry closed first
    bool ignore = false;       // the parser ignores the tag
    bool form = false;         // sets the form element pointer
    Raw raw = Raw::kNone;      // text up to the end tag follows
    bool plaintext = false;
  };

  std::int32_t closeP(std::int32_t below) const { return inScope(p_, below, kCatButton) ? named(p_, below) : below; }

  void planBody(const Tag& t, std::int32_t id, Plan& pl) const;
  Plan planStart(const Tag& t, std::int32_t id) const;
  // What follows a start tag: markup, raw text up to its end tag, or text
  // to the end.
  enum class After : std::uint8_t { kMarkup, kRawText, kScript, kPlaintext };
  After startTag(const Tag& t);
  void endTag(const Tag& t);
  void endTagHTML(std::int32_t id, const Tag& t);
  void adoption(std::int32_t id);
  void text(std::size_t from, std::size_t to);
  // Reopens the formatting copies a parser makes before the token at `at`.
  void reopenBefore(std::size_t at);

  bool parseTag(std::size_t i, Tag& t);
  std::size_t skipRawText(std::size_t i, const std::string& name) const;
  std::size_t skipScript(std::size_t i) const;

  void insert(std::size_t at, std::string text) { edits_.push_back({at, 0, std::move(text)}); }

  struct Edit {
    std::size_t at, drop;
    std::string insert;
  };

  std::string_view in_;
  const NameTable& known_;
  std::unordered_map<std::string, std::int32_t> extraIds_;
  std::vector<std::string> extraNames_;
  std::vector<std::vector<std::int32_t>> at_[2];  // positions by name: HTML, foreign
  std::vector<std::int32_t> cats_[kCats];
  std::vector<Open> stack_;
  std::size_t live_ = 0;
  std::size_t foreignOpen_ = 0;  // foreign elements on the stack
  std::vector<Formatting> afe_;
  std::size_t holes_ = 0;              // removed entries still in afe_
  std::vector<std::int32_t> entries_;  // live formatting entries by name id
  std::vector<std::int32_t> markers_;
  bool formPointer_ = false;
  std::size_t copies_ = 0, budget_ = 0;
  std::size_t deepest_ = 0, dropped_ = 0, closed_ = 0;
  bool stopAtFirstDrop_ = false;
  std::vector<Edit> edits_;
  std::int32_t html_, p_, li_, a_, nobr_, table_, tbody_, tr_, td_, colgroup_, select_, option_, optgroup_, form_,
      button_, ruby_, rtc_, template_;
};

void Mender::planBody(const Tag& t, std::int32_t id, Plan& pl) const {
  const NameInfo& info = infoOf(id);
  std::int32_t& cut = pl.cut;
  switch (info.rule) {
    case Rule::kIgnored:
    case Rule::kTablePart: pl.ignore = true; return;
    case Rule::kVoid: return;
    case Rule::kInlineVoid: pl.reopens = true; return;
    case Rule::kHr: cut = closeP(cut); return;
    case Rule::kRawText: pl.raw = info.raw; return;
    case Rule::kXmp:
      cut = closeP(cut);
      pl.reopens = true;
      pl.raw = info.raw;
      return;
    case Rule::kPlaintext:
      cut = closeP(cut);
      pl.plaintext = true;
      return;
    case Rule::kBlock:
    case Rule::kTable:
      cut = closeP(cut);
      pl.element = id;
      return;
    case Rule::kForm:
      if (formPointer_ && named(template_, cut) < 0) {
        pl.ignore = true;
        return;
      }
      cut = closeP(cut);
      pl.element = id;
      pl.form = true;
      return;
    case Rule::kHeading: {
      cut = closeP(cut);
      const std::int32_t cur = current(cut);
      if (cur > 0 && (stack_[static_cast<std::size_t>(cur)].cats & kCatHeading)) cut = cur;
      pl.element = id;
      return;
    }
    case Rule::kListItem:
    case Rule::kDefinition: {
      // The nearest list item (or dd/dt) above any other special element
      // is closed.
      const bool item = info.rule == Rule::kListItem;
      const std::int32_t found = item ? named(li_, cut) : catOf(kCatDefinition, cut);
      const std::int32_t stop = std::max(catOf(kCatWalkStop, cut), item ? catOf(kCatDefinition, cut) : named(li_, cut));
      if (found > 0 && found > stop) cut = found;
      cut = closeP(cut);
      pl.element = id;
      return;
    }
    case Rule::kButton:
      if (inScope(button_, cut)) cut = named(button_, cut);
      pl.reopens = true;
      pl.element = id;
      return;
    case Rule::kAnchor:
    case Rule::kNobr: {
      const std::int32_t e = lastEntry(id);
      if (e >= 0 && (info.rule == Rule::kAnchor || inScope(nobr_, cut))) pl.anchor = e;
      pl.reopens = true;
      pl.element = id;
      pl.formatting = true;
      return;
    }
    case Rule::kFormatting:
      pl.reopens = true;
      pl.element = id;
      pl.formatting = true;
      return;
    case Rule::kMarker:
    case Rule::kSelect:
    case Rule::kOrdinary:
      pl.reopens = true;
      pl.element = id;
      return;
    case Rule::kTemplate: pl.element = id; return;
    case Rule::kOption: {
      const std::int32_t cur = current(cut);
      if (cur > 0 && stack_[static_cast<std::size_t>(cur)].id == option_) cut = cur;
      pl.reopens = true;
      pl.element = id;
      return;
    }
    case Rule::kRuby: {
      if (named(ruby_, cut) > 0) {
        for (std::int32_t cur = current(cut); cur > 0; cur = current(cut)) {
          const Open& o = stack_[static_cast<std::size_t>(cur)];
          if (o.ns != kHTML || !(infoOf(o.id).flags & kImpliedEnd)) break;
          if (o.id == rtc_ && (t.name == "rp" || t.name == "rt")) break;
          cut = cur;
        }
      }
      pl.element = id;
      return;
    }
    case Rule::kForeign:
      pl.reopens = true;
      if (!t.selfClosing) {
        pl.element = id;
        pl.foreign = true;
        pl.ns = t.name == "svg" ? kSVG : kMath;
      }
      return;
  }
}

Mender::Plan Mender::planStart(const Tag& t, std::int32_t id) const {
  Plan pl;
  pl.cut = size();
  const NameInfo& info = infoOf(id);
  const std::string& n = t.name;
  const bool tablePart = info.rule == Rule::kTablePart;

  // Foreign content, unless the current node is an integration point. A
  // fragment parse never breaks out of it: <p> inside <svg> is an SVG
  // element.
  {
    const Open& cur = stack_[static_cast<std::size_t>(current(pl.cut))];
    const bool mathText = cur.ns == kMath && cur.point;
    if ((cur.ns != kHTML && !cur.point) || (mathText && (n == "mglyph" || n == "malignmark"))) {
      if (!t.selfClosing) {
        pl.element = id;
        pl.foreign = true;
        pl.ns = cur.ns;  // even <svg> inside <math> is a MathML element
      }
      return pl;
    }
  }

  for (int guard = 0; guard < 8; ++guard) {
    std::int32_t where;
    const Mode mode = modeAt(pl.cut, &where);
    auto inTable = [&](std::int32_t tablePos) {
      // Start tags of the "in table" mode; false: the "in body" rules.
      if (n == "caption" || n == "colgroup" || n == "tbody" || n == "thead" || n == "tfoot") {
        pl.cut = tablePos + 1;
        pl.element = id;
        return true;
      }
      if (n == "col") {
        pl.cut = tablePos + 1;
        pl.element = colgroup_;
        return true;
      }
      if (n == "tr" || n == "td" || n == "th") {
        pl.cut = tablePos + 1;
        pl.implied[pl.impliedCount++] = tbody_;
        if (n == "tr") {
          pl.element = id;
        } else {
          pl.implied[pl.impliedCount++] = tr_;
          pl.element = id;
        }
        return true;
      }
      if (n == "input" || n == "form") {
        if (n == "form" && formPointer_) pl.ignore = true;
        pl.form = n == "form";
        return true;
      }
      return false;
    };
    // <table> inside a table's structure closes that table first.
    auto tableStart = [&] {
      const std::int32_t at = tableScope(table_, pl.cut);
      if (at > 0) {
        pl.cut = at;
        return true;
      }
      pl.ignore = true;
      return false;
    };
    // In a row or a row group, the table and its other parts close what is
    // open up to them and are read again. True: read the tag again.
    auto otherPart = [&] {
      if (info.rule == Rule::kTable) return tableStart();
      if (!tablePart) return false;
      pl.cut = where;
      return true;
    };
    switch (mode) {
      case Mode::kSelect: {
        const bool inTableToo = named(table_, where) > 0;
        if (n == "option" || n == "optgroup") {
          std::int32_t cur = current(pl.cut);
          if (cur > 0 && stack_[static_cast<std::size_t>(cur)].id == option_) {
            pl.cut = cur;
            cur = current(pl.cut);
          }
          if (n == "optgroup" && cur > 0 && stack_[static_cast<std::size_t>(cur)].id == optgroup_) pl.cut = cur;
          pl.element = id;
          return pl;
        }
        if (n == "select") {
          pl.cut = where;
          pl.ignore = true;
          return pl;
        }
        if (n == "input" || n == "keygen" || n == "textarea" ||
            (inTableToo && (tablePart || info.rule == Rule::kTable))) {
          pl.cut = where;
          continue;
        }
        // A select ignores every other tag. Those that would only add
        // elements are followed as in a body all the same, so that the depth
        // followed never falls short of the parser's, whatever it makes of
        // them; those that would change how the rest is read are not.
        if (info.rule == Rule::kForeign || info.rule == Rule::kTable || tablePart) {
          pl.ignore = true;
          return pl;
        }
        planBody(t, id, pl);
        pl.raw = Raw::kNone;
        pl.plaintext = false;
        return pl;
      }
      case Mode::kTable:
        if (info.rule == Rule::kTable) {
          if (!tableStart()) return pl;
          continue;
        }
        if (inTable(where)) return pl;
        break;
      case Mode::kTableBody:
        if (n == "tr") {
          pl.cut = where + 1;
          pl.element = id;
          return pl;
        }
        if (n == "td" || n == "th") {
          pl.cut = where + 1;
          pl.implied[pl.impliedCount++] = tr_;
          pl.element = id;
          return pl;
        }
        if (otherPart()) continue;
        if (pl.ignore || inTable(-1)) return pl;
        break;
      case Mode::kRow:
        if (n == "td" || n == "th") {
          pl.cut = where + 1;
          pl.element = id;
          return pl;
        }
        if (otherPart()) continue;
        if (pl.ignore || inTable(-1)) return pl;
        break;
      case Mode::kCell:
      case Mode::kCaption:
        if (tablePart) {
          pl.cut = where;
          continue;
        }
        break;
      case Mode::kColumnGroup:
        if (n == "col") return pl;
        if (info.rule != Rule::kTemplate) {
          pl.cut = where;
          continue;
        }
        break;
      case Mode::kTemplate: {
        // Table parts go straight into a template whose content began with
        // one; after any other tag its content is a body's.
        // One that began with <col> takes nothing but <col> and <template>.
        const Open& tpl = stack_[static_cast<std::size_t>(where)];
        if (tpl.content == 0) tpl.content = n == "col" ? 3 : tablePart ? 1 : 2;
        if (tpl.content == 3) {
          if (info.rule == Rule::kTemplate) break;
          pl.ignore = true;
          return pl;
        }
        if (tablePart && tpl.content == 1) {
          if (n != "col") pl.element = id;
          return pl;
        }
        break;
      }
      case Mode::kBody: break;
    }
    planBody(t, id, pl);
    return pl;
  }
  pl.ignore = true;
  return pl;
}

Mender::After Mender::startTag(const Tag& t) {
  const std::int32_t id = t.id >= 0 ? t.id : idOf(t.name);
  Plan pl = planStart(t, id);
  const bool opens = pl.element >= 0 && pl.raw == Raw::kNone && !pl.plaintext && !pl.ignore;
  const std::size_t needed = static_cast<std::size_t>(pl.impliedCount) + (opens ? 1 : 0);
  if (pl.reopens && pl.cut == size() && pl.anchor < 0) {
    // Nothing is cut first: copies past the cap or budget can be closed
    // before the tag.
    if (!makeRoom(t.begin, needed)) {
      edits_.push_back({t.begin, t.end - t.begin, {}});
      ++dropped_;
      return After::kMarkup;
    }
    pl = planStart(t, id);
  }
  const std::size_t after = depth() - liveBetween(pl.cut, size());
  const std::size_t copies = pl.reopens ? reopened(pl.cut).size() : 0;
  if (needed > 0 && (after + copies + needed > kMaxOpenElements || copies_ + copies > budget_)) {
    edits_.push_back({t.begin, t.end - t.begin, {}});
    ++dropped_;
    return After::kMarkup;
  }
  if (pl.anchor >= 0) {
    // The adoption agency runs for the active element; if it left it (out
    // of scope), it goes from the list and the stack all the same.
    const std::int32_t at = afe_[static_cast<std::size_t>(pl.anchor)].at;
    adoption(id);
    const std::int32_t e = lastEntry(id);
    if (e >= 0 && afe_[static_cast<std::size_t>(e)].at == at) {
      removeEntry(e);
      if (at > 0) kill(at);
    }
  }
  popTo(std::min(pl.cut, size()));
  if (pl.form && !pl.ignore) formPointer_ = true;
  if (pl.ignore) return After::kMarkup;
  // After an active <a> was closed, what it held may be reopened; past the
  // cap it is left closed.
  if (pl.reopens && depth() + reopened(size()).size() + needed <= kMaxOpenElements) reopen();
  for (int k = 0; k < pl.impliedCount; ++k) push(pl.implied[k], kHTML, false);
  if (opens) {
    const std::int32_t pos = size();
    push(id, pl.ns, pl.foreign);
    if (pl.formatting) addFormatting(id, t.attrs, pos);
  }
  if (pl.plaintext) return After::kPlaintext;
  if (pl.raw == Raw::kScript) return After::kScript;
  if (pl.raw == Raw::kText) return After::kRawText;
  return After::kMarkup;
}

// The adoption agency, as far as the stack's size goes.
void Mender::adoption(std::int32_t id) {
  const std::int32_t cur = current(size());
  if (stack_[static_cast<std::size_t>(cur)].id == id && stack_[static_cast<std::size_t>(cur)].ns == kHTML &&
      stack_[static_cast<std::size_t>(cur)].afe < 0) {
    popTo(cur);
    return;
  }
  const std::int32_t e = lastEntry(id);
  if (e < 0) {
    // As any other end tag.
    const std::int32_t at = named(id, size());
    if (at > 0 && at >= catOf(kCatSpecial, size())) popTo(at);
    return;
  }
  const std::int32_t at = afe_[static_cast<std::size_t>(e)].at;
  if (at < 0) {
    removeEntry(e);
    return;
  }
  if (catOf(kCatScope, size()) > at) return;  // not in scope
  // Each round takes the lowest special element above the formatting
  // element as its furthest block, drops the elements between that are not
  // formatting elements, and leaves a copy of the formatting element right
  // above the block, which the next round takes up. A round without such a
  // block closes that copy with everything above it.
  const auto& special = cats_[0];
  const auto first = std::upper_bound(special.begin(), special.end(), at);
  const std::vector<std::int32_t> blocks(first, std::min(special.end(), first + 8));
  std::int32_t from = at;
  for (std::int32_t block : blocks) {
    for (std::int32_t i = block - 1; i > from; --i) {
      const Open& o = stack_[static_cast<std::size_t>(i)];
      if (!o.dead && o.afe < 0) kill(i);
    }
    from = block;
  }
  if (blocks.size() < 8) popTo(from + 1);
  removeEntry(e);
  kill(at);
}

void Mender::endTagHTML(std::int32_t id, const Tag& tag) {
  const NameInfo& info = infoOf(id);
  const std::string& n = nameOf(id);
  const std::int32_t top = size();
  std::int32_t where;
  if (modeAt(top, &where) == Mode::kSelect) {
    // A select ignores every end tag but its own, its options' and, inside
    // a table, those of the table's parts in scope.
    const bool tablePart = info.rule == Rule::kTable || info.rule == Rule::kTablePart;
    if (tablePart && named(table_, where) > 0 && tableScope(id, where) > 0) {
      popTo(where);
      endTagHTML(id, tag);
      return;
    }
    // Other end tags close what was followed above the select, as their
    // start tags were.
    if (info.rule != Rule::kSelect && info.rule != Rule::kOption && info.rule != Rule::kTemplate) {
      const std::int32_t at = named(id, top);
      if (at > where) popTo(at);
      return;
    }
  }
  switch (info.rule) {
    case Rule::kFormatting:
    case Rule::kAnchor:
    case Rule::kNobr: adoption(id); return;
    case Rule::kInlineVoid:
      // </br> is a <br> of the HTML body, even inside foreign content.
      if (n == "br") reopenBefore(tag.begin);
      return;
    case Rule::kIgnored:
      if (n != "html" && n != "body") break;
      return;
    case Rule::kForm: {
      if (named(template_, top) > 0) break;
      const bool had = formPointer_;
      formPointer_ = false;
      if (had && inScope(form_, top)) kill(named(form_, top));
      return;
    }
    case Rule::kTable:
    case Rule::kTablePart: {
      if (n == "col") return;
      if (id == colgroup_) {
        const std::int32_t cur = current(top);
        if (stack_[static_cast<std::size_t>(cur)].id == colgroup_) popTo(cur);
        return;
      }
      const std::int32_t at = tableScope(id, top);
      if (at > 0) popTo(at);
      return;
    }
    case Rule::kSelect: {
      const std::int32_t at = named(select_, top);
      if (at > 0 && at > catOf(kCatTableScope, top)) popTo(at);
      return;
    }
    case Rule::kOption: {
      std::int32_t where;
      if (modeAt(top, &where) == Mode::kSelect) {
        std::int32_t cur = current(top);
        const Open& c = stack_[static_cast<std::size_t>(cur)];
        if (id == optgroup_ && c.id == option_) {
          const std::int32_t below = current(cur);
          if (stack_[static_cast<std::size_t>(below)].id == optgroup_) popTo(below);
          return;
        }
        if (c.id == id) popTo(cur);
        return;
      }
      break;
    }
    case Rule::kTemplate:
      if (named(template_, top) > 0) popTo(named(template_, top));
      return;
    case Rule::kBlock:
    case Rule::kButton:
    case Rule::kListItem:
    case Rule::kDefinition:
    case Rule::kMarker: {
      if (id == p_) {
        if (inScope(p_, top, kCatButton)) popTo(named(p_, top));
        return;
      }
      const bool found = id == li_ ? inScope(id, top, kCatList) : inScope(id, top);
      if (found) popTo(named(id, top));
      return;
    }
    case Rule::kHeading: {
      const std::int32_t h = catOf(kCatHeading, top);
      if (h > 0 && h > catOf(kCatScope, top)) popTo(h);
      return;
    }
    default: break;
  }
  // Any other end tag: the nearest element of that name, unless a special
  // element lies above it.
  const std::int32_t at = named(id, top);
  if (at > 0 && at >= catOf(kCatSpecial, top)) popTo(at);
}

void Mender::endTag(const Tag& t) {
  const std::int32_t id = t.id >= 0 ? t.id : idOf(t.name);
  const Open& cur = stack_[static_cast<std::size_t>(current(size()))];
  if (cur.ns != kHTML) {
    const std::int32_t at = named(id, size(), true);
    if (at > 0 && at > catOf(kCatHTML, size())) {
      popTo(at);
      return;
    }
  }
  endTagHTML(id, t);
}

void Mender::text(std::size_t from, std::size_t to) {
  if (from >= to || !closedAtEnd()) return;
  const Open& cur = stack_[static_cast<std::size_t>(current(size()))];
  if (cur.ns != kHTML && !cur.point) return;
  std::int32_t where;
  const Mode mode = modeAt(size(), &where);
  if (mode == Mode::kSelect) return;
  std::string_view s = in_.substr(from, to - from);
  const bool tableText =
      mode == Mode::kTable || mode == Mode::kTableBody || mode == Mode::kRow || mode == Mode::kColumnGroup;
  if (tableText && std::all_of(s.begin(), s.end(), isSpace)) return;
  if (reopened(size()).empty()) return;
  if (std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; })) return;
  reopenBefore(from);
}

void Mender::reopenBefore(std::size_t at) {
  makeRoom(at, 0);
  const std::size_t n = reopened(size()).size();
  if (depth() + n <= kMaxOpenElements && copies_ + n <= budget_) reopen();
}

// Reads the tag at in_[i] ("<" then a letter, or "</" then a letter).
// False when the text ends inside it (the parser drops such a tag).
bool Mender::parseTag(std::size_t i, Tag& t) {
  const std::size_t n = in_.size();
  t.begin = i;
  t.isEnd = in_[i + 1] == '/';
  t.selfClosing = false;
  std::size_t j = i + (t.isEnd ? 2 : 1);
  const std::size_t nameStart = j;
  while (j < n && !isSpace(in_[j]) && in_[j] != '/' && in_[j] != '>') ++j;
  t.name.assign(in_.substr(nameStart, j - nameStart));
  for (char& c : t.name) c = lower(c);
  t.id = idOf(t.name);
  // Only formatting elements are told apart by their attributes.
  const Rule rule = infoOf(t.id).rule;
  const bool digestAttrs = !t.isEnd && (rule == Rule::kFormatting || rule == Rule::kAnchor || rule == Rule::kNobr);
  std::uint64_t attrs = 0;
  std::size_t count = 0;
  while (true) {
    while (j < n && (isSpace(in_[j]) || in_[j] == '/')) {
      if (in_[j] == '/' && j + 1 < n && in_[j + 1] == '>') {
        t.selfClosing = true;
        t.end = j + 2;
        t.attrs = attrs ^ count;
        return true;
      }
      ++j;
    }
    if (j >= n) return false;
    if (in_[j] == '>') {
      t.end = j + 1;
      t.attrs = attrs ^ count;
      return true;
    }
    // An attribute name, up to white space, "/", ">" or "=" (a first "="
    // belongs to the name).
    const std::size_t attrStart = j++;
    while (j < n && !isSpace(in_[j]) && in_[j] != '/' && in_[j] != '>' && in_[j] != '=') ++j;
    const std::string_view name = in_.substr(attrStart, j - attrStart);
    while (j < n && isSpace(in_[j])) ++j;
    std::string_view value;
    if (j < n && in_[j] == '=') {
      ++j;
      while (j < n && isSpace(in_[j])) ++j;
      if (j >= n) return false;
      if (in_[j] == '"' || in_[j] == '\'') {
        const std::size_t close = in_.find(in_[j], j + 1);
        if (close == std::string_view::npos) return false;
        value = in_.substr(j + 1, close - j - 1);
        j = close + 1;
      } else if (in_[j] != '>') {
        const std::size_t start = j;
        while (j < n && !isSpace(in_[j]) && in_[j] != '>') ++j;
        value = in_.substr(start, j - start);
      }
    }
    // An order-free digest: equal attribute sets give equal values.
    if (digestAttrs) {
      std::string lowered(name);
      for (char& c : lowered) c = lower(c);
      attrs += digest(lowered) * 31 + digest(value);
    }
    ++count;
  }
}

// The start of the end tag that closes a raw-text element, or the end.
std::size_t Mender::skipRawText(std::size_t i, const std::string& name) const {
  const std::size_t n = in_.size();
  for (std::size_t k = in_.find("</", i); k != std::string_view::npos; k = in_.find("</", k + 2)) {
    const std::size_t after = k + 2 + name.size();
    if (after >= n) return n;
    bool same = true;
    for (std::size_t c = 0; c < name.size() && same; ++c) same = lower(in_[k + 2 + c]) == name[c];
    if (same && (isSpace(in_[after]) || in_[after] == '/' || in_[after] == '>')) return k;
  }
  return n;
}

// The end of script data, through its escaped and double-escaped states.
std::size_t Mender::skipScript(std::size_t i) const {
  const std::size_t n = in_.size();
  enum { kData, kEscaped, kDouble } state = kData;
  auto tagAt = [&](std::size_t k, bool end) {
    const std::size_t start = k + (end ? 2 : 1);
    if (start + 6 >= n) return false;
    for (std::size_t c = 0; c < 6; ++c) {
      if (lower(in_[start + c]) != "script"[c]) return false;
    }
    const char d = in_[start + 6];
    return isSpace(d) || d == '/' || d == '>';
  };
  for (std::size_t k = i; k < n; ++k) {
    const char c = in_[k];
    if (c == '<') {
      if (k + 1 < n && in_[k + 1] == '/') {
        if (tagAt(k, true)) {
          if (state == kDouble) {
            state = kEscaped;
          } else {
            return k;
          }
        }
      } else if (state == kData && in_.compare(k, 4, "<!--") == 0) {
        state = kEscaped;
        k += 3;
        if (k + 1 < n && in_[k + 1] == '>') state = kData;
      } else if (state == kEscaped && tagAt(k, false)) {
        state = kDouble;
      }
    } else if (c == '-' && state != kData && in_.compare(k, 3, "-->") == 0) {
      state = kData;
      k += 2;
    }
  }
  return n;
}

NestingReport Mender::Run() {
  const std::size_t n = in_.size();
  std::size_t i = 0;
  std::size_t textFrom = 0;
  Tag t;
  while (i < n) {
    const void* found = std::memchr(in_.data() + i, '<', n - i);
    if (!found) break;
    std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(found) - in_.data());
    if (lt + 1 >= n) break;
    const char c = in_[lt + 1];
    if (c == '!') {
      text(textFrom, lt);
      std::size_t end;
      if (in_.compare(lt, 4, "<!--") == 0) {
        const std::size_t j = lt + 4;
        if (j < n && in_[j] == '>') {
          end = j + 1;
        } else if (in_.compare(j, 2, "->") == 0) {
          end = j + 2;
        } else {
          end = n;
          for (std::size_t k = in_.find("--", j); k != std::string_view::npos; k = in_.find("--", k + 1)) {
            if (k + 2 < n && in_[k + 2] == '>') {
              end = k + 3;
              break;
            }
            if (k + 3 < n && in_[k + 2] == '!' && in_[k + 3] == '>') {
              end = k + 4;
              break;
            }
          }
        }
      } else if (in_.compare(lt, 9, "<![CDATA[") == 0 &&
                 stack_[static_cast<std::size_t>(current(size()))].ns != kHTML &&
                 !stack_[static_cast<std::size_t>(current(size()))].point) {
        const std::size_t close = in_.find("]]>", lt + 9);
        end = close == std::string_view::npos ? n : close + 3;
      } else {
        const std::size_t close = in_.find('>', lt + 2);
        end = close == std::string_view::npos ? n : close + 1;
      }
      i = textFrom = end;
      continue;
    }
    if (c == '?' || (c == '/' && lt + 2 < n && !isAlpha(in_[lt + 2]))) {
      text(textFrom, lt);
      if (c == '/' && in_[lt + 2] == '>') {
        i = textFrom = lt + 3;
        continue;
      }
      const std::size_t close = in_.find('>', lt + 2);
      i = textFrom = close == std::string_view::npos ? n : close + 1;
      continue;
    }
    if (!isAlpha(c) && c != '/') {
      i = lt + 1;  // a "<" that is text
      continue;
    }
    if (c == '/' && lt + 2 >= n) break;
    text(textFrom, lt);
    if (!parseTag(lt, t)) {
      textFrom = i = n;
      break;
    }
    i = textFrom = t.end;
    if (t.isEnd) {
      endTag(t);
      continue;
    }
    // Raw text is skipped only outside foreign content, where the parser is
    // sure to read it so. Otherwise, and after <plaintext>, its tags are
    // followed as markup: dropping one that is text after all changes no
    // element.
    const After after = startTag(t);
    if (stopAtFirstDrop_ && dropped_ > 0) return NestingReport{std::nullopt, deepest_, dropped_, closed_};
    if (foreignOpen_ > 0 || after == After::kPlaintext) continue;
    if (after == After::kScript) i = textFrom = skipScript(i);
    if (after == After::kRawText) i = textFrom = skipRawText(i, t.name);
  }
  text(textFrom, n);

  NestingReport r;
  r.deepest = deepest_;
  r.dropped = dropped_;
  r.closed = closed_;
  if (edits_.empty()) return r;
  // Edits are made in reading order, each at or after the one before.
  const auto before = [](const Edit& a, const Edit& b) { return a.at < b.at; };
  if (!std::is_sorted(edits_.begin(), edits_.end(), before)) std::stable_sort(edits_.begin(), edits_.end(), before);
  std::string out;
  out.reserve(in_.size());
  std::size_t from = 0;
  for (const Edit& e : edits_) {
    out.append(in_.substr(from, e.at - from));
    out.append(e.insert);
    from = e.at + e.drop;
  }
  out.append(in_.substr(from));
  r.mended = std::move(out);
  return r;
}

}  // namespace

NestingReport MendNesting(std::string_view html, bool stopAtFirstDrop) { return Mender(html, stopAtFirstDrop).Run(); }

std::optional<std::string> CapNesting(std::string_view html) { return MendNesting(html).mended; }

}  // namespace zz::htmltree
