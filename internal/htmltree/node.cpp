/*
 * Builds nodes, joins sibling texts, and compares and destroys whole trees. The walks keep their
 * pending nodes in a heap vector, so a deep tree costs heap memory and not call stack. Equality
 * checks two nodes by themselves first, then hands their child lists to a pairwise walk.
 */
#include "internal/htmltree/node.h"

#include <utility>

namespace zz::htmltree {

Node Node::Text(std::string text) {
  Node n;
  n.text = std::move(text);
  return n;
}

Node Node::Element(std::string name, std::vector<Attribute> attributes, std::vector<Node> children) {
  Node n;
  n.kind = NodeKind::kElement;
  n.name = std::move(name);
  n.attributes = std::move(attributes);
  n.children = std::move(children);
  return n;
}

Node::~Node() {
  if (children.empty()) return;
  // Children are taken out before their node dies, so no destructor below
  // this one finds a child left to destroy.
  std::vector<Node> pending = std::move(children);
  while (!pending.empty()) {
    Node n = std::move(pending.back());
    pending.pop_back();
    for (Node& c : n.children) pending.push_back(std::move(c));
    // Only moved-from shells are left here, each with an empty child list, so their destructors
    // return at once.
    n.children.clear();
  }
}

namespace {

// Child counts must match here, because SameNodes then indexes both child lists by the length of
// the first.
bool sameShallow(const Node& a, const Node& b) {
  return a.kind == b.kind && a.name == b.name && a.text == b.text && a.attributes == b.attributes &&
         a.children.size() == b.children.size();
}

}  // namespace

bool SameNodes(const std::vector<Node>& a, const std::vector<Node>& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::pair<const Node*, const Node*>> pending;
  for (std::size_t i = 0; i < a.size(); ++i) pending.emplace_back(&a[i], &b[i]);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!sameShallow(*x, *y)) return false;
    for (std::size_t i = 0; i < x->children.size(); ++i) pending.emplace_back(&x->children[i], &y->children[i]);
  }
  return true;
}

bool operator==(const Node& a, const Node& b) {
  if (!sameShallow(a, b)) return false;
  return SameNodes(a.children, b.children);
}

void AppendSibling(std::vector<Node>& siblings, Node node) {
  if (node.kind == NodeKind::kText) {
    if (node.text.empty()) return;
    // A text "b" after a text "a" makes one node "ab"; after an element it starts a new node.
    if (!siblings.empty() && siblings.back().kind == NodeKind::kText) {
      siblings.back().text += node.text;
      return;
    }
  }
  siblings.push_back(std::move(node));
}

}  // namespace zz::htmltree
