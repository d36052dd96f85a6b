/*
 * Writes an owned node tree as HTML text. AppendHTML walks it depth first with a stack of frames
 * and has appendStart write each opening tag. The one output string is only appended to, so the
 * text comes out in document order.
 */
#include "internal/htmltree/serialize.h"

#include "base/text.h"

namespace zz::htmltree {

bool IsVoidElement(std::string_view name) { return name == "img" || name == "br" || name == "hr"; }

namespace {

void appendStart(std::string& out, const Node& e) {
  out += '<';
  out += e.name;
  for (const Attribute& a : e.attributes) {
    out += ' ';
    out += a.name;
    out += "=\"";
    base::AppendEscapedHTMLText(out, a.value);
    out += '"';
  }
  if (IsVoidElement(e.name)) {
    out += "/>";
    return;
  }
  out += '>';
  // A parser drops one line feed right after a pre start tag, so a text "\nx" is written as
  // "\n\nx" and reads back as "\nx".
  if (e.name == "pre" && !e.children.empty() && e.children.front().kind == NodeKind::kText &&
      !e.children.front().text.empty() && e.children.front().text.front() == '\n') {
    out += '\n';
  }
}

}  // namespace

void AppendHTML(std::string& out, const Node& node) {
  // Each frame is an element whose children are being written.
  struct Frame {
    const Node* element;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Node* n = &node;
  while (true) {
    if (n) {
      if (n->kind == NodeKind::kText) {
        base::AppendEscapedHTMLText(out, n->text);
      } else {
        appendStart(out, *n);
        // A void element gets no frame, so neither children nor an end tag are written for it.
        if (!IsVoidElement(n->name)) stack.push_back({n, 0});
      }
      n = nullptr;
    }
    if (stack.empty()) return;
    Frame& f = stack.back();
    if (f.next < f.element->children.size()) {
      // The index moves on first, so the frame later resumes at the next sibling.
      n = &f.element->children[f.next++];
      continue;
    }
    out += "</";
    out += f.element->name;
    out += '>';
    stack.pop_back();
  }
}

std::string SerializeHTML(const std::vector<Node>& nodes) {
  std::string out;
  for (const Node& n : nodes) AppendHTML(out, n);
  return out;
}

}  // namespace zz::htmltree
