// The strict XML layer: one hand-written scanner, shared by the decoder and
// the tokenizer, that checks well-formedness as it goes and hands each piece
// of markup to a sink. It never expands or fetches anything: a document type
// declaration is checked for shape and skipped (no declaration in it is
// read), and a reference to any entity but the five predefined ones is
// refused where it stands.
//
// The scanner walks the part once without recursion. Character data and
// attribute values are only checked on the first walk; a sink that needs the
// decoded value asks for it, and values without references or line ends to
// normalise are used as they stand.
#include "internal/interchange/ooxml/xml.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Byte classes of the scanner's fast paths. Bytes of 0x80 and above are in
// none: they start a UTF-8 sequence that is decoded and checked on its own.
enum : std::uint16_t {
  kNameStart = 1,    // may start a name
  kNameChar = 2,     // may continue a name
  kChar = 4,         // an XML character other than carriage return
  kPlainText = 8,    // stands for itself in character data
  kPlainValue = 16,  // stands for itself in an attribute value
  kSpace = 32,
  // Bytes a decoded run copies as they stand (any byte of a checked run
  // but the ones that decoding replaces).
  kKeepText = 64,
  kKeepValue = 128,
  kKeepRaw = 256,
};

constexpr std::array<std::uint16_t, 256> makeClasses() {
  std::array<std::uint16_t, 256> t{};
  for (int c = 0; c < 0x100; ++c) {
    if (c != '&' && c != '\r') t[static_cast<std::size_t>(c)] |= kKeepText;
    if (c != '&' && c != '\r' && c != '\t' && c != '\n') t[static_cast<std::size_t>(c)] |= kKeepValue;
    if (c != '\r') t[static_cast<std::size_t>(c)] |= kKeepRaw;
  }
  for (int c = 0; c < 0x80; ++c) {
    int v = 0;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || c == '_' || c == ':') v |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= kNameChar;
    bool ch = c >= 0x20 || c == '\t' || c == '\n';
    if (ch) v |= kChar;
    if (ch && c != '<' && c != '&' && c != ']') v |= kPlainText;
    if (c >= 0x20 && c != '<' && c != '&' && c != '"' && c != '\'') v |= kPlainValue;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= kSpace;
    t[static_cast<std::size_t>(c)] |= static_cast<std::uint16_t>(v);
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> kClass = makeClasses();

inline std::uint16_t cls(char c) { return kClass[static_cast<unsigned char>(c)]; }

// Skips printable ASCII other than a, b, c and d, sixteen bytes at a time,
// and stops at the first block that holds any other byte (the caller's own
// loop takes over there and for the last few bytes).
template <char A, char B, char C, char D>
inline const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(A), b = _mm_set1_epi8(B), c = _mm_set1_epi8(C), d = _mm_set1_epi8(D);
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes of 0x80 and above count as below the space too.
    __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, d)), _mm_cmplt_epi8(v, space)));
    if (int m = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#else
  (void)end;
#endif
  return p;
}

// Equality of two short runs of bytes, inline (names are a few bytes long).
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

