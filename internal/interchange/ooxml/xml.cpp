// The strict XML layer over expat. Expat runs without namespace processing
// (its namespace mode fails on an unbound prefix, while the codecs match
// names by local name); prefixes are resolved here with a scope stack.
//
// Entities: with a plain default handler set, expat passes references to
// declared internal and to external entities to that handler instead of
// expanding them, so a reference that reaches it inside the root is refused.
// Attribute values are checked on the start tag's raw bytes before expat's
// values are used. Parameter entities and the external subset are never read.
#include "internal/interchange/ooxml/xml.h"

#include <expat.h>

#include <cstring>

#include <fmt/format.h>

#include <memory_resource>
#include <unordered_map>

#include "base/text.h"

namespace zz::interchange::ooxml {

const rawXMLNode* rawXMLNode::child(std::string_view local) const {
  for (const auto& c : children) {
    if (c.name->local == local) return &c;
  }
  return nullptr;
}

const rawXMLAttr* rawXMLNode::findAttr(std::string_view local) const {
  for (const auto& a : attrs) {
    if (a.name->local == local) return &a;
  }
  return nullptr;
}

std::string_view rawXMLNode::attr(std::string_view name) const {
  const rawXMLAttr* a = findAttr(name);
  return a ? std::string_view(a->value) : std::string_view();
}

namespace {

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

struct SplitName {
  std::string_view prefix, local;
};

// Shared by the decoder and the tokenizer: the expat parser, the checks, and
// the byte offsets of the current event.
struct Parse {
  std::string_view data;
  XML_Parser parser = nullptr;
  std::string error;  // our own refusal; stops the parser
  int depth = 0;
  bool done = false;  // the root's end tag was seen
  bool inDoctype = false;

  explicit Parse(std::string_view d) : data(d) {}
  ~Parse() {
    if (parser) XML_ParserFree(parser);
  }

  std::size_t index() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }
  std::size_t count() const { return static_cast<std::size_t>(XML_GetCurrentByteCount(parser)); }

  // Expat may deliver an event or two after the parser was stopped.
  bool stopped() const { return done || !error.empty(); }

  void fail(std::string message) {
    if (error.empty()) error = std::move(message);
    XML_StopParser(parser, XML_FALSE);
  }

  // Refuses entity references other than the predefined ones in a start tag.
  bool checkTagEntities(std::size_t at, std::size_t len) {
    std::string_view tag = data.substr(at, len);
    for (std::size_t i = tag.find('&'); i != std::string_view::npos; i = tag.find('&', i + 1)) {
      auto semi = tag.find(';', i);
      std::string_view name = tag.substr(i + 1, semi == std::string_view::npos ? 0 : semi - i - 1);
      if (!name.empty() && name[0] == '#') continue;
      if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") continue;
      fail(fmt::format("entity references are not allowed: &{};", name));
      return false;
    }
    return true;
  }

  bool enter() {
    if (++depth > kMaxXMLDepth) {
      fail(fmt::format("nesting deeper than {}", kMaxXMLDepth));
      return false;
    }
    return true;
  }

  static void onXmlDecl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
    auto* p = static_cast<Parse*>(ud);
    if (encoding && base::AsciiLower(encoding) != "utf-8") {
      p->fail(fmt::format("encoding {} declared, only UTF-8 is read", Quote(encoding)));
    }
  }
  static void onDefault(void* ud, const XML_Char* s, int len) {
    auto* p = static_cast<Parse*>(ud);
    if (p->depth > 0 && len > 0 && s[0] == '&') {
      p->fail(fmt::format("entity references are not allowed: {}", std::string_view(s, static_cast<std::size_t>(len))));
    }
  }
  static void onSkippedEntity(void* ud, const XML_Char* name, int) {
    static_cast<Parse*>(ud)->fail(fmt::format("entity references are not allowed: &{};", name));
  }
  static void onStartDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Parse*>(ud)->inDoctype = true;
  }
  static void onEndDoctype(void* ud) { static_cast<Parse*>(ud)->inDoctype = false; }

  bool create(void* ud) {
    if (data.size() >= (std::size_t{1} << 31)) {
      error = "the part is too large to decode";
      return false;
    }
    if (data.size() >= 2) {
      auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
      if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0) {
        error = "the part is not UTF-8 (UTF-16 is not read)";
        return false;
      }
    }
    parser = XML_ParserCreate(nullptr);
    if (!parser) {
      error = "out of memory";
      return false;
    }
    XML_SetUserData(parser, ud);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetXmlDeclHandler(parser, &onXmlDecl);
    XML_SetDefaultHandler(parser, &onDefault);
    XML_SetSkippedEntityHandler(parser, &onSkippedEntity);
    XML_SetDoctypeDeclHandler(parser, &onStartDoctype, &onEndDoctype);
    return true;
  }

  // Runs expat over the whole part; our refusals come first, then expat's.
  Result<> run() {
    if (!parser) return Error(error);
    auto status = XML_Parse(parser, data.data(), static_cast<int>(data.size()), XML_TRUE);
    if (!error.empty()) return Error(error);
    if (done) return {};
    if (status != XML_STATUS_OK) {
      return Errorf("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(parser),
                    XML_ErrorString(XML_GetErrorCode(parser)));
    }
    return Error(std::string("XML syntax error: no root element"));
  }
};

