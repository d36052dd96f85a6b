/*
 * Runs gumbo over a string and offers the result as light views into gumbo's tree or as an owned
 * Node tree. The text passes through CapNesting first if the options ask for it, and is then kept
 * in a State together with the arena that holds gumbo's nodes. Views point into that State, so
 * they are good only while the ParsedFragment that owns it lives. ParseFragmentTree copies
 * everything out, and its result depends on no parse.
 */
#include "internal/htmltree/parse.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "internal/htmltree/mend.h"

namespace zz::htmltree {

namespace {

const GumboNode* gumboNode(const void* p) { return static_cast<const GumboNode*>(p); }

// Template nodes keep their data in v.element as plain elements do, so a true result is what makes
// reading that union member valid.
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
  // Reached only by a type value outside the enum; as a comment it is skipped by
  // ParseFragmentTree.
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
  // Takes the piece from the whole source tag to its name, so "<X-Y a=1>" gives "X-Y", which the
  // loop below turns into "x-y".
  gumbo_tag_from_original_text(&piece);
  std::string out(piece.data ? piece.data : "", piece.length);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

static_assert(GUMBO_TAG_UNKNOWN < kKnownTags, "tag numbers must fit the tables callers keep");

int KnownTag(std::string_view lowerName) {
  const GumboTag t = gumbo_tagn_enum(lowerName.data(), static_cast<unsigned>(lowerName.size()));
  return t == GUMBO_TAG_UNKNOWN ? kUnknownTag : static_cast<int>(t);
}

// The view refers to gumbo's static name table, not to the parse. Elements with an unknown tag
// give an empty view here, where name() still finds their name.
std::string_view NodeView::knownName() const {
  const GumboNode* n = gumboNode(node_);
  if (!isElement(n) || n->v.element.tag == GUMBO_TAG_UNKNOWN) return {};
  return gumbo_normalized_tagname(n->v.element.tag);
}

int NodeView::tag() const {
  const GumboNode* n = gumboNode(node_);
  if (!isElement(n) || n->v.element.tag == GUMBO_TAG_UNKNOWN) return kUnknownTag;
  return static_cast<int>(n->v.element.tag);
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
  // Comments store their content in v.text too, so their text is returned as well; elements and
  // documents use other union members and must be turned away first.
  if (isElement(n) || n->type == GUMBO_NODE_DOCUMENT || !n->v.text.text) return {};
  return n->v.text.text;
}

std::size_t NodeView::childCount() const {
  const GumboNode* n = gumboNode(node_);
  if (isElement(n)) return n->v.element.children.length;
  if (n->type == GUMBO_NODE_DOCUMENT) return n->v.document.children.length;
  // Texts and comments count zero children, so a tree walk can ask any node without testing its
  // kind.
  return 0;
}

// The index is not checked and must be below childCount(). That also keeps texts and comments out,
// for which neither union member read here would be valid.
NodeView NodeView::child(std::size_t i) const {
  const GumboNode* n = gumboNode(node_);
  const GumboVector& v = isElement(n) ? n->v.element.children : n->v.document.children;
  return NodeView(v.data[i]);
}

std::size_t NodeView::attributeCount() const {
  const GumboNode* n = gumboNode(node_);
  return isElement(n) ? n->v.element.attributes.length : 0;
}

// Needs an element and an index below attributeCount(), which is 0 for all other nodes.
AttributeView NodeView::attribute(std::size_t i) const {
  const auto* a = static_cast<const GumboAttribute*>(gumboNode(node_)->v.element.attributes.data[i]);
  return {a->name ? a->name : "", a->value ? a->value : ""};
}

namespace {

// The parser's memory: taken in growing chunks and given back all at once
// with the parse. Nothing is freed piece by piece, which saves the parser's
// many small frees and its recursive walk of the tree to free it.
class Arena {
 public:
  void* take(std::size_t size) {
    // Rounds up to a multiple of 16, so 1 becomes 16 and 17 becomes 32; each block then starts at
    // a multiple of 16 from the start of its chunk.
    size = (size + 15) & ~std::size_t{15};
    if (size > left_) {
      // A request larger than the planned chunk gets a chunk of its own size. What was left of the
      // previous chunk is not used again.
      const std::size_t chunk = std::max(size, next_);
      chunks_.push_back(std::make_unique<std::byte[]>(chunk));
      at_ = chunks_.back().get();
      left_ = chunk;
      // Chunk sizes double from 64 KiB and reach the 8 MiB limit after seven doublings.
      next_ = std::min<std::size_t>(next_ * 2, 8 << 20);
    }
    void* p = at_;
    at_ += size;
    left_ -= size;
    return p;
  }
  static void* allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->take(size); }
  static void release(void*, void*) {}