bool isNameStartRune(std::int32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameRune(std::int32_t c) {
  return isNameStartRune(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t encodeRune(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool predefinedEntity(std::string_view name, char* value) {
  char v = 0;
  if (name == "lt") {
    v = '<';
  } else if (name == "gt") {
    v = '>';
  } else if (name == "amp") {
    v = '&';
  } else if (name == "apos") {
    v = '\'';
  } else if (name == "quot") {
    v = '"';
  } else {
    return false;
  }
  if (value) *value = v;
  return true;
}

// How the bytes of a checked run become its value.
enum class Decoding {
  Text,   // references replaced, line ends to a line feed
  Value,  // as Text, then every white-space character to a space
  Raw,    // line ends only (CDATA, comments, processing instructions)
};

// Writes the value of a run the scanner has checked; the value is never
// longer than the run. A carriage return, alone or before a line feed, is
// one line end.
std::size_t decodeInto(const char* s, const char* e, char* out, Decoding how) {
  const std::uint16_t keep = how == Decoding::Text ? kKeepText : how == Decoding::Value ? kKeepValue : kKeepRaw;
  char* o = out;
  while (s < e) {
    const char* run = s;
    while (s < e && (cls(*s) & keep)) ++s;
    if (s != run) {
      std::memcpy(o, run, static_cast<std::size_t>(s - run));
      o += s - run;
      if (s == e) break;
    }
    char c = *s;
    if (c == '&') {
      ++s;
      if (*s == '#') {
        ++s;
        int base = 10;
        if (*s == 'x') {
          base = 16;
          ++s;
        }
        std::uint32_t v = 0;
        for (; *s != ';'; ++s)
          v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digitValue(*s, base));
        o += encodeRune(v, o);
      } else {
        const char* n = s;
        while (*s != ';') ++s;
        predefinedEntity(std::string_view(n, static_cast<std::size_t>(s - n)), o++);
      }
      ++s;
    } else if (c == '\r') {
      *o++ = how == Decoding::Value ? ' ' : '\n';
      ++s;
      if (s < e && *s == '\n') ++s;
    } else {  // a tab or line feed in an attribute value
      *o++ = ' ';
      ++s;
    }
  }
  return static_cast<std::size_t>(o - out);
}

// An attribute as the scanner found it: its raw name, and the bytes between
// the quotes.
struct ScannedAttr {
  std::string_view name;
  std::string_view raw;
  bool plain;  // the raw bytes are the value
};

inline std::size_t decodedValue(const ScannedAttr& a, char* out) {
  if (a.plain) {
    if (!a.raw.empty()) std::memcpy(out, a.raw.data(), a.raw.size());
    return a.raw.size();
  }
  return decodeInto(a.raw.data(), a.raw.data() + a.raw.size(), out, Decoding::Value);
}

// A sink receives, in document order (offsets are byte offsets in the part;
// `raw` runs are checked but not decoded):
//   start(start, end, name, attrs, selfClosing)   a start or empty-element tag
//   end(start, end, name, selfClosing)            an end tag; for <a/> right after its start
//   text(start, end, plain)                       character data up to the next markup
//   cdata(start, end, raw, plain)
//   comment(start, end, raw) and procInst(start, end, target, raw)
// Each returns false to stop the walk without an error.
class Scanner {
 public:
  explicit Scanner(std::string_view data) : data_(data), p_(data.data()), end_(data.data() + data.size()) {}

  template <class Sink>
  Result<> run(Sink& sink) {
    if (data_.size() >= (std::size_t{1} << 31)) return Error(std::string("the part is too large to decode"));
    if (data_.size() >= 2) {
      auto b0 = static_cast<unsigned char>(data_[0]), b1 = static_cast<unsigned char>(data_[1]);
      if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0) {
        return Error(std::string("the part is not UTF-8 (UTF-16 is not read)"));
      }
    }
    if (data_.substr(0, 3) == "\xEF\xBB\xBF") p_ += 3;
    bool finished = prolog(sink) && content(sink);
    if (!finished && !error_.empty()) return Error(std::move(error_));
    return {};
  }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - data_.data()); }
  bool at(std::string_view lit) const { return left() >= lit.size() && std::memcmp(p_, lit.data(), lit.size()) == 0; }

  std::size_t lineOf(const char* at) const {
    std::size_t line = 1;
    for (const char* q = data_.data(); q < at; ++q) {
      if (*q == '\n' || (*q == '\r' && (q + 1 == at || q[1] != '\n'))) ++line;
    }
    return line;
  }
  bool syntax(const char* at, std::string_view message) {
    error_ = fmt::format("XML syntax error on line {}: {}", lineOf(at), message);
    return false;
  }
  bool invalid() { return syntax(p_, "not well-formed (invalid token)"); }
  bool unclosed(const char* token) { return syntax(token, "unclosed token"); }

  bool skipSpace() {
    const char* s = p_;
    while (p_ < end_ && (cls(*p_) & kSpace)) ++p_;
    return p_ != s;
  }

  // One character at p_ that the fast paths passed over: a UTF-8 sequence
  // or a byte XML does not allow.
  bool rune() {
    if (static_cast<unsigned char>(*p_) >= 0x80) {
      std::size_t len;
      std::int32_t r = base::DecodeRune(data_, offset(p_), len);
      if (r >= 0 && validXMLChar(r)) {
        p_ += len;
        return true;
      }
    }
    return invalid();
  }

  // A name at p_, or empty (p_ unmoved) when none starts there.
  std::string_view name() {
    const char* s = p_;
    if (p_ == end_) return {};
    if (static_cast<unsigned char>(*p_) < 0x80) {
      if (!(cls(*p_) & kNameStart)) return {};
      ++p_;
    } else if (!nameRune(true)) {
      return {};
    }
    for (;;) {
      while (p_ < end_ && (cls(*p_) & kNameChar)) ++p_;
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80 || !nameRune(false)) break;
    }
    return {s, static_cast<std::size_t>(p_ - s)};
  }
  bool nameRune(bool first) {
    std::size_t len;
    std::int32_t r = base::DecodeRune(data_, offset(p_), len);
    if (r < 0 || !(first ? isNameStartRune(r) : isNameRune(r))) return false;
    p_ += len;
    return true;
  }

  // A reference at p_ ('&'), in character data or an attribute value.
  bool reference() {
    const char* amp = p_++;
    if (p_ < end_ && *p_ == '#') {
      int base = 10;
      if (++p_ < end_ && *p_ == 'x') {
        base = 16;
        ++p_;
      }
      std::uint32_t v = 0;
      int digits = 0;
      for (int d; p_ < end_ && (d = digitValue(*p_, base)) >= 0; ++p_, ++digits) {
        if (v <= 0x10FFFF) v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      }
      if (p_ == end_) return unclosed(amp);
      if (digits == 0 || *p_ != ';') return invalid();
      ++p_;
      if (v > 0x10FFFF || !validXMLChar(static_cast<std::int32_t>(v))) {
        return syntax(amp, "reference to invalid character number");
      }
      return true;
    }
    std::string_view entity = name();
    if (p_ == end_) return unclosed(amp);
    if (entity.empty() || *p_ != ';') return invalid();
    ++p_;
    if (predefinedEntity(entity, nullptr)) return true;
    // Without a document type declaration the entity cannot be declared at
    // all; with one, whatever it declares is never expanded.
    if (!hasDoctype_) return syntax(amp, "undefined entity");
    error_ = fmt::format("entity references are not allowed: &{};", entity);
    return false;
  }

  template <class Sink>
  bool prolog(Sink& sink) {
    if (at("<?xml") && left() > 5 && (cls(p_[5]) & kSpace) && !xmlDeclaration()) return false;
    for (;;) {
      skipSpace();
      if (p_ == end_) return syntax(p_, "no element found");
      if (*p_ != '<') return syntax(p_, "syntax error");
      if (left() < 2) return unclosed(p_);
      if (p_[1] == '?') {
        if (!procInst(sink)) return false;
      } else if (at("<!--")) {
        if (!comment(sink)) return false;
      } else if (at("<!DOCTYPE") && !hasDoctype_) {
        if (!doctype()) return false;
      } else if (p_[1] == '!' || p_[1] == '/') {
        return syntax(p_, "syntax error");
      } else {
        return true;  // the root's start tag
      }
    }
  }

  template <class Sink>
  bool content(Sink& sink) {
    for (;;) {
      if (p_ == end_) return syntax(p_, "no element found");
      if (*p_ != '<') {
        if (!text(sink)) return false;
        continue;
      }
      if (left() < 2) return unclosed(p_);
      char c = p_[1];
      if (c == '/') {
        if (!endTag(sink)) return false;
      } else if (c == '!') {
        if (at("<!--")) {
          if (!comment(sink)) return false;
        } else if (at("<![CDATA[")) {
          if (!cdata(sink)) return false;
        } else {
          return invalid();
        }
      } else if (c == '?') {
        if (!procInst(sink)) return false;
      } else if (!startTag(sink)) {
        return false;
      }
      if (open_.empty()) return true;  // the root has ended
    }
  }

  template <class Sink>
  bool startTag(Sink& sink) {
    const char* tag = p_++;
    std::string_view element = name();
    if (element.empty()) return p_ == end_ ? unclosed(tag) : invalid();
    if (open_.size() >= static_cast<std::size_t>(kMaxXMLDepth)) {
      error_ = fmt::format("nesting deeper than {}", kMaxXMLDepth);
      return false;
    }
    attrs_.clear();
    bool selfClosing = false;
    for (;;) {
      bool spaced = skipSpace();
      if (p_ == end_) return unclosed(tag);
      if (*p_ == '>') {
        ++p_;
        break;
      }
      if (*p_ == '/') {
        if (left() < 2) return unclosed(tag);
        if (p_[1] != '>') return invalid();
        p_ += 2;
        selfClosing = true;
        break;
      }
      if (!spaced || !attribute(tag)) return error_.empty() ? invalid() : false;
    }
    if (attrs_.size() > 1 && !distinctAttrs()) return false;
    if (!sink.start(offset(tag), offset(p_), element, attrs_, selfClosing)) return false;
    if (selfClosing) return sink.end(offset(p_), offset(p_), element, true);
    open_.push_back(element);
    return true;
  }

  bool attribute(const char* tag) {
    std::string_view attr = name();
    if (attr.empty()) return false;
    skipSpace();
    if (p_ == end_) return unclosed(tag);
    if (*p_ != '=') return invalid();
    ++p_;
    skipSpace();
    if (p_ == end_) return unclosed(tag);
    char quote = *p_;
    if (quote != '"' && quote != '\'') return invalid();
    const char* s = ++p_;
    bool plain = true;
    for (;;) {
      p_ = skipPlain<'<', '&', '"', '\''>(p_, end_);
      while (p_ < end_ && (cls(*p_) & kPlainValue)) ++p_;
      if (p_ == end_) return unclosed(tag);
      char c = *p_;
      if (c == quote) break;
      if (c == '"' || c == '\'') {
        ++p_;
      } else if (c == '&') {
        plain = false;
        if (!reference()) return false;
      } else if (c == '\t' || c == '\n' || c == '\r') {
        plain = false;
        ++p_;
      } else if (c == '<') {
        return invalid();
      } else if (!rune()) {
        return false;
      }
    }
    attrs_.push_back(ScannedAttr{attr, {s, static_cast<std::size_t>(p_ - s)}, plain});
    ++p_;
    return true;
  }

  bool distinctAttrs() {
    if (attrs_.size() <= 16) {
      for (std::size_t i = 1; i < attrs_.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (attrs_[i].name == attrs_[j].name) return syntax(attrs_[i].name.data(), "duplicate attribute");
        }
      }
      return true;
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& a : attrs_) {
      if (!seen.insert(a.name).second) return syntax(a.name.data(), "duplicate attribute");
    }
    return true;
  }

  template <class Sink>
  bool endTag(Sink& sink) {
    const char* tag = p_;
    p_ += 2;
    // Most end tags are written "</name>" and close the open element.
    std::string_view open = open_.back();
    if (left() > open.size() && p_[open.size()] == '>' && sameBytes(p_, open.data(), open.size())) {
      p_ += open.size() + 1;
      open_.pop_back();
      return sink.end(offset(tag), offset(p_), open, false);
    }
    std::string_view element = name();
    if (element.empty()) return p_ == end_ ? unclosed(tag) : invalid();
    skipSpace();
    if (p_ == end_) return unclosed(tag);
    if (*p_ != '>') return invalid();
    ++p_;
    if (element != open_.back()) return syntax(tag, "mismatched tag");
    open_.pop_back();
    return sink.end(offset(tag), offset(p_), element, false);
  }

  template <class Sink>
  bool text(Sink& sink) {
    const char* s = p_;
    bool plain = true;
    for (;;) {
      p_ = skipPlain<'<', '&', ']', ']'>(p_, end_);
      while (p_ < end_ && (cls(*p_) & kPlainText)) ++p_;
      if (p_ == end_ || *p_ == '<') break;
      char c = *p_;
      if (c == '&') {
        plain = false;
        if (!reference()) return false;
      } else if (c == '\r') {
        plain = false;
        ++p_;
      } else if (c == ']') {
        if (at("]]>")) return invalid();
        ++p_;
      } else if (!rune()) {
        return false;
      }
    }
    return sink.text(offset(s), offset(p_), plain);
  }

  // Steps over the characters of a comment, CDATA section or processing
  // instruction up to `close`; returns false at the end of input (no error
  // set) or on a character XML does not allow.
  bool until(std::string_view close, bool& plain) {
    for (;;) {
      while (p_ < end_ && (cls(*p_) & kChar) && *p_ != close[0]) ++p_;
      if (p_ == end_) return false;
      if (at(close)) return true;
      if (*p_ == close[0]) {
        ++p_;
      } else if (*p_ == '\r') {
        plain = false;
        ++p_;
      } else if (!rune()) {
        return false;
      }
    }
  }

  template <class Sink>
  bool comment(Sink& sink) {
    const char* s = p_;
    p_ += 4;
    const char* body = p_;
    bool plain = true;
    if (!until("--", plain)) return error_.empty() ? unclosed(s) : false;
    std::string_view raw(body, static_cast<std::size_t>(p_ - body));
    if (left() < 3) return unclosed(s);
    if (p_[2] != '>') return invalid();  // "--" inside a comment
    p_ += 3;
    return sink.comment(offset(s), offset(p_), raw, plain);
  }

  template <class Sink>
  bool cdata(Sink& sink) {
    const char* s = p_;
    p_ += 9;
    const char* body = p_;
    bool plain = true;
    if (!until("]]>", plain)) return error_.empty() ? syntax(s, "unclosed CDATA section") : false;
    std::string_view raw(body, static_cast<std::size_t>(p_ - body));
    p_ += 3;
    return sink.cdata(offset(s), offset(p_), raw, plain);
  }

  template <class Sink>
  bool procInst(Sink& sink) {
    const char* s = p_;
    p_ += 2;
    std::string_view target = name();
    if (target.empty()) return p_ == end_ ? unclosed(s) : invalid();
    if (target == "xml") return syntax(s, "XML or text declaration not at start of entity");
    const char* body = p_;
    bool plain = true;
    if (!at("?>")) {
      if (!skipSpace()) return p_ == end_ ? unclosed(s) : invalid();
      body = p_;
      if (!until("?>", plain)) return error_.empty() ? unclosed(s) : false;
    }
    std::string_view raw(body, static_cast<std::size_t>(p_ - body));
    p_ += 2;
    return sink.procInst(offset(s), offset(p_), target, raw, plain);
  }

  // <?xml version="1.x" encoding="..." standalone="..."?>, the last two
  // optional; only UTF-8 may be declared.
  bool xmlDeclaration() {
    const char* s = p_;
    p_ += 5;
    auto bad = [&] { return p_ == end_ ? unclosed(s) : syntax(s, "XML declaration not well-formed"); };
    std::string_view key, value;
    auto pseudoAttr = [&] {
      key = name();
      if (key.empty()) return false;
      skipSpace();
      if (p_ == end_ || *p_ != '=') return false;
      ++p_;
      skipSpace();
      if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const char* q = static_cast<const char*>(std::memchr(p_ + 1, *p_, left() - 1));
      if (!q) return false;
      value = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
      p_ = q + 1;
      return true;
    };
    skipSpace();
    if (!pseudoAttr() || key != "version" || value.size() < 3 || value.substr(0, 2) != "1." ||
        value.find_first_not_of("0123456789", 2) != std::string_view::npos) {
      return bad();
    }
    bool spaced = skipSpace();
    if (spaced && p_ < end_ && *p_ != '?') {
      if (!pseudoAttr()) return bad();
      if (key == "encoding") {
        bool nameOk = !value.empty() && std::isalpha(static_cast<unsigned char>(value[0]));
        for (char c : value)
          nameOk = nameOk && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
        if (!nameOk) return bad();
        if (base::AsciiLower(value) != "utf-8") {
          error_ = fmt::format("encoding {} declared, only UTF-8 is read", Quote(value));
          return false;
        }
        spaced = skipSpace();
        key = {};
        if (spaced && p_ < end_ && *p_ != '?' && !pseudoAttr()) return bad();
      }
      if (!key.empty()) {
        if (key != "standalone" || (value != "yes" && value != "no")) return bad();
        skipSpace();
      }
    }
    if (!at("?>")) return bad();
    p_ += 2;
    return true;
  }

  // <!DOCTYPE name ExternalID? [internal subset]? >. Its markup is checked
  // for shape only: no declaration is read, no literal is used.
  bool doctype() {
    const char* s = p_;
    p_ += 9;
    auto bad = [&] { return p_ == end_ ? unclosed(s) : syntax(p_, "syntax error"); };
    if (!skipSpace() || name().empty()) return bad();
    if (skipSpace() && (at("SYSTEM") || at("PUBLIC"))) {
      int literals = at("PUBLIC") ? 2 : 1;
      p_ += 6;
      for (int i = 0; i < literals; ++i) {
        if (!skipSpace() || p_ == end_ || (*p_ != '"' && *p_ != '\'')) return bad();
        if (!literal(s)) return false;
      }
      skipSpace();
    }
    if (p_ < end_ && *p_ == '[') {
      if (!internalSubset(s)) return false;
      skipSpace();
    }
    if (p_ == end_ || *p_ != '>') return bad();
    ++p_;
    hasDoctype_ = true;
    return true;
  }

  // Declarations, comments, processing instructions and parameter-entity
  // references up to the closing ']'.
  bool internalSubset(const char* s) {
    ++p_;
    struct Ignore {
      bool comment(std::size_t, std::size_t, std::string_view, bool) { return true; }
      bool procInst(std::size_t, std::size_t, std::string_view, std::string_view, bool) { return true; }
    } ignore;
    for (;;) {
      skipSpace();
      if (p_ == end_) return unclosed(s);
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (at("<!--")) {
        if (!comment(ignore)) return false;
      } else if (at("<?")) {
        if (!procInst(ignore)) return false;
      } else if (at("<!")) {
        if (!markupDeclaration()) return false;
      } else if (*p_ == '%') {
        ++p_;
        if (name().empty() || p_ == end_ || *p_ != ';') return p_ == end_ ? unclosed(s) : syntax(p_, "syntax error");
        ++p_;
      } else {
        return syntax(p_, "syntax error");
      }
    }
  }

  // <!ELEMENT, <!ATTLIST, <!ENTITY or <!NOTATION up to its '>', literals
  // stepped over whole.
  bool markupDeclaration() {
    const char* s = p_;
    p_ += 2;
    bool known = false;
    for (std::string_view kind : {"ELEMENT", "ATTLIST", "ENTITY", "NOTATION"}) {
      if (at(kind)) {
        p_ += kind.size();
        known = true;
        break;
      }
    }
    if (!known || !skipSpace()) return p_ == end_ ? unclosed(s) : syntax(p_, "syntax error");
    for (;;) {
      while (p_ < end_ && (cls(*p_) & kChar) && *p_ != '>' && *p_ != '"' && *p_ != '\'' && *p_ != '<') ++p_;
      if (p_ == end_) return unclosed(s);
      char c = *p_;
      if (c == '>') {
        ++p_;
        return true;
      }
      if (c == '"' || c == '\'') {
        if (!literal(s)) return false;
      } else if (c == '<') {
        return syntax(p_, "syntax error");
      } else if (c == '\r') {
        ++p_;
      } else if (!rune()) {
        return false;
      }
    }
  }

  // A quoted literal at p_, its characters checked.
  bool literal(const char* s) {
    char quote = *p_++;
    for (;;) {
      while (p_ < end_ && (cls(*p_) & kChar) && *p_ != quote) ++p_;
      if (p_ == end_) return unclosed(s);
      if (*p_ == quote) {
        ++p_;
        return true;
      }
      if (*p_ == '\r') {
        ++p_;
      } else if (!rune()) {
        return false;
      }
    }
  }

  std::string_view data_;
  const char* p_;
  const char* end_;
  std::string error_;
  bool hasDoctype_ = false;
  std::vector<std::string_view> open_;  // raw names of the open elements
  std::vector<ScannedAttr> attrs_;      // of the current start tag
};

