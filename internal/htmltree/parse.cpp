#include "internal/htmltree/parse.h"

#include <gumbo.h>

#include <utility>

#include "internal/htmltree/mend.h"

namespace zz::htmltree {

namespace {

const GumboNode* gumboNode(const void* p) { return static_cast<const GumboNode*>(p); }

bool isElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

}  // namespace

ParsedKind NodeView::kind() const {
  switch (gumboNode(node_)->type) {
    case GUMBO_NODE_DOCUMENT: return ParsedKind::kDocument;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return ParsedKind::kElement;
    case GUMBO_NODE_COMMENT: return ParsedKind::kComment;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE: return ParsedKind::kText;
  }
  return ParsedKind::kComment;
}

std::string NodeView::name() const {
  const GumboNode* n = gumboNode(node_);
  if (!isElement(n)) return {};
  const GumboElement& e = n->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  // An unknown tag keeps only its source text; gumbo narrows the copy to the
  // name.
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string out(piece.data ? piece.data : "", piece.length);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Namespace NodeView::ns() const {
  const GumboNode* n = gumboNode(node_);
  if (!isElement(n)) return Namespace::kHTML;
  switch (n->v.element.tag_namespace) {
    case GUMBO_NAMESPACE_SVG: return Namespace::kSVG;
    case GUMBO_NAMESPACE_MATHML: return Namespace::kMathML;
    case GUMBO_NAMESPACE_HTML: break;
  }
  return Namespace::kHTML;
}

std::string_view NodeView::text() const {
  const GumboNode* n = gumboNode(node_);
  if (isElement(n) || n->type == GUMBO_NODE_DOCUMENT || !n->v.text.text) return {};
  return n->v.text.text;
}

std::size_t NodeView::childCount() const {
  const GumboNode* n = gumboNode(node_);
  if (isElement(n)) return n->v.element.children.length;
  if (n->type == GUMBO_NODE_DOCUMENT) return n->v.document.children.length;
  return 0;
}

NodeView NodeView::child(std::size_t i) const {
  const GumboNode* n = gumboNode(node_);
  const GumboVector& v = isElement(n) ? n->v.element.children : n->v.document.children;
  return NodeView(v.data[i]);
}

std::size_t NodeView::attributeCount() const {
  const GumboNode* n = gumboNode(node_);
  return isElement(n) ? n->v.element.attributes.length : 0;
}

AttributeView NodeView::attribute(std::size_t i) const {
  const auto* a = static_cast<const GumboAttribute*>(gumboNode(node_)->v.element.attributes.data[i]);
  return {a->name ? a->name : "", a->value ? a->value : ""};
}

struct ParsedFragment::State {
  std::string input;  // gumbo's nodes point into it
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  ~State() {
    if (output) gumbo_destroy_output(&options, output);
  }
};

ParsedFragment::ParsedFragment(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParsedFragment::ParsedFragment(ParsedFragment&&) noexcept = default;
ParsedFragment& ParsedFragment::operator=(ParsedFragment&&) noexcept = default;
ParsedFragment::~ParsedFragment() = default;

NodeView ParsedFragment::root() const { return NodeView(state_->output->root); }

std::optional<ParsedFragment> ParseFragment(std::string_view html, ParseOptions options) {
  auto state = std::make_unique<ParsedFragment::State>();
  if (auto mended = options.capNesting ? CapNesting(html) : std::nullopt) {
    state->input = std::move(*mended);
  } else {
    state->input = std::string(html);
  }
  state->options.fragment_context = GUMBO_TAG_BODY;
  state->options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Recoverable errors are no failure, so none is recorded.
  state->options.max_errors = 0;
  state->output = gumbo_parse_with_options(&state->options, state->input.data(), state->input.size());
  if (!state->output || !state->output->root || !isElement(state->output->root)) return std::nullopt;
  return ParsedFragment(std::move(state));
}

std::optional<std::vector<Node>> ParseFragmentTree(std::string_view html, ParseOptions options) {
  auto parsed = ParseFragment(html, options);
  if (!parsed) return std::nullopt;
  std::vector<Node> top;
  // Each frame copies one element's children into the list it was given.
  struct Frame {
    NodeView from;
    std::size_t next;
    std::vector<Node>* into;
  };
  std::vector<Frame> stack{{parsed->root(), 0, &top}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.from.childCount()) {
      stack.pop_back();
      continue;
    }
    NodeView c = f.from.child(f.next++);
    std::vector<Node>* into = f.into;
    if (c.kind() == ParsedKind::kText) {
      AppendSibling(*into, Node::Text(std::string(c.text())));
    } else if (c.kind() == ParsedKind::kElement) {
      Node e = Node::Element(c.name());
      for (std::size_t i = 0; i < c.attributeCount(); ++i) {
        AttributeView a = c.attribute(i);
        e.attributes.push_back({std::string(a.name), std::string(a.value)});
      }
      into->push_back(std::move(e));
      stack.push_back({c, 0, &into->back().children});
    }
  }
  return top;
}

}  // namespace zz::htmltree