 private:
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_ = 64 << 10;
};

}  // namespace

// Stays at one heap address while the ParsedFragment moves: the nodes point into input and
// options.userdata points at arena, so moving the members themselves would leave those pointers
// dangling.
struct ParsedFragment::State {
  std::string input;  // gumbo's nodes point into it
  Arena arena;        // and live in it
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  bool document = false;  // a whole document, not a fragment
};

ParsedFragment::ParsedFragment(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined below State because unique_ptr needs the complete type
// to delete it.
ParsedFragment::ParsedFragment(ParsedFragment&&) noexcept = default;
ParsedFragment& ParsedFragment::operator=(ParsedFragment&&) noexcept = default;
ParsedFragment::~ParsedFragment() = default;

NodeView ParsedFragment::root() const {
  return NodeView(state_->document ? state_->output->document : state_->output->root);
}

namespace {

std::unique_ptr<ParsedFragment::State> parseState(std::string_view html, ParseOptions options, bool fragment) {
  auto state = std::make_unique<ParsedFragment::State>();
  // No value means either that capping is off or that the text needed no change; both take a copy
  // of html, so the caller's buffer need not outlive the parse.
  if (auto mended = options.capNesting ? CapNesting(html) : std::nullopt) {
    state->input = std::move(*mended);
  } else {
    state->input = std::string(html);
  }
  state->options.allocator = &Arena::allocate;
  state->options.deallocator = &Arena::release;
  state->options.userdata = &state->arena;
  state->document = !fragment;
  if (fragment) {
    // Parses the text as the content of a body element.
    state->options.fragment_context = GUMBO_TAG_BODY;
    state->options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  // Recoverable errors are no failure, so none is recorded.
  state->options.max_errors = 0;
  state->output = gumbo_parse_with_options(&state->options, state->input.data(), state->input.size());
  return state;
}

}  // namespace

std::optional<ParsedFragment> ParseFragment(std::string_view html, ParseOptions options) {
  auto state = parseState(html, options, true);
  if (!state->output || !state->output->root || !isElement(state->output->root)) return std::nullopt;
  return ParsedFragment(std::move(state));
}

std::optional<ParsedFragment> ParseDocument(std::string_view html, ParseOptions options) {
  auto state = parseState(html, options, false);
  if (!state->output || !state->output->document) return std::nullopt;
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
  // The root is only a container: its children fill top, and it is not copied itself.
  std::vector<Frame> stack{{parsed->root(), 0, &top}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.from.childCount()) {
      stack.pop_back();
      continue;
    }
    NodeView c = f.from.child(f.next++);
    // Taken out of the frame because the push below may move the stack's frames and leave f
    // dangling.
    std::vector<Node>* into = f.into;
    if (c.kind() == ParsedKind::kText) {
      // Comments are passed over, so the texts around one become neighbours and are joined: "a<!--
      // c -->b" gives the single text "ab".
      AppendSibling(*into, Node::Text(std::string(c.text())));
    } else if (c.kind() == ParsedKind::kElement) {
      Node e = Node::Element(c.name());
      for (std::size_t i = 0; i < c.attributeCount(); ++i) {
        AttributeView a = c.attribute(i);
        e.attributes.push_back({std::string(a.name), std::string(a.value)});
      }
      into->push_back(std::move(e));
      // The pointer to the new element's children stays valid because the list holding that
      // element does not grow until this frame is popped.
      stack.push_back({c, 0, &into->back().children});
    }
  }
  return top;
}

}  // namespace zz::htmltree
