#pragma once
// The clip sanitizer: the HTML a browser extension sends with a clip,
// reduced to an allow-list of text and structure elements, a few
// attributes, and link and image addresses of a few schemes. Pure functions:
// the same HTML always gives the same text, which the clip's
// de-duplication key relies on.
//
// The result is also a fixed point of the parser: parsing the sanitized
// text gives back the tree that was written, so that what is stored is what
// any later reader of it sees. Where dropping or unwrapping an element would
// leave a shape the parser reads otherwise, the shape is mended the way the
// parser would read it (table rows outside a row group get one, text and
// elements a table cannot hold go before it) or, where the parser would
// split an element, the inner element is unwrapped (a heading right inside
// a heading, a list item a parser would close its outer item for, a link
// inside a link).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/htmltree/node.h"
#include "internal/htmltree/parse.h"

namespace zz::clipper {

// SanitizeHTMLWithOptions with data: image sources refused.
std::string SanitizeHTML(std::string_view html);
// Never fails: empty text when nothing survives or the parse fails.
std::string SanitizeHTMLWithOptions(std::string_view html, bool allowDataImages);

// The sanitized top-level nodes of html, parsed as a fragment of a body.
std::vector<htmltree::Node> parseAndSanitizeNodes(std::string_view html, bool allowDataImages);
// The nodes one parsed node becomes: none, itself filtered, or its
// sanitized children in its place.
std::vector<htmltree::Node> sanitizeNode(htmltree::NodeView node, bool allowDataImages);

struct SanitizedAttributes {
  std::vector<htmltree::Attribute> kept;
  bool allowed = true;  // false: the element goes with its subtree (an img without an accepted src)
};
// The attributes an allowed element keeps, by its lower-case name.
SanitizedAttributes sanitizeAttributes(std::string_view element, const std::vector<htmltree::AttributeView>& attributes,
                                       bool allowDataImages);

// The address an href or src may keep, or nullopt when it is refused:
// absolute http(s) URLs with a host (written back with path and fragment
// percent-encoded), mailto: links, cid: images, and with allowDataImages
// base64 PNG, JPEG, GIF and WebP data images.
std::optional<std::string> sanitizeSafeURL(std::string_view raw, bool isImage, bool allowDataImages);

// "language-" and the language of the first class token "language-X" or
// "lang-X", or nullopt.
std::optional<std::string> sanitizeLanguageClass(std::string_view value);

// Every white-space and control character removed, the rest lower-cased.
std::string compactLowerURL(std::string_view s);

}  // namespace zz::clipper
