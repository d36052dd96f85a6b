#pragma once
// HTML5 serialisation of an owned tree: text and attribute values escaped
// ("&", "'", "<", ">", '"' and carriage return as character references),
// attributes in double quotes, img, br and hr written as "<name .../>" with
// no end tag, and one extra line feed after <pre> when its first child is a
// text that begins with one (the parser drops the first). Walks with a stack
// of its own, however deep the tree.

#include <string>
#include <vector>

#include "internal/htmltree/node.h"

namespace zz::htmltree {

// Whether an element has no content and no end tag when written.
bool IsVoidElement(std::string_view name);

void AppendHTML(std::string& out, const Node& node);
std::string SerializeHTML(const std::vector<Node>& nodes);

}  // namespace zz::htmltree