// The tree's storage: blocks that grow geometrically and are freed together.
class Arena {
 public:
  explicit Arena(std::size_t first) : next_(std::max<std::size_t>(first, 4096)) {}

  void* allocate(std::size_t n, std::size_t align) {
    auto a = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(align - 1);
    if (!cur_ || a + n > reinterpret_cast<std::uintptr_t>(lim_)) {
      grow(n + align);
      a = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(align - 1);
    }
    cur_ = reinterpret_cast<char*>(a + n);
    return reinterpret_cast<void*>(a);
  }
  // Room for n bytes at the end of the arena; commit() keeps what was used.
  char* reserve(std::size_t n) {
    if (!cur_ || static_cast<std::size_t>(lim_ - cur_) < n) grow(n);
    return cur_;
  }
  std::string_view commit(std::size_t n) {
    std::string_view v(cur_, n);
    cur_ += n;
    return v;
  }
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    std::memcpy(reserve(s.size()), s.data(), s.size());
    return commit(s.size());
  }
  template <class T>
  XMLSlice<T> store(const T* items, std::size_t n) {
    if (n == 0) return {};
    auto* p = static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
    std::uninitialized_copy(items, items + n, p);
    return {p, n};
  }

 private:
  static constexpr std::size_t kMaxBlock = std::size_t{64} << 20;
  void grow(std::size_t n) {
    std::size_t size = std::max(next_, n);
    blocks_.emplace_back(new char[size]);
    cur_ = blocks_.back().get();
    lim_ = cur_ + size;
    next_ = std::min(next_ * 2, kMaxBlock);
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
  std::size_t next_;
};