// Prefix declarations in scope: (prefix, URI) pairs, innermost last.
struct Scopes {
  std::vector<std::pair<std::string_view, std::string_view>> decls;
  std::vector<std::size_t> marks;

  std::string_view resolve(std::string_view prefix) const {
    if (prefix == "xml") return kXMLNamespace;
    for (auto it = decls.rbegin(); it != decls.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return prefix;  // unbound: the prefix stands for itself ("" for no namespace)
  }
};

SplitName splitRaw(std::string_view raw) {
  auto colon = raw.find(':');
  if (colon == std::string_view::npos) return {"", raw};
  return {raw.substr(0, colon), raw.substr(colon + 1)};
}

// Builds the tree bottom-up: finished children wait on `pending` until their
// parent ends, then move into the arena as one contiguous run. Nodes hold
// only views, so the moves are copies of a few words, and dropping the tree
// frees a handful of arena blocks instead of every node.
struct TreeBuilder : Parse {
  struct Arena {
    std::pmr::monotonic_buffer_resource mem;
    std::pmr::unordered_map<std::string_view, std::string_view> strings{&mem};
    explicit Arena(std::size_t hint) : mem(hint) {}
    std::string_view copy(std::string_view s) {
      if (s.empty()) return {};
      auto* p = static_cast<char*>(mem.allocate(s.size(), 1));
      std::memcpy(p, s.data(), s.size());
      return {p, s.size()};
    }
    std::string_view intern(std::string_view s) {
      auto it = strings.find(s);
      if (it != strings.end()) return it->second;
      auto c = copy(s);
      strings.emplace(c, c);
      return c;
    }
    template <class T>
    XMLSlice<T> store(const T* items, std::size_t n) {
      if (n == 0) return {};
      auto* p = static_cast<T*>(mem.allocate(n * sizeof(T), alignof(T)));
      std::uninitialized_copy(items, items + n, p);
      return {p, n};
    }
  };
  struct Frame {
    rawXMLNode node;
    std::size_t firstChild;  // index into pending
  };

  std::shared_ptr<Arena> arena;
  // Raw name to its interned name as last resolved; a name whose prefix
  // resolves differently in another scope gets a second entry.
  std::unordered_map<std::string_view, const rawXMLName*> nameCache;
  // Expat hands attribute names out of its own table of attribute ids, so
  // the same name always comes as the same pointer within one parse.
  std::unordered_map<const XML_Char*, const rawXMLName*> attrCache;
  Scopes scopes;
  std::vector<Frame> frames;
  std::vector<rawXMLNode> pending;
  std::vector<rawXMLAttr> attrs;
  std::vector<std::string> texts;  // text of each open element, by depth
  rawXMLNode root;

  explicit TreeBuilder(std::string_view d) : Parse(d), arena(std::make_shared<Arena>(d.size() / 2 + 4096)) {}

  // The interned name of a raw name in the current scope; attributes
  // without a prefix have no namespace, elements take the default one.
  const rawXMLName* names(const XML_Char* raw, bool attribute) {
    std::string_view r(raw);
    auto it = nameCache.find(r);
    if (it != nameCache.end()) {
      const rawXMLName* n = it->second;
      if (n->space.data() == spaceOf(n->prefix, attribute).data()) return n;
    }
    auto split = splitRaw(arena->intern(r));
    auto* n = static_cast<rawXMLName*>(arena->mem.allocate(sizeof(rawXMLName), alignof(rawXMLName)));
    new (n) rawXMLName{split.prefix, split.local, spaceOf(split.prefix, attribute)};
    nameCache[arena->intern(r)] = n;
    return n;
  }
  std::string_view spaceOf(std::string_view prefix, bool attribute) const {
    if (attribute && (prefix.empty() || prefix == "xmlns")) return prefix;
    return scopes.resolve(prefix);
  }

