#pragma once
// YAML reading with limits, and a small writer for scalars and simple values.
//
// The reader builds a tree of nodes that remember where they stand in the
// input (byte offsets), their style and their text, so that callers can
// splice changes into the original text instead of re-emitting it: no YAML
// writer keeps comments or layout. Parsing is capped in input size, nesting
// depth and the number of nodes once aliases are expanded, so hostile input
// (an alias bomb, thousands of nested brackets) fails fast instead of
// exhausting memory or the stack.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::base::yaml {

enum class Kind { kScalar, kSequence, kMapping, kAlias };

enum class Style {
  kPlain,
  kSingleQuoted,
  kDoubleQuoted,
  kLiteral,  // |
  kFolded,   // >
  kBlock,    // a block sequence or mapping
  kFlow,     // [..] or {..}
  kAlias,
};

struct Node {
  Kind kind = Kind::kScalar;
  Style style = Style::kPlain;
  // Scalar: the value with quotes, escapes and block indentation removed.
  // Alias: the anchor name it refers to.
  std::string text;
  std::string tag;     // as written ("!!str", "!x"), empty when none
  std::string anchor;  // empty when none
  // Byte offsets into the parsed text. Quoted scalars include their quotes
  // and aliases their '*'; block scalars start at the beginning of their
  // first content line, after the indicator line. Collections run from
  // their first key or item (or opening bracket) to their end.
  std::size_t begin = 0;
  std::size_t end = 0;
  // Indexes into Document::nodes. A mapping holds key, value, key, value...
  std::vector<int> children;
  int target = -1;  // alias: the anchored node
};

struct Limits {
  std::size_t maxBytes = 256 * 1024;
  int maxDepth = 64;
  // Nodes counted with every alias expanded to the size of its target.
  std::size_t maxNodes = 10000;
  // Duplicate scalar keys in one mapping are an error unless allowed.
  bool allowDuplicateKeys = false;
};

struct Document {
  std::vector<Node> nodes;
  int root = -1;                 // -1: the text holds no document (empty or only comments)
  bool explicitMarkers = false;  // the document has a "---" or "..." marker
  bool moreDocuments = false;    // something follows the first document
  bool hasAnchors = false;       // some node has an anchor or is an alias

  const Node& at(int i) const { return nodes[static_cast<std::size_t>(i)]; }
  // The node an alias refers to, or the node itself.
  const Node& resolve(int i) const;
  // Number of key/value pairs of a mapping.
  std::size_t pairCount(int mapping) const { return at(mapping).children.size() / 2; }
  const Node& key(int mapping, std::size_t pair) const { return at(at(mapping).children[2 * pair]); }
  int keyIndex(int mapping, std::size_t pair) const { return at(mapping).children[2 * pair]; }
  int valueIndex(int mapping, std::size_t pair) const { return at(mapping).children[2 * pair + 1]; }
};

// Parses the first document of the text. A syntax error, an undefined or
// recursive alias, a duplicate key (unless allowed) or a broken limit is an
// error whose message starts with "yaml: ".
Result<Document> Parse(std::string_view text, const Limits& limits = {});

// The generic value of a node: plain scalars resolve by the YAML 1.2 core
// schema (null, booleans, integers, floats), quoted and block scalars stay
// strings, aliases are expanded. Fails on a mapping key that is not a scalar.
Result<Json> ToJson(const Document& doc, int node);

// Writing. Texts are written plain when YAML reads them back as the same
// string, else double-quoted with escapes. `inFlow` also quotes texts holding
// flow indicators (",[]{}"). Invalid UTF-8 cannot be written and is an error.
Result<std::string> EmitScalar(std::string_view text, bool inFlow = false);
// The double-quoted form of a text, always.
Result<std::string> EmitQuoted(std::string_view text);
// "key: value\n" for scalars and empty collections; nested mappings and
// sequences in block layout, two spaces per level. Null is written as an
// empty value ("key:"). With flowTextLists a non-empty list of texts is
// written on one line: "key: [a, b]".
Result<std::string> EmitEntry(std::string_view key, const Json& value, bool flowTextLists = false);

// The layout of EmitBlock.
struct BlockStyle {
  int indent = 2;         // spaces per level; also how far a list sits under its key
  bool sortKeys = false;  // every mapping in byte order of its keys, else in the value's order
};