// A growable byte buffer that is never zero-filled.
class Bytes {
 public:
  char* room(std::size_t n) {
    if (cap_ - size_ < n) {
      std::size_t cap = std::max(cap_ * 2, size_ + n);
      auto* p = new char[cap];
      if (size_) std::memcpy(p, buf_.get(), size_);
      buf_.reset(p);
      cap_ = cap;
    }
    return buf_.get() + size_;
  }
  void grew(std::size_t n) { size_ += n; }
  std::size_t size() const { return size_; }
  void truncate(std::size_t n) { size_ = n; }
  std::string_view view(std::size_t from) const { return {buf_.get() + from, size_ - from}; }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0, cap_ = 0;
};

// Raw names to their interned names, by open addressing. An entry remembers
// the scope generation its name was resolved in; while no declaration has
// come into or gone out of scope since, it is used without resolving again.
class NameTable {
 public:
  struct Entry {
    std::string_view raw;
    std::uint64_t head = 0;  // the first (up to) eight bytes of raw
    const rawXMLName* name = nullptr;
    std::uint32_t generation = 0;
  };

  // Raw names are views into the part that ends at `end`.
  explicit NameTable(const char* end) : end_(end), slots_(64), mask_(63) {}

  // The entry of raw; a new entry has no name yet and must be given one.
  Entry& find(std::string_view raw) {
    if (used_ * 2 > mask_) rehash();
    std::uint64_t head = load(raw);
    std::uint64_t h = (head ^ raw.size()) * 0x9E3779B97F4A7C15ULL;
    if (raw.size() > 8) {
      std::uint64_t tail;
      std::memcpy(&tail, raw.data() + raw.size() - 8, 8);
      h = (h ^ tail) * 0xFF51AFD7ED558CCDULL;
    }
    for (std::size_t i = static_cast<std::size_t>(h ^ (h >> 29)) & mask_;; i = (i + 1) & mask_) {
      Entry& e = slots_[i];
      if (!e.name) {
        e.raw = raw;
        e.head = head;
        ++used_;
        return e;
      }
      if (e.head == head && e.raw.size() == raw.size() &&
          (raw.size() <= 8 || sameBytes(e.raw.data() + 8, raw.data() + 8, raw.size() - 8))) {
        return e;
      }
    }
  }

