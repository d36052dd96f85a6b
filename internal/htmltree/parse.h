#pragma once
// The HTML5 fragment parser: the one place that speaks to gumbo. Input is
// parsed as the children of a `body` element, after CapNesting (mend.h) has
// bounded how deep it can nest. The parse is read through NodeView, a view
// into the parser's own tree that lives as long as its ParsedFragment.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/htmltree/node.h"

namespace zz::htmltree {

enum class ParsedKind : unsigned char { kDocument, kElement, kText, kComment };
enum class Namespace : unsigned char { kHTML, kSVG, kMathML };

struct AttributeView {
  std::string_view name;  // lower case
  std::string_view value;
};

// A small number for each element name the parser knows (below
// kKnownTags), so that callers can keep tables by name without hashing
// text; kUnknownTag for any other name.
inline constexpr int kKnownTags = 160;
inline constexpr int kUnknownTag = -1;
int KnownTag(std::string_view lowerName);

class NodeView {
 public:
  ParsedKind kind() const;
  // An element's lower-case name ("my-widget" of <My-Widget>).
  std::string name() const;
  // The name of an element the parser knows, or empty.
  std::string_view knownName() const;
  // KnownTag of the element's name, or kUnknownTag.
  int tag() const;
  Namespace ns() const;
  // A text's or comment's text, character references decoded.
  std::string_view text() const;
  std::size_t childCount() const;
  NodeView child(std::size_t i) const;
  std::size_t attributeCount() const;
  AttributeView attribute(std::size_t i) const;

 private:
  friend class ParsedFragment;
  explicit NodeView(const void* node) : node_(node) {}
  const void* node_;
};

struct ParseOptions {
  // Off only to time or test the parser on its own: text that nests deeper
  // than the cap then costs time quadratic in its depth.
  bool capNesting = true;
};

class ParsedFragment {
 public:
  ParsedFragment(ParsedFragment&&) noexcept;
  ParsedFragment& operator=(ParsedFragment&&) noexcept;
  ~ParsedFragment();

  // The context element, whose children are the fragment's top-level
  // nodes; for a document, the document node.
  NodeView root() const;

  struct State;  // the parser's output and memory, opaque

 private:
  friend std::optional<ParsedFragment> ParseFragment(std::string_view html, ParseOptions options);
  friend std::optional<ParsedFragment> ParseDocument(std::string_view html, ParseOptions options);
  explicit ParsedFragment(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Parses html as a fragment in a `body` context. Only a parse that yields
// nothing (the parser's own failure) gives nullopt; the recoverable parse
// errors nearly every real page has are no failure.
std::optional<ParsedFragment> ParseFragment(std::string_view html, ParseOptions options = {});

// Parses html as a whole document: the parser adds the html, head and body
// elements a text lacks. root() is the document node. The nesting cap
// follows a body's content, which is where a document's depth lies.
std::optional<ParsedFragment> ParseDocument(std::string_view html, ParseOptions options = {});

// The parse as an owned tree of its text and element nodes (comments left
// out), top-level nodes in order; nullopt as ParseFragment.
std::optional<std::vector<Node>> ParseFragmentTree(std::string_view html, ParseOptions options = {});

}  // namespace zz::htmltree
