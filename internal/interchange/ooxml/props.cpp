/*
 * Edits XML elements as text, using a parsed tree only for names, attributes and byte offsets.
 * Start tags are rebuilt attribute by attribute, while content that is not being changed is sliced
 * out of the source, so a node must always be paired with the very text it was parsed from. A
 * fragment made self-contained on reading goes back out through the merge, which drops the
 * declarations that the output root, as collected by declarationsOf, already makes.
 */
#include "internal/interchange/ooxml/props.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

namespace {

std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// A namespace declaration's key ("" for the default namespace), or nothing.
std::optional<std::string_view> declared(const rawXMLAttr& a) {
  if (a.prefix() == "xmlns") return a.local();
  if (a.prefix().empty() && a.local() == "xmlns") return std::string_view();
  return std::nullopt;
}

// The namespaces a fragment uses, by prefix ("" for the default one) in
// the order of the prefixes; the first met for a prefix stays. Views into
// the parsed tree, which outlives them.
using usedSpaces = std::vector<std::pair<std::string_view, std::string_view>>;

// The vector stays sorted by prefix, which the binary search relies on; an equal prefix is left
// alone, so the outermost use met first decides the URI.
void usePrefix(usedSpaces& used, std::string_view prefix, std::string_view space) {
  auto it = std::lower_bound(used.begin(), used.end(), prefix, [](const auto& u, std::string_view p) { return u.first < p; });
  if (it == used.end() || it->first != prefix) used.emplace(it, prefix, space);
}

void usedPrefixes(const rawXMLNode& n, usedSpaces& used) {
  if (!n.prefix().empty() || !n.space().empty()) usePrefix(used, n.prefix(), n.space());
  for (const auto& a : n.attrs) {
    // An unprefixed attribute is in no namespace, whatever the default one is, and the xml prefix
    // is bound by the XML standard itself, so neither calls for a declaration.
    if (declared(a) || a.prefix().empty() || a.prefix() == "xml") continue;
    usePrefix(used, a.prefix(), a.space());
  }
  for (const auto& c : n.children) usedPrefixes(c, used);
}

std::string attrText(std::string_view name, std::string_view value) {
  std::string out = " ";
  out.append(name);
  out += "=\"";
  appendEscapedXML(out, value);
  out += "\"";
  return out;
}

int rankOf(const std::vector<std::string_view>& order, std::string_view local) {
  auto it = std::find(order.begin(), order.end(), local);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

}  // namespace

NSDecls declarationsOf(const rawXMLNode& element) {
  NSDecls out;
  for (const auto& a : element.attrs) {
    if (auto key = declared(a)) out[std::string(*key)] = std::string(a.value);
  }
  return out;
}

std::string selfContainedXML(std::string_view part, const rawXMLNode& node) {
  const std::string_view src = part.substr(node.start, node.end - node.start);
  usedSpaces used;
  usedPrefixes(node, used);
  for (const auto& a : node.attrs) {
    if (auto key = declared(a)) {
      // Declaring a prefix again that the element already declares would repeat an attribute,
      // which is not well-formed.
      std::erase_if(used, [&](const auto& u) { return u.first == *key; });
    }
  }
  if (used.empty()) return std::string(src);
  // The declarations go right after the element's name.
  const std::size_t at = 1 + node.local().size() + (node.prefix().empty() ? 0 : node.prefix().size() + 1);
  std::size_t extra = 0;
  // The 10 is the fixed text of one prefixed declaration: 7 for the space and "xmlns:", 2 for the
  // equals sign and opening quote, 1 for the closing quote. Escaping can make a URI longer; the
  // sum is only a reservation.
  for (const auto& [prefix, uri] : used) extra += prefix.size() + uri.size() + 10;
  std::string out;
  out.reserve(src.size() + extra);
  // For w:pPr the cut is at 1 + 3 + 2 = 6, just past the name and ahead of any attribute or the
  // closing bracket.
  out += src.substr(0, at);
  for (const auto& [prefix, uri] : used) {
    out += prefix.empty() ? " xmlns" : " xmlns:";
    out += prefix;
    out += "=\"";
    appendEscapedXML(out, uri);
    out += '"';
  }
  out += src.substr(at);
  return out;
}

// Attributes are matched by local name under any prefix and keep the prefix they had; `prefix`
// goes only to those appended at the end. Namespace declarations are never matched.
std::string withAttrs(std::string_view part, const rawXMLNode& n, std::string_view prefix,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& set) {
  const std::string name = qualified(n.prefix(), n.local());
  std::string out = "<" + name;
  auto setFor = [&](std::string_view local) -> const std::pair<std::string, std::optional<std::string>>* {
    for (const auto& s : set) {
      if (s.first == local) return &s;
    }
    return nullptr;
  };
  std::set<std::string> done;
  for (const auto& a : n.attrs) {
    const auto* s = declared(a) ? nullptr : setFor(a.local());
    if (!s) {
      out += attrText(qualified(a.prefix(), a.local()), a.value);
      continue;
    }
    // Where two attributes share a local name, as id and r:id do, the first takes the new value
    // and the later one is dropped.
    if (!done.insert(s->first).second) continue;
    if (s->second) out += attrText(qualified(a.prefix(), a.local()), *s->second);
  }
  for (const auto& [local, value] : set) {
    if (value && !done.count(local)) out += attrText(qualified(prefix, local), *value);
  }
  // An innerStart equal to end means there is no content and no end tag, so the element is closed
  // in place.
  if (n.innerStart == n.end) return out + "/>";
  return out + ">" + std::string(part.substr(n.innerStart, n.innerEnd - n.innerStart)) + "</" + name + ">";
}

Result<std::string> mergeProps(std::string_view fragment, const PropMerge& merge, const NSDecls& inScope) {
  auto tree = newStrictXMLDecoder(fragment).Decode();
  auto first = fragment.find_first_not_of(" \t\r\n");
  auto last = fragment.find_last_not_of(" \t\r\n");
  // Only whitespace may stand around the root. With two spaces before a 10-byte element, first is
  // 2 and last is 11, so the root must run from 2 to 12; a comment or an XML prolog beside it
  // shifts the offsets and is refused.
  if (!tree || tree->root.start != first || tree->root.end != last + 1) {
    return Error(std::string("a carried property element is not well-formed XML"));
  }
  const rawXMLNode& root = tree->root;
  const std::string name = qualified(root.prefix(), root.local());

  std::string out = "<" + name;
  auto attrSet = [&](std::string_view local) -> const std::pair<std::string, std::optional<std::string>>* {
    for (const auto& s : merge.attrs) {
      if (s.first == local) return &s;
    }
    return nullptr;
  };
  std::set<std::string_view> done;
  for (const auto& a : root.attrs) {
    if (auto key = declared(a)) {
      auto it = inScope.find(*key);
      // Both prefix and URI must agree. A prefix the output root binds to another URI keeps its
      // declaration here, or the names using it would change meaning.
      if (it != inScope.end() && it->second == a.value) continue;
      out += attrText(qualified(a.prefix(), a.local()), a.value);
      continue;
    }
    // Unlike withAttrs, this matches unprefixed attributes only, so r:id survives a rule for id.
    const auto* s = a.prefix().empty() ? attrSet(a.local()) : nullptr;
    if (!s) {
      out += attrText(qualified(a.prefix(), a.local()), a.value);
    } else if (done.insert(s->first).second && s->second) {
      out += attrText(a.local(), *s->second);
    }
  }
  for (const auto& [local, value] : merge.attrs) {
    if (value && !done.count(local)) out += attrText(local, *value);
  }

  // What each family becomes.
  std::vector<std::optional<std::string>> results(merge.rules.size());
  std::vector<const rawXMLNode*> firsts(merge.rules.size(), nullptr);
  // Goes by local name alone, and the first rule listing the name wins, so families should not
  // overlap.
  auto ruleOf = [&](std::string_view local) -> int {
    for (std::size_t r = 0; r < merge.rules.size(); ++r) {
      const auto& names = merge.rules[r].names;
      if (std::find(names.begin(), names.end(), local) != names.end()) return static_cast<int>(r);
    }
    return -1;
  };
  for (const auto& c : root.children) {
    int r = ruleOf(c.local());
    if (r >= 0 && !firsts[static_cast<std::size_t>(r)]) firsts[static_cast<std::size_t>(r)] = &c;
  }
  // Every rule is asked once, also when its family is absent, since that is how a new child comes
  // in. The node passed belongs to the local tree and must not be kept after the call.
  for (std::size_t r = 0; r < merge.rules.size(); ++r) {
    const rawXMLNode* f = firsts[r];
    results[r] = merge.rules[r].write(f, fragment);
  }

  struct Item {
    int rank;
    std::string text;
  };
  std::vector<Item> items;
  // A child missing from `order` takes the rank of the last known sibling before it, or -1 at the
  // start, and so stays next to that sibling when new items are inserted.
  int rank = -1;
  for (const auto& c : root.children) {
    int own = rankOf(merge.order, c.local());
    if (own >= 0) rank = own;
    int r = ruleOf(c.local());
    // Children without a rule, or whose rule returned nothing, are copied from the source.
    // Otherwise the text replaces the first of the family and the rest vanish; an empty text
    // removes them all.
    if (r < 0 || !results[static_cast<std::size_t>(r)]) {
      items.push_back({rank, std::string(fragment.substr(c.start, c.end - c.start))});
    } else if (firsts[static_cast<std::size_t>(r)] == &c && !results[static_cast<std::size_t>(r)]->empty()) {
      items.push_back({rank, *results[static_cast<std::size_t>(r)]});
    }
  }
  for (std::size_t r = 0; r < merge.rules.size(); ++r) {
    if (firsts[r] || !results[r] || results[r]->empty()) continue;
    // Higher than any real rank, so a family that `order` does not know goes to the end.
    int own = 1 << 30;
    for (auto n : merge.rules[r].names) {
      int k = rankOf(merge.order, n);
      if (k >= 0) own = std::min(own, k);
    }
    // With items ranked 0 and 2 and a family ranked 1, the text lands between them. Items of equal
    // rank are passed over, so new families of the same rank keep the order of their rules.
    auto at = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.rank > own; });
    items.insert(at, Item{own, *results[r]});
  }
  if (items.empty()) return out + "/>";
  out += ">";
  for (const auto& i : items) out += i.text;
  return out + "</" + name + ">";
}

Result<std::string> mergeCarried(std::string_view fragment, std::string_view local, std::string_view space,
                                 std::string_view shown, const PropMerge& merge, const NSDecls& inScope) {
  auto tree = newStrictXMLDecoder(fragment).Decode();
  // The namespace is compared by URI, so the fragment may use any prefix for it. This parse serves
  // the check alone; mergeProps parses again for its own tree.
  if (!tree || tree->root.local() != local || tree->root.space() != space) {
    return Errorf("carried properties are not a {} element", shown);
  }
  return mergeProps(fragment, merge, inScope);
}

}  // namespace zz::interchange::ooxml