  static void onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<TreeBuilder*>(ud);
    if (b->stopped()) return;
    std::size_t at = b->index(), len = b->count();
    if (!b->enter() || !b->checkTagEntities(at, len)) return;
    b->scopes.marks.push_back(b->scopes.decls.size());
    rawXMLNode node;
    node.start = static_cast<std::uint32_t>(at);
    node.innerStart = static_cast<std::uint32_t>(at + len);
    // Declarations first: they are in scope for the element's own names.
    for (const XML_Char** a = atts; *a; a += 2) {
      if (std::strncmp(a[0], "xmlns", 5) != 0) continue;
      if (a[0][5] == '\0') {
        b->scopes.decls.emplace_back("", b->arena->intern(a[1]));
      } else if (a[0][5] == ':') {
        b->scopes.decls.emplace_back(b->arena->intern(a[0] + 6), b->arena->intern(a[1]));
      }
    }
    b->attrs.clear();
    for (const XML_Char** a = atts; *a; a += 2) {
      const rawXMLName*& n = b->attrCache[a[0]];
      if (!n || (!n->prefix.empty() && n->space.data() != b->spaceOf(n->prefix, true).data())) n = b->names(a[0], true);
      b->attrs.push_back(rawXMLAttr{n, b->arena->copy(a[1])});
    }
    node.attrs = b->arena->store(b->attrs.data(), b->attrs.size());
    node.name = b->names(name, false);
    if (b->texts.size() < b->frames.size() + 1) b->texts.emplace_back();
    b->texts[b->frames.size()].clear();
    b->frames.push_back(Frame{node, b->pending.size()});
  }

  static void onEnd(void* ud, const XML_Char*) {
    auto* b = static_cast<TreeBuilder*>(ud);
    if (b->stopped()) return;
    std::size_t at = b->index(), len = b->count();
    Frame f = b->frames.back();
    b->frames.pop_back();
    rawXMLNode& node = f.node;
    if (len == 0) {  // the end of an empty-element tag
      node.end = node.innerStart;
      node.innerEnd = node.innerStart;
    } else {
      node.innerEnd = static_cast<std::uint32_t>(at);
      node.end = static_cast<std::uint32_t>(at + len);
    }
    node.text = b->arena->copy(b->texts[b->frames.size()]);
    node.children = b->arena->store(b->pending.data() + f.firstChild, b->pending.size() - f.firstChild);
    b->pending.resize(f.firstChild);
    b->scopes.decls.resize(b->scopes.marks.back());
    b->scopes.marks.pop_back();
    --b->depth;
    if (b->frames.empty()) {
      b->root = node;
      b->done = true;
      XML_StopParser(b->parser, XML_FALSE);
    } else {
      b->pending.push_back(node);
    }
  }

  static void onChars(void* ud, const XML_Char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(ud);
    if (!b->stopped() && !b->frames.empty()) b->texts[b->frames.size() - 1].append(s, static_cast<std::size_t>(len));
  }
};

struct Tokenizer : Parse {
  const std::function<bool(const XMLToken&)>* onToken = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> attrs;
  // Character data arrives in pieces; contiguous pieces make one token.
  bool pending = false;
  bool inCData = false;
  std::size_t pendingStart = 0, pendingEnd = 0, cdataStart = 0;
  std::size_t lastStartEnd = 0;  // where the latest start tag ended
  std::string pendingText;

  using Parse::Parse;

  void emit(const XMLToken& t) {
    if (!(*onToken)(t)) {
      done = true;
      XML_StopParser(parser, XML_FALSE);
    }
  }
  void flush() {
    if (!pending) return;
    pending = false;
    XMLToken t;
    t.kind = XMLToken::CharData;
    t.start = pendingStart;
    t.end = pendingEnd;
    t.text = pendingText;
    emit(t);
    pendingText.clear();
  }

