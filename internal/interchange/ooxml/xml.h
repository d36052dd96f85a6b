#pragma once
// The strict XML layer every OOXML codec reads parts through. It decodes the
// first element of a part into a generic tree, or reports the part as tokens
// with the byte offsets of each one. Both refuse what a hostile part could use
// against the reader:
//   - any entity reference but the five predefined ones and character
//     references (nothing is ever expanded or fetched; a document type
//     declaration is passed over, its external subset never read);
//   - any encoding but UTF-8 (a UTF-16 byte-order mark included);
//   - nesting deeper than 256 elements;
//   - malformed markup (unclosed or mismatched tags, junk).
// Names are matched by local name throughout the codecs; the tree also keeps
// each name's prefix and namespace URI, resolved by the decoder. Parts are at
// most a few dozen MiB, so byte offsets are 32-bit; a larger input is refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::interchange::ooxml {

inline constexpr int kMaxXMLDepth = 256;

// A read-only run of elements stored in a tree's arena.
template <class T>
class XMLSlice {
 public:
  XMLSlice() = default;
  XMLSlice(const T* data, std::size_t size) : data_(data), size_(size) {}
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

// An element or attribute name, interned once per decode.
struct rawXMLName {
  std::string_view prefix;  // as written ("" for none); "xmlns" for a prefix declaration
  std::string_view local;
  std::string_view space;  // resolved namespace URI (the prefix itself when it is unbound)
};

struct rawXMLAttr {
  const rawXMLName* name = nullptr;
  std::string_view value;  // entity and character references resolved
  std::string_view prefix() const { return name->prefix; }
  std::string_view local() const { return name->local; }
  std::string_view space() const { return name->space; }
};

// One element of a decoded part. Everything a node holds (names, values,
// text, children) lives in its tree's arena, so a node is valid only while
// its rawXMLTree lives; copying a node copies views, not content.
struct rawXMLNode {
  const rawXMLName* name = nullptr;
  XMLSlice<rawXMLAttr> attrs;  // document order; namespace declarations included
  XMLSlice<rawXMLNode> children;
  std::string_view text;  // character data directly inside the element, concatenated
  // Byte offsets in the part: the whole element, and its content between the
  // start and the end tag (empty for an empty-element tag).
  std::uint32_t start = 0, end = 0;
  std::uint32_t innerStart = 0, innerEnd = 0;

  std::string_view prefix() const { return name ? name->prefix : std::string_view(); }
  std::string_view local() const { return name ? name->local : std::string_view(); }
  std::string_view space() const { return name ? name->space : std::string_view(); }

  // The first child with this local name, or null.
  const rawXMLNode* child(std::string_view local) const;
  // The value of the first attribute with this local name, or "".
  std::string_view attr(std::string_view local) const;
  const rawXMLAttr* findAttr(std::string_view local) const;
  bool hasChild(std::string_view local) const { return child(local) != nullptr; }
  // The element's content exactly as it stood in `part`.
  std::string_view innerXML(std::string_view part) const { return part.substr(innerStart, innerEnd - innerStart); }
};

struct rawXMLTree {
  rawXMLNode root;
  std::shared_ptr<void> arena;  // owns everything the nodes point into
};

// One token of a part, valid during the callback only.
struct XMLToken {
  enum Kind { StartElement, EndElement, CharData, CData, Comment, ProcInst, Directive };
  Kind kind = CharData;
  std::size_t start = 0, end = 0;  // the token's bytes in the part
  std::string_view name;           // raw (prefixed) element name or PI target
  // Raw attribute names and resolved values of a start tag.
  const std::vector<std::pair<std::string_view, std::string_view>>* attrs = nullptr;
  std::string_view text;     // decoded character data, comment or PI data
  bool selfClosing = false;  // a start tag written as <a/>; its end token is empty
};

class strictXMLDecoder {
 public:
  explicit strictXMLDecoder(std::string_view data) : data_(data) {}
  // The first element of the part as a tree. Parsing stops at its end tag.
  Result<rawXMLTree> Decode() const;
  // Every token up to and including the first element's end tag; a callback
  // that returns false stops the walk early without an error.
  Result<> Tokenize(const std::function<bool(const XMLToken&)>& onToken) const;

 private:
  std::string_view data_;
};

inline strictXMLDecoder newStrictXMLDecoder(std::string_view data) { return strictXMLDecoder(data); }

// Escapes text for character data or an attribute value in double quotes:
// & < > " ' as entities, tab, line feed and carriage return as character
// references, and every character XML cannot carry (and invalid UTF-8) as
// U+FFFD.
void appendEscapedXML(std::string& out, std::string_view text);
std::string escapeXML(std::string_view text);
// True when c may stand in an XML 1.0 document.
bool validXMLChar(std::int32_t c);

}  // namespace zz::interchange::ooxml
