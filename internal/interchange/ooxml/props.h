#pragma once
// Property elements carried through a model: a file's own w:pPr, w:rPr,
// a:rPr, w:tblPr and the like, kept as self-contained fragments, and merged
// on writing with what the model's fields say. Children the model does not
// speak for stay byte for byte; those it does are kept while the model
// still says what they say, and rewritten otherwise.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/interchange/ooxml/xml.h"

namespace zz::interchange::ooxml {

// The element's source text as a fragment that stands alone: it declares
// every namespace prefix its names use (the default one included) that it
// does not declare itself.
std::string selfContainedXML(std::string_view part, const rawXMLNode& node);

// Prefix to namespace URI ("" for the default namespace) declared on an
// element: the output part's root, whose declarations a fragment written
// into it need not repeat.
using NSDecls = std::map<std::string, std::string, std::less<>>;
NSDecls declarationsOf(const rawXMLNode& element);

// One family of children a model field speaks for (a bullet is buChar,
// buAutoNum, buNone or buBlip). `write` gets the family's first child in
// the fragment, or null, and the fragment's text its offsets refer to:
// nothing keeps the family as it is; a text (empty: none) replaces all of
// its children, at the first one's place or, where the fragment had none,
// at its place in `order`.
struct PropRule {
  std::vector<std::string_view> names;
  std::function<std::optional<std::string>(const rawXMLNode* first, std::string_view fragment)> write;
};

struct PropMerge {
  std::vector<std::string_view> order;  // the schema's order of the children
  std::vector<PropRule> rules;
  // Attributes of the element itself set (a value) or removed (none), by
  // local name; unprefixed names stay unprefixed.
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
};

// The fragment merged with what the model says, without the declarations
// the output root already makes. Fails when the fragment is not one
// well-formed element.
Result<std::string> mergeProps(std::string_view fragment, const PropMerge& merge, const NSDecls& inScope);

// mergeProps of a carried fragment that must be the element `local` of the
// namespace `space` (named `shown`, as "w:pPr", in the refusal).
Result<std::string> mergeCarried(std::string_view fragment, std::string_view local, std::string_view space,
                                 std::string_view shown, const PropMerge& merge, const NSDecls& inScope);

// An element of `part` with attributes set or removed by local name (a new
// one takes `prefix`), its content as it was.
std::string withAttrs(std::string_view part, const rawXMLNode& n, std::string_view prefix,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& set);

}  // namespace zz::interchange::ooxml
