#pragma once
// An owned HTML tree of text and element nodes, as the sanitizer builds it
// and the serialiser writes it. Trees may be deep: destruction and
// comparison walk them with a stack of their own, never by recursion.

#include <string>
#include <vector>

namespace zz::htmltree {

enum class NodeKind : unsigned char { kText, kElement };

struct Attribute {
  std::string name;  // lower case
  std::string value;
  bool operator==(const Attribute&) const = default;
};

struct Node {
  NodeKind kind = NodeKind::kText;
  std::string name;  // an element's lower-case name
  std::string text;  // a text node's text
  std::vector<Attribute> attributes;
  std::vector<Node> children;

  static Node Text(std::string text);
  static Node Element(std::string name, std::vector<Attribute> attributes = {}, std::vector<Node> children = {});

  Node() = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();
};

// Same kinds, names, attributes in order, texts and children, all the way
// down.
bool operator==(const Node& a, const Node& b);
bool SameNodes(const std::vector<Node>& a, const std::vector<Node>& b);

// Appends node to a list of siblings, joining it to a text node right before
// it, so that a list never holds two texts in a row (a parser never builds
// that). An empty text is not added.
void AppendSibling(std::vector<Node>& siblings, Node node);

}  // namespace zz::htmltree