  static void onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    t->flush();
    if (t->done) return;
    std::size_t at = t->index(), len = t->count();
    if (!t->enter() || !t->checkTagEntities(at, len)) return;
    t->attrs.clear();
    for (const XML_Char** a = atts; *a; a += 2) t->attrs.emplace_back(a[0], a[1]);
    XMLToken tok;
    tok.kind = XMLToken::StartElement;
    tok.start = at;
    tok.end = at + len;
    tok.name = name;
    tok.attrs = &t->attrs;
    tok.selfClosing = len >= 2 && t->data[at + len - 2] == '/';
    t->lastStartEnd = tok.end;
    t->emit(tok);
  }
  static void onEnd(void* ud, const XML_Char* name) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    t->flush();
    if (t->done) return;
    std::size_t at = t->index(), len = t->count();
    XMLToken tok;
    tok.kind = XMLToken::EndElement;
    if (len == 0) {  // closes an empty-element tag: no bytes of its own
      tok.start = tok.end = t->lastStartEnd;
    } else {
      tok.start = at;
      tok.end = at + len;
    }
    tok.name = name;
    --t->depth;
    t->emit(tok);
    if (t->depth == 0 && !t->done) {
      t->done = true;
      XML_StopParser(t->parser, XML_FALSE);
    }
  }
  static void onChars(void* ud, const XML_Char* s, int len) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    std::size_t at = t->index(), n = t->count();
    if (t->inCData) {
      t->pendingText.append(s, static_cast<std::size_t>(len));
      return;
    }
    if (t->pending && at != t->pendingEnd) t->flush();
    if (!t->pending) {
      t->pending = true;
      t->pendingStart = at;
    }
    t->pendingEnd = at + n;
    t->pendingText.append(s, static_cast<std::size_t>(len));
  }
  static void onStartCData(void* ud) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    t->flush();
    t->inCData = true;
    t->cdataStart = t->index();
    t->pendingText.clear();
  }
  static void onEndCData(void* ud) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    t->inCData = false;
    XMLToken tok;
    tok.kind = XMLToken::CData;
    tok.start = t->cdataStart;
    tok.end = t->index() + t->count();
    tok.text = t->pendingText;
    t->emit(tok);
    t->pendingText.clear();
  }
  static void onComment(void* ud, const XML_Char* s) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    t->flush();
    if (t->done) return;
    XMLToken tok;
    tok.kind = XMLToken::Comment;
    tok.start = t->index();
    tok.end = tok.start + t->count();
    tok.text = s;
    t->emit(tok);
  }
  static void onPI(void* ud, const XML_Char* target, const XML_Char* s) {
    auto* t = static_cast<Tokenizer*>(ud);
    if (t->stopped()) return;
    t->flush();
    if (t->done) return;
    XMLToken tok;
    tok.kind = XMLToken::ProcInst;
    tok.start = t->index();
    tok.end = tok.start + t->count();
    tok.name = target;
    tok.text = s;
    t->emit(tok);
  }
};

}  // namespace

Result<rawXMLTree> strictXMLDecoder::Decode() const {
  TreeBuilder b(data_);
  if (b.create(&b)) {
    XML_SetElementHandler(b.parser, &TreeBuilder::onStart, &TreeBuilder::onEnd);
    XML_SetCharacterDataHandler(b.parser, &TreeBuilder::onChars);
  }
  TRY(b.run());
  return rawXMLTree{b.root, b.arena};
}

Result<> strictXMLDecoder::Tokenize(const std::function<bool(const XMLToken&)>& onToken) const {
  Tokenizer t(data_);
  t.onToken = &onToken;
  if (t.create(&t)) {
    XML_SetElementHandler(t.parser, &Tokenizer::onStart, &Tokenizer::onEnd);
    XML_SetCharacterDataHandler(t.parser, &Tokenizer::onChars);
    XML_SetCdataSectionHandler(t.parser, &Tokenizer::onStartCData, &Tokenizer::onEndCData);
    XML_SetCommentHandler(t.parser, &Tokenizer::onComment);
    XML_SetProcessingInstructionHandler(t.parser, &Tokenizer::onPI);
  }
  auto r = t.run();
  if (!r) return r;
  t.flush();
  return {};
}

bool validXMLChar(std::int32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void appendEscapedXML(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (b < 0x20) {
            out += "\xEF\xBF\xBD";
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    std::size_t len;
    auto r = base::DecodeRune(text, i, len);
    if (r < 0 || !validXMLChar(r)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

std::string escapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  appendEscapedXML(out, text);
  return out;
}

}  // namespace zz::interchange::ooxml