 private:
  // The first (up to) eight bytes of s as a number, zero past its end.
  std::uint64_t load(std::string_view s) const {
    std::uint64_t v = 0;
    std::size_t n = std::min<std::size_t>(s.size(), 8);
    if (static_cast<std::size_t>(end_ - s.data()) >= 8) {
      std::memcpy(&v, s.data(), 8);
      if (n < 8) v &= (std::uint64_t{1} << (8 * n)) - 1;
    } else {
      for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    }
    return v;
  }
  void rehash() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Entry& e : old) {
      if (e.name) find(e.raw) = e;
    }
  }
  const char* end_;
  std::vector<Entry> slots_;
  std::size_t mask_;  // slots_.size() - 1, a power of two less one
  std::size_t used_ = 0;
};

// Builds the tree bottom-up: finished children wait on `pending` until their
// parent ends, then move into the arena as one contiguous run. Nodes hold
// only views into the arena, so the moves are copies of a few words, and
// dropping the tree frees a handful of arena blocks instead of every node.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view data)
      : data_(data),
        arena_(std::make_shared<Arena>(data.size() / 2 + 4096)),
        elementNames_(data.data() + data.size()),
        attrNames_(data.data() + data.size()) {}

  rawXMLTree tree() const { return rawXMLTree{root_, arena_}; }

  bool start(std::size_t start, std::size_t end, std::string_view name, const std::vector<ScannedAttr>& scanned, bool) {
    Frame f;
    f.firstChild = pending_.size();
    f.textStart = text_.size();
    f.declMark = decls_.size();
    f.node.start = static_cast<std::uint32_t>(start);
    f.node.innerStart = static_cast<std::uint32_t>(end);
    // Values first: declarations among them are in scope for the element's
    // own names.
    attrs_.clear();
    for (const auto& a : scanned) {
      char* out = arena_->reserve(a.raw.size());
      std::string_view value = arena_->commit(decodedValue(a, out));
      attrs_.push_back(rawXMLAttr{nullptr, value});
      if (a.name.size() >= 5 && a.name.substr(0, 5) == "xmlns") {
        if (a.name.size() == 5) {
          decls_.emplace_back(std::string_view(), value);
        } else if (a.name[5] == ':') {
          decls_.emplace_back(a.name.substr(6), value);
        }
      }
    }
    if (decls_.size() != f.declMark) ++generation_;
    for (std::size_t i = 0; i < scanned.size(); ++i) attrs_[i].name = intern(attrNames_, scanned[i].name, true);
    f.node.attrs = arena_->store(attrs_.data(), attrs_.size());
    f.node.name = intern(elementNames_, name, false);
    frames_.push_back(f);
    return true;
  }

  bool end(std::size_t start, std::size_t end, std::string_view, bool selfClosing) {
    Frame& f = frames_.back();
    rawXMLNode& node = f.node;
    if (selfClosing) {
      node.end = node.innerStart;
      node.innerEnd = node.innerStart;
    } else {
      node.innerEnd = static_cast<std::uint32_t>(start);
      node.end = static_cast<std::uint32_t>(end);
    }
    if (text_.size() > f.textStart) {
      node.text = arena_->copy(text_.view(f.textStart));
      text_.truncate(f.textStart);
    }
    node.children = arena_->store(pending_.data() + f.firstChild, pending_.size() - f.firstChild);
    pending_.resize(f.firstChild);
    if (decls_.size() != f.declMark) {
      decls_.resize(f.declMark);
      ++generation_;
    }
    if (frames_.size() == 1) {
      root_ = node;
    } else {
      pending_.push_back(node);
    }
    frames_.pop_back();
    return true;
  }

  bool text(std::size_t start, std::size_t end, bool plain) {
    append(start, end, plain ? Decoding::Raw : Decoding::Text, plain);
    return true;
  }
  bool cdata(std::size_t, std::size_t, std::string_view raw, bool plain) {
    std::size_t at = static_cast<std::size_t>(raw.data() - data_.data());
    append(at, at + raw.size(), Decoding::Raw, plain);
    return true;
  }
  bool comment(std::size_t, std::size_t, std::string_view, bool) { return true; }
  bool procInst(std::size_t, std::size_t, std::string_view, std::string_view, bool) { return true; }

 private:
  struct Frame {
    rawXMLNode node;
    std::size_t firstChild = 0;  // index into pending_
    std::size_t textStart = 0;   // offset into text_
    std::size_t declMark = 0;    // size of decls_ before the element's declarations
  };

  void append(std::size_t start, std::size_t end, Decoding how, bool plain) {
    std::size_t n = end - start;
    if (n == 0) return;
    char* out = text_.room(n);
    if (plain) {
      std::memcpy(out, data_.data() + start, n);
    } else {
      n = decodeInto(data_.data() + start, data_.data() + end, out, how);
    }
    text_.grew(n);
  }

  // The interned name of a raw name in the current scope; attributes
  // without a prefix have no namespace, elements take the default one.
  const rawXMLName* intern(NameTable& table, std::string_view raw, bool attribute) {
    NameTable::Entry& e = table.find(raw);
    if (e.name && e.generation == generation_) return e.name;
    if (e.name) {
      e.generation = generation_;
      std::string_view space = spaceOf(e.name->prefix, attribute);
      if (space == e.name->space) return e.name;
      e.name = make(e.name->prefix, e.name->local, space);
      return e.name;
    }
    std::string_view copy = arena_->copy(raw);
    auto colon = copy.find(':');
    std::string_view prefix, local = copy;
    if (colon != std::string_view::npos) {
      prefix = copy.substr(0, colon);
      local = copy.substr(colon + 1);
    }
    e.generation = generation_;
    e.name = make(prefix, local, spaceOf(prefix, attribute));
    return e.name;
  }
  const rawXMLName* make(std::string_view prefix, std::string_view local, std::string_view space) {
    auto* n = static_cast<rawXMLName*>(arena_->allocate(sizeof(rawXMLName), alignof(rawXMLName)));
    new (n) rawXMLName{prefix, local, space};
    return n;
  }
  // The namespace URI of a prefix (an arena view); an unbound prefix stands
  // for itself.
  std::string_view spaceOf(std::string_view prefix, bool attribute) const {
    if (attribute && (prefix.empty() || prefix == "xmlns")) return prefix;
    if (prefix == "xml") return kXMLNamespace;
    for (auto it = decls_.rbegin(); it != decls_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return prefix;
  }

  std::string_view data_;
  std::shared_ptr<Arena> arena_;
  std::vector<Frame> frames_;
  std::vector<rawXMLNode> pending_;
  std::vector<rawXMLAttr> attrs_;
  Bytes text_;  // character data of the open elements, innermost last
  // Prefix declarations in scope, innermost last: (prefix, URI), the prefix
  // a view into the part, the URI into the arena.
  std::vector<std::pair<std::string_view, std::string_view>> decls_;
  std::uint32_t generation_ = 1;
  NameTable elementNames_, attrNames_;
  rawXMLNode root_;
};