// A whole value in block layout, for records this program builds (never to
// re-emit a user's text). Lists are "- " items indented under their key; a
// mapping inside a list item starts on the dash's line and its keys line up
// two columns after the dash; empty collections are "{}" and "[]"; no line
// is ever folded; floats are written in Go's %g form. A text is written
// plain unless plain would read back as something else: double-quoted when
// it would read as a number (1:30 too), boolean (yes/no/on/off too), null,
// date or time stamp, or when it holds a control or format character (also
// U+0085, U+2028, U+2029 and a byte-order mark, which older readers take
// for line breaks); single-quoted when plain syntax refuses it (": ", " #",
// a leading indicator, blanks at an end); a literal block when it holds a
// line break. The result ends with a line feed.
Result<std::string> EmitBlock(const Json& value, const BlockStyle& style = {});

// ---- editing ----

// A value an edit puts into a document: a text (written plain when YAML
// reads the plain form back as the same text, else quoted), an integer
// (plain), or an empty mapping or sequence (block style once it has
// entries, "{}" and "[]" while empty).
struct NewValue {
  enum class Kind { kString, kInt, kMapping, kSequence };
  Kind kind = Kind::kString;
  std::string text;  // a text's characters or an integer's digits
  static NewValue String(std::string s) { return {Kind::kString, std::move(s)}; }
  static NewValue Int(long long v) { return {Kind::kInt, std::to_string(v)}; }
  static NewValue Mapping() { return {Kind::kMapping, {}}; }
  static NewValue Sequence() { return {Kind::kSequence, {}}; }
};

struct EmitOptions {
  // The fewest columns a block scalar's content lines are indented by
  // (they are two more than their parent otherwise).
  int minBlockScalarIndent = 0;
};

// A parsed document open for small changes and written out again whole,
// with two-space indentation, no folding and "\n" line breaks. Key order
// is kept; untouched scalars, aliases and flow collections are copied from
// the source text (quoting, tags and anchors included; the continuation
// lines of a multi-line one re-indented, which changes no value); block
// scalars keep their header and value, re-indented; comments and blank
// lines stay before the entry they preceded, a line comment on the line it
// ended. A collection that an edit changed is written in block style.
class Editor {
 public:
  static Result<Editor> Open(std::string_view text, const Limits& limits = {});

  const Document& doc() const { return doc_; }
  int root() const { return doc_.root; }

  // The first pair of the mapping whose key's text is `key`, or -1.
  int findPair(int mapping, std::string_view key) const;
  int valueOf(int mapping, std::size_t pair) const { return doc_.valueIndex(mapping, pair); }
  std::size_t pairCount(int mapping) const { return doc_.pairCount(mapping); }

  // Puts a new node in place of the pair's value (its comments go with
  // it; an anchor stays, so aliases of it still resolve). Returns the node.
  int setValue(int mapping, std::size_t pair, const NewValue& value);
  // setValue, keeping the comment that ended the line of the old value
  // (after its key, or after a scalar or flow value) on the new one's.
  int setValueKeepingComment(int mapping, std::size_t pair, const NewValue& value);
  // Appends a pair with a new key and value; returns the value node.
  int appendPair(int mapping, std::string_view key, const NewValue& value);
  void removePair(int mapping, std::size_t pair);
  // Appends an item to a sequence; returns it.
  int appendItem(int sequence, const NewValue& value);

  // The whole document, ending with a line break. It is read back before
  // it is returned and must give the values of the edited tree; an error
  // otherwise, and for what cannot be written (complex keys).
  Result<std::string> Emit(const EmitOptions& options = {}) const;

 private:
  int create(const NewValue& value, int parent);
  void touch(int node);

  std::string source_;
  Document doc_;
  Limits limits_;
  std::vector<int> parent_;               // by node; -1 for the root and new keys
  std::vector<bool> created_;             // made by an edit: no source text
  std::vector<bool> dirty_;               // its entries changed
  std::vector<int> replaced_;             // a new value's original node (for its gaps), or -1
  std::vector<std::string> lineComment_;  // by node: a comment a new value carries over, or ""
  // Of the nodes as opened: where each one's content ends in the source,
  // and where the gap before each entry of a collection starts.
  std::vector<std::size_t> end_, gapFrom_;
};

}  // namespace zz::base::yaml
