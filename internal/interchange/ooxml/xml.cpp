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

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace zz::interchange::ooxml {

const rawXMLNode* rawXMLNode::child(std::string_view name) const {
  for (const auto& c : children) {
    if (c.local == name) return &c;
  }
  return nullptr;
}

const rawXMLAttr* rawXMLNode::findAttr(std::string_view name) const {
  for (const auto& a : attrs) {
    if (a.local == name) return &a;
  }
  return nullptr;
}

std::string_view rawXMLNode::attr(std::string_view name) const {
  const rawXMLAttr* a = findAttr(name);
  return a ? std::string_view(a->value) : std::string_view();
}

namespace {

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

struct NamePool {
  std::unordered_set<std::string> strings;
  std::string_view intern(std::string_view s) {
    auto it = strings.find(std::string(s));
    if (it == strings.end()) it = strings.emplace(s).first;
    return *it;
  }
};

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

struct TreeBuilder : Parse {
  std::shared_ptr<NamePool> pool = std::make_shared<NamePool>();
  std::unordered_map<std::string, SplitName> nameCache;
  Scopes scopes;
  std::vector<rawXMLNode> stack;
  rawXMLNode root;

  using Parse::Parse;

  SplitName names(const XML_Char* raw) {
    auto it = nameCache.find(raw);
    if (it != nameCache.end()) return it->second;
    auto split = splitRaw(raw);
    SplitName interned{pool->intern(split.prefix), pool->intern(split.local)};
    nameCache.emplace(raw, interned);
    return interned;
  }

  static void onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<TreeBuilder*>(ud);
    if (b->stopped()) return;
    std::size_t at = b->index(), len = b->count();
    if (!b->enter() || !b->checkTagEntities(at, len)) return;
    b->scopes.marks.push_back(b->scopes.decls.size());
    rawXMLNode node;
    node.start = at;
    node.innerStart = at + len;
    for (const XML_Char** a = atts; *a; a += 2) {
      auto n = b->names(a[0]);
      rawXMLAttr attr;
      attr.prefix = n.prefix;
      attr.local = n.local;
      attr.value = a[1];
      if (n.prefix.empty() && n.local == "xmlns") {
        b->scopes.decls.emplace_back("", b->pool->intern(attr.value));
      } else if (n.prefix == "xmlns") {
        b->scopes.decls.emplace_back(n.local, b->pool->intern(attr.value));
      }
      node.attrs.push_back(std::move(attr));
    }
    for (auto& attr : node.attrs) {
      if (attr.prefix.empty()) continue;  // unprefixed attributes have no namespace
      attr.space = attr.prefix == "xmlns" ? attr.prefix : b->pool->intern(b->scopes.resolve(attr.prefix));
    }
    auto n = b->names(name);
    node.prefix = n.prefix;
    node.local = n.local;
    node.space = b->pool->intern(b->scopes.resolve(n.prefix));
    b->stack.push_back(std::move(node));
  }

  static void onEnd(void* ud, const XML_Char*) {
    auto* b = static_cast<TreeBuilder*>(ud);
    if (b->stopped()) return;
    std::size_t at = b->index(), len = b->count();
    rawXMLNode node = std::move(b->stack.back());
    b->stack.pop_back();
    if (len == 0) {  // the end of an empty-element tag
      node.end = node.innerStart;
      node.innerEnd = node.innerStart;
    } else {
      node.innerEnd = at;
      node.end = at + len;
    }
    b->scopes.decls.resize(b->scopes.marks.back());
    b->scopes.marks.pop_back();
    --b->depth;
    if (b->stack.empty()) {
      b->root = std::move(node);
      b->done = true;
      XML_StopParser(b->parser, XML_FALSE);
    } else {
      b->stack.back().children.push_back(std::move(node));
    }
  }

  static void onChars(void* ud, const XML_Char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(ud);
    if (!b->stopped() && !b->stack.empty()) b->stack.back().text.append(s, static_cast<std::size_t>(len));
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
  return rawXMLTree{std::move(b.root), b.pool};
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