// Hands each token to the caller's callback, with values decoded into
// buffers that live until the next token.
class TokenSink {
 public:
  TokenSink(std::string_view data, const std::function<bool(const XMLToken&)>& onToken)
      : data_(data), onToken_(onToken) {}

  bool start(std::size_t start, std::size_t end, std::string_view name, const std::vector<ScannedAttr>& scanned,
             bool selfClosing) {
    std::size_t total = 0;
    for (const auto& a : scanned) total += a.plain ? 0 : a.raw.size();
    values_.resize(total);
    attrs_.clear();
    char* out = values_.data();
    for (const auto& a : scanned) {
      if (a.plain) {
        attrs_.emplace_back(a.name, a.raw);
      } else {
        std::size_t n = decodedValue(a, out);
        attrs_.emplace_back(a.name, std::string_view(out, n));
        out += n;
      }
    }
    XMLToken t;
    t.kind = XMLToken::StartElement;
    t.start = start;
    t.end = end;
    t.name = name;
    t.attrs = &attrs_;
    t.selfClosing = selfClosing;
    return onToken_(t);
  }
  bool end(std::size_t start, std::size_t end, std::string_view name, bool) {
    XMLToken t;
    t.kind = XMLToken::EndElement;
    t.start = start;
    t.end = end;
    t.name = name;
    return onToken_(t);
  }
  bool text(std::size_t start, std::size_t end, bool plain) {
    return emit(XMLToken::CharData, start, end, {}, data_.substr(start, end - start), plain, Decoding::Text);
  }
  bool cdata(std::size_t start, std::size_t end, std::string_view raw, bool plain) {
    return emit(XMLToken::CData, start, end, {}, raw, plain, Decoding::Raw);
  }
  bool comment(std::size_t start, std::size_t end, std::string_view raw, bool plain) {
    return emit(XMLToken::Comment, start, end, {}, raw, plain, Decoding::Raw);
  }
  bool procInst(std::size_t start, std::size_t end, std::string_view target, std::string_view raw, bool plain) {
    return emit(XMLToken::ProcInst, start, end, target, raw, plain, Decoding::Raw);
  }

 private:
  bool emit(XMLToken::Kind kind, std::size_t start, std::size_t end, std::string_view name, std::string_view raw,
            bool plain, Decoding how) {
    XMLToken t;
    t.kind = kind;
    t.start = start;
    t.end = end;
    t.name = name;
    if (plain) {
      t.text = raw;
    } else {
      values_.resize(raw.size());
      t.text = std::string_view(values_.data(), decodeInto(raw.data(), raw.data() + raw.size(), values_.data(), how));
    }
    return onToken_(t);
  }

  std::string_view data_;
  const std::function<bool(const XMLToken&)>& onToken_;
  std::vector<std::pair<std::string_view, std::string_view>> attrs_;
  std::string values_;
};

}  // namespace

Result<rawXMLTree> strictXMLDecoder::Decode() const {
  TreeBuilder b(data_);
  Scanner s(data_);
  TRY(s.run(b));
  return b.tree();
}

Result<> strictXMLDecoder::Tokenize(const std::function<bool(const XMLToken&)>& onToken) const {
  TokenSink sink(data_, onToken);
  Scanner s(data_);
  return s.run(sink);
}

bool validXMLChar(std::int32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void appendEscapedXML(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // A run of bytes that stand for themselves is copied whole.
    std::size_t plain = i;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') break;
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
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
