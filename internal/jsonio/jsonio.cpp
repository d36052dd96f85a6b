/*
 * Turns parsed JSON into typed values and writes values back as JSON text. Parser runs simdjson
 * and hands out Value, a light handle into the parser's own document. BasicReader indexes an
 * object's members once, then hands them out by name, marking what was asked for so that Rest and
 * FirstUnused can tell what was not. It works over simdjson values and Json alike through the Tree
 * specialisations. Writer appends text to one buffer, and its stack of open containers decides
 * commas and indentation. Errors in a record's shape are thrown as DecodeError with a dotted path.
 */
#include "internal/jsonio/jsonio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace zz::jsonio {

namespace dom = simdjson::dom;

// Fields go into a reader's small_ by placement new and no code here destroys them one by one, so
// the node inside must need no destructor.
static_assert(std::is_trivially_destructible_v<simdjson::dom::element>);
static_assert(std::is_trivially_copyable_v<Value>);

namespace {

// The bit of a member name in a reader's set of names.
inline unsigned nameBit(std::string_view k) {
  // An empty name has no first or last byte to hash, so it gets a fixed bit.
  if (k.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(k[i])); };
  std::uint64_t h = k.size();
  h = h * 31 + at(0);
  h = h * 31 + at(k.size() / 2);
  h = h * 31 + at(k.size() - 1);
  // The top six bits of the product give a bit number from 0 to 63, which fits the 64-bit set
  // seen_. Only the length and three bytes count, so "text" and "taxt" share a bit. A set bit
  // therefore means "perhaps present", and callers still compare the names.
  return static_cast<unsigned>((h * 0x9E3779B97F4A7C15ULL) >> 58);
}

}  // namespace

void Fail(std::string_view where, std::string_view why) {
  if (where.empty()) throw DecodeError(std::string(why));
  throw DecodeError(fmt::format("{}: {}", where, why));
}

// Joins a path for error texts: "run" and "bold" give "run.bold", while an empty where gives
// "bold" with no leading dot.
std::string MemberPath(std::string_view where, std::string_view key) {
  if (where.empty()) return std::string(key);
  std::string p;
  p.reserve(where.size() + 1 + key.size());
  p.append(where).append(1, '.').append(key);
  return p;
}

// The path of a list item, counted from 0: "runs" and 2 give "runs[2]".
std::string ItemPath(std::string_view where, std::size_t i) { return fmt::format("{}[{}]", where, i); }

// ---- Values of parsed documents ----

Value::Kind Value::kind() const {
  switch (element().type()) {
    case dom::element_type::ARRAY: return Kind::kArray;
    case dom::element_type::OBJECT: return Kind::kObject;
    case dom::element_type::INT64: return Kind::kInteger;
    case dom::element_type::UINT64: return Kind::kUnsigned;
    case dom::element_type::DOUBLE: return Kind::kDouble;
    case dom::element_type::STRING: return Kind::kString;
    case dom::element_type::BOOL: return Kind::kBool;
    // Null leaves the switch and shares the return below it.
    case dom::element_type::NULL_VALUE: break;
  }
  return Kind::kNull;
}

// The view points into the parser's document, so it must not be used after that parser parses
// again or is destroyed.
std::optional<std::string_view> Value::String() const {
  std::string_view v;
  if (element().get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

std::optional<bool> Value::Bool() const {
  bool v;
  if (element().get_bool().get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

// Stricter than the reader's Int64: 3.0 gives nothing here because its kind is a double, and so
// does an integer above the signed 64-bit range.
std::optional<std::int64_t> Value::Integer() const {
  std::int64_t v;
  if (element().type() != dom::element_type::INT64 || element().get_int64().get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

// Integers are accepted too and converted, so 3 gives 3.0; beyond 2^53 the conversion may round.
std::optional<double> Value::Number() const {
  double v;
  if (element().get_double().get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

std::optional<Object> Value::AsObject() const {
  dom::object o;
  if (element().get_object().get(o) != simdjson::SUCCESS) return std::nullopt;
  return Object(o);
}

std::optional<Array> Value::AsArray() const {
  dom::array a;
  if (element().get_array().get(a) != simdjson::SUCCESS) return std::nullopt;
  return Array(a);
}

std::string Value::Compact() const { return simdjson::minify(element()); }

Json Value::ToJson() const { return jsonio::ToJson(element()); }

// A member holding null is found and returned as a null Value, not as nothing. When a name is
// repeated this gives the first one, whereas BasicReader keeps the last.
std::optional<Value> Object::Find(std::string_view key) const {
  dom::element e;
  if (o_.at_key(key).get(e) != simdjson::SUCCESS) return std::nullopt;
  return Value(e);
}

Parser::Parser(std::size_t maxDepth) : p_(std::make_unique<dom::parser>()) {
  // The buffers grow with the documents parsed.
  if (p_->allocate(4096, maxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

// With copy set, simdjson first moves the text to a padded buffer of its own. Without it, the
// caller must guarantee SIMDJSON_PADDING readable bytes after len, because the parser reads in
// blocks past the end. The Value returned lives in p_, so the next parse invalidates it and
// everything taken from it.
Result<Value> Parser::parse(const char* data, std::size_t len, bool copy) {
  dom::element root;
  if (auto err = p_->parse(data, len, copy).get(root); err != simdjson::SUCCESS) {
    return Error(simdjson::error_message(err));
  }
  return Value(root);
}

// A view says nothing about the memory after its end, so the text is copied.
Result<Value> Parser::Parse(std::string_view text) { return parse(text.data(), text.size(), true); }

Result<Value> Parser::Parse(const std::string& text) {
  // The copy is skipped when the string's spare capacity already covers the padding. A string
  // filled to its capacity has 0 spare bytes and is copied.
  return parse(text.data(), text.size(), text.capacity() - text.size() < simdjson::SIMDJSON_PADDING);
}

Result<Value> Parser::ParsePadded(const char* data, std::size_t len) { return parse(data, len, false); }

// ---- The strict reader, over its two backings ----

namespace {

// What the reader asks of a backing: kinds, scalars and the members and
// items of objects and lists.
template <class Node>
struct Tree;

template <>
struct Tree<Value> {
  static bool isNull(Value v) { return v.IsNull(); }
  // Calls f for each member in document order, repeated names included. For anything but an object
  // it returns false without calling f.
  template <class F>
  static bool members(Value v, F&& f) {
    dom::object o;
    if (v.element().get_object().get(o) != simdjson::SUCCESS) return false;
    for (auto field : o) f(field.key, Value(field.value));
    return true;
  }
  static bool isList(Value v) { return v.element().is_array(); }
  // Stops as soon as f returns false. The cast to an array throws on other kinds, so callers check
  // isList first.
  template <class F>
  static void items(Value v, F&& f) {
    std::size_t i = 0;
    for (auto e : dom::array(v.element())) {
      if (!f(Value(e), i++)) return;
    }
  }
  static bool string(Value v, std::string_view& out) { return v.element().get_string().get(out) == simdjson::SUCCESS; }
  static bool boolean(Value v, bool& out) { return v.element().get_bool().get(out) == simdjson::SUCCESS; }
  static bool number(Value v, double& out) { return v.element().get_double().get(out) == simdjson::SUCCESS; }
  // An integer of 64 bits: written as one, or as a number with no fraction.
  static const char* integer(Value v, long long& out) {
    // Returns null on success, otherwise the words that follow "expected" in the error text. 3.0
    // gives 3, 2.5 is not "an integer", and 10000000000000000000 is not "an integer of 64 bits".
    // The unsigned test comes before the double one, since get_double would accept such a number
    // as well.
    std::int64_t i;
    std::uint64_t u;
    double d;
    dom::element e = v.element();
    if (e.get_int64().get(i) == simdjson::SUCCESS) {
      out = i;
    } else if (e.get_uint64().get(u) == simdjson::SUCCESS) {
      return "an integer of 64 bits";
    } else if (e.get_double().get(d) == simdjson::SUCCESS && d == std::floor(d) && std::abs(d) < 9.2e18) {
      out = static_cast<long long>(d);
    } else {
      return "an integer";
    }
    return nullptr;
  }
  static Json json(Value v) { return v.ToJson(); }
};

// The nodes are pointers into the caller's Json, which must outlive the reader and stay unchanged
// while it is used, as names and strings are viewed in place.
template <>
struct Tree<const Json*> {
  static bool isNull(const Json* v) { return v->is_null(); }
  template <class F>
  static bool members(const Json* v, F&& f) {
    if (!v->is_object()) return false;
    for (auto it = v->begin(); it != v->end(); ++it) f(std::string_view(it.key()), &it.value());
    return true;
  }
  static bool isList(const Json* v) { return v->is_array(); }
  template <class F>
  static void items(const Json* v, F&& f) {
    std::size_t i = 0;
    for (const Json& e : *v) {
      if (!f(&e, i++)) return;
    }
  }
  static bool string(const Json* v, std::string_view& out) {
    if (!v->is_string()) return false;
    // Taking a reference avoids a copy; a string returned by value would leave out pointing at a
    // destroyed temporary.
    out = v->get_ref<const std::string&>();
    return true;
  }
  static bool boolean(const Json* v, bool& out) {
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
  }
  static bool number(const Json* v, double& out) {
    if (!v->is_number()) return false;
    out = v->get<double>();
    return true;
  }
  static const char* integer(const Json* v, long long& out) {
    // nlohmann counts unsigned numbers as integers as well, so they are excluded here and checked
    // for range below. Otherwise 18446744073709551615 would come out as -1.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<long long>();
    } else if (v->is_number_unsigned()) {
      auto u = v->get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return "an integer of 64 bits";
      out = static_cast<long long>(u);
    } else if (v->is_number_float() && v->get<double>() == std::floor(v->get<double>()) &&
               std::abs(v->get<double>()) < 9.2e18) {
      out = static_cast<long long>(v->get<double>());
    } else {
      return "an integer";
    }
    return nullptr;
  }
  static Json json(const Json* v) { return *v; }
};

}  // namespace

template <class Node>
void BasicReader<Node>::add(std::string_view key, Node value, unsigned bit) {
  // When the inline array is full, all the fields move to big_, and from then on big_ alone holds
  // them. Whether big_ is empty tells which store is in use.
  if (count_ == kSmall && big_.empty()) big_.assign(small_.f, small_.f + kSmall);
  Field f{key, value, static_cast<unsigned char>(bit), false};
  if (big_.empty()) {
    // Placement new starts the life of a Field in storage that holds none yet.
    new (&small_.f[count_]) Field(f);
  } else {
    big_.push_back(f);
  }
  ++count_;
}

template <class Node>
BasicReader<Node>::BasicReader(Node n, std::string where, bool nullIsEmpty) : where_(std::move(where)) {
  // Leaves a reader with no members, so the typed getters leave their outputs as they were.
  if (nullIsEmpty && Tree<Node>::isNull(n)) return;
  bool isObject = Tree<Node>::members(n, [&](std::string_view k, Node value) {
    unsigned bit = nameBit(k);
    // A clear bit proves the name is new and saves the search. A set bit may be a mere collision,
    // in which case the loop finds nothing and the member is added below. {"a":1,"b":2,"a":3} ends
    // as a=3, b=2.
    if (seen_ & (std::uint64_t{1} << bit)) {
      // A later member of the same name wins, as in Go's decoder; it takes
      // the place of the first.
      for (Field& f : *this) {
        if (f.bit == bit && f.key == k) {
          f.value = value;
          return;
        }
      }
    }
    seen_ |= std::uint64_t{1} << bit;
    add(k, value, bit);
  });
  if (!isObject) jsonio::Fail(where_, "expected an object");
}

template <class Node>
BasicReader<Node>::BasicReader(BasicReader&& o) noexcept
    : where_(std::move(o.where_)), big_(std::move(o.big_)), count_(o.count_), seen_(o.seen_), cursor_(o.cursor_) {
  // A moved vector carries its fields along, but inline ones live inside the object and have to be
  // copied one by one.
  if (big_.empty()) {
    for (std::size_t i = 0; i < count_; ++i) new (&small_.f[i]) Field(o.small_.f[i]);
  }
}

template <class Node>
BasicReader<Node>::~BasicReader() = default;

// Finds a member and marks it used. Absent and null look the same to the caller, which is why the
// getters built on this keep the output's old value for both.
template <class Node>
std::optional<Node> BasicReader<Node>::Member(std::string_view k) {
  unsigned bit = nameBit(k);
  if (!(seen_ & (std::uint64_t{1} << bit))) return std::nullopt;
  Field* f = begin();
  // The search starts just after the last hit and wraps around, so reading in document order needs
  // about one comparison per member. With members a, b, c, after b the cursor is 2: c is found at
  // once, and a then takes one wrap from 3 to 0.
  for (std::size_t n = 0, i = cursor_; n < count_; ++n, ++i) {
    if (i >= count_) i = 0;
    if (f[i].bit == bit && f[i].key == k) {
      cursor_ = i + 1;
      // Marked before the null test, so a listed member holding null does not turn up in Rest or
      // FirstUnused.
      f[i].used = true;
      if (Tree<Node>::isNull(f[i].value)) return std::nullopt;
      return f[i].value;
    }
  }
  // Reached when another name in the object shares the bit.
  return std::nullopt;
}

template <class Node>
void BasicReader<Node>::fail(std::string_view key, const char* want) const {
  throw DecodeError(fmt::format("{}: expected {}", MemberPath(where_, key), want));
}

template <class Node>
void BasicReader<Node>::Fail(std::string_view key, std::string_view why) const {
  jsonio::Fail(MemberPath(where_, key), why);
}

template <class Node>
void BasicReader<Node>::Str(std::string_view key, std::string& out) {
  if (auto v = Member(key)) {
    std::string_view s;
    if (!Tree<Node>::string(*v, s)) fail(key, "a string");
    out.assign(s);
  }
}

// The output views the backing's own memory and is valid only as long as the document or Json
// behind the reader.
template <class Node>
void BasicReader<Node>::Str(std::string_view key, std::string_view& out) {
  if (auto v = Member(key)) {
    if (!Tree<Node>::string(*v, out)) fail(key, "a string");
  }
}

template <class Node>
void BasicReader<Node>::Bool(std::string_view key, bool& out) {
  if (auto v = Member(key)) {
    if (!Tree<Node>::boolean(*v, out)) fail(key, "a boolean");
  }
}

template <class Node>
void BasicReader<Node>::Int64(std::string_view key, long long& out) {
  if (auto v = Member(key)) {
    if (const char* want = Tree<Node>::integer(*v, out)) fail(key, want);
  }
}

template <class Node>
void BasicReader<Node>::Int(std::string_view key, int& out) {
  // Starting from the old value lets an absent member pass the range check and be written back
  // unchanged; starting from 0 would reset it.
  long long v = out;
  Int64(key, v);
  // 2147483648 is read well as 64 bits but is refused here rather than cut to fit.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) fail(key, "a 32-bit integer");
  out = static_cast<int>(v);
}

template <class Node>
void BasicReader<Node>::Num(std::string_view key, double& out) {
  if (auto v = Member(key)) {
    if (!Tree<Node>::number(*v, out)) fail(key, "a number");
  }
}

template <class Node>
void BasicReader<Node>::StrList(std::string_view key, std::vector<std::string>& out) {
  if (auto v = Member(key)) {
    if (!Tree<Node>::isList(*v)) fail(key, "a list of strings");
    // Cleared only once a list is known to be there, so an absent member keeps the old items while
    // [] empties them.
    out.clear();
    Tree<Node>::items(*v, [&](Node e, std::size_t) {
      std::string_view s;
      // The error names the list, not the item. Items before the bad one are already in out when
      // this throws.
      if (!Tree<Node>::string(e, s)) fail(key, "a list of strings");
      out.emplace_back(s);
      return true;
    });
  }
}

// The nested reader carries the longer path, so errors inside it name the member in full. A value
// that is not an object throws from its constructor.
template <class Node>
std::optional<BasicReader<Node>> BasicReader<Node>::Obj(std::string_view key) {
  auto v = Member(key);
  if (!v) return std::nullopt;
  return std::optional<BasicReader>(std::in_place, *v, MemberPath(where_, key));
}

// The list check here is what lets forEach walk the node without testing it again.
template <class Node>
std::optional<Node> BasicReader<Node>::listAt(std::string_view key) {
  auto v = Member(key);
  if (v && !Tree<Node>::isList(*v)) fail(key, "a list");
  return v;
}

template <class Node>
void BasicReader<Node>::forEach(Node list, const std::function<bool(Node, std::size_t)>& fn) {
  Tree<Node>::items(list, fn);
}

// Must come after all reads of known members, since it returns whatever is not yet marked used;
// this is why a field list puts its extra entry last. With nothing left the result is null rather
// than an empty object, and Writer::Extra then writes nothing.
template <class Node>
Json BasicReader<Node>::Rest() const {
  Json rest;
  for (const Field& f : *this) {
    if (f.used) continue;
    if (rest.is_null()) rest = Json::object();
    rest[std::string(f.key)] = Tree<Node>::json(f.value);
  }
  return rest;
}

// Lets a caller refuse unknown members by name, once it has read all those it knows.
template <class Node>
std::optional<std::string_view> BasicReader<Node>::FirstUnused() const {
  for (const Field& f : *this) {
    if (!f.used) return f.key;
  }
  return std::nullopt;
}

// The member functions are defined in this file, so other files can link only against the backings
// instantiated here. A further one needs its own Tree specialisation and a line here.
template class BasicReader<Value>;
template class BasicReader<const Json*>;

Json ToJson(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Json a = Json::array();
      for (auto x : dom::array(e)) a.push_back(ToJson(x));
      return a;
    }
    case dom::element_type::OBJECT: {
      Json o = Json::object();
      // Assignment by name makes the later of two repeated members win, as in BasicReader.
      for (auto f : dom::object(e)) o[std::string(f.key)] = ToJson(f.value);
      return o;
    }
    case dom::element_type::INT64: return std::int64_t(e);
    case dom::element_type::UINT64: return std::uint64_t(e);
    case dom::element_type::DOUBLE: return double(e);
    case dom::element_type::STRING: return std::string(std::string_view(e));
    case dom::element_type::BOOL: return bool(e);
    case dom::element_type::NULL_VALUE: return nullptr;
  }
  return nullptr;
}

namespace {

#if !defined(__SSE2__)
// Whether none of eight bytes is a control, a quote, a backslash, one of
// the three further bytes asked for or a byte of a multi-byte character.
inline bool plainWord(std::uint64_t w, const char* also) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Subtracting 1 from a zero byte borrows and sets its high bit. A borrow can wrongly flag the
  // byte above, but only when a zero byte was there to cause it, so the yes or no for the whole
  // word stays right.
  auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // XOR with the character repeated eight times turns each matching byte into zero.
  auto has = [&](char c) { return hasZero(w ^ (kOnes * static_cast<unsigned char>(c))); };
  // Bytes below 0x20 show up the same way: 0x0A - 0x20 wraps to 0xEA, whose high bit is set, while
  // 0x41 - 0x20 gives 0x21.
  std::uint64_t bad = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has('"') | has('\\') | has(also[0]) |
                      has(also[1]) | has(also[2]);
  return bad == 0;
}
#endif

// The length of the well-formed character that starts at s[i] (a byte from
// 0x80), or minus the length of the ill-formed part that nlohmann's dump
// replaces with one U+FFFD: the byte and the continuation bytes after it
// that still fit a character.
inline int utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    // The narrowed second byte shuts out overlong forms here and after 0xF0, surrogates after
    // 0xED, and values above U+10FFFF after 0xF4.
    need = 2, lo = 0xA0;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;
  } else if (c >= 0xE1 && c <= 0xEF) {
    need = 2;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or anything from 0xF5 cannot start a character and is
    // replaced alone.
    return -1;
  }
  int n = 1;
  for (; n <= need; ++n) {
    // The text ended inside the character; the n bytes seen so far make up the ill-formed part.
    // Likewise E2 82 followed by a quote gives -2, and the quote is then handled as a character of
    // its own.
    if (i + static_cast<std::size_t>(n) >= s.size()) return -n;
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(n)]);
    if (b < lo || b > hi) return -n;
    // Only the second byte has a special range; later ones take any continuation byte.
    lo = 0x80, hi = 0xBF;
  }
  return n;
}

}  // namespace

// Makes space for n more bytes. The size of out_ is the space there is, and len_ the part already
// written. With a sink, flushing may be enough and the buffer need not grow.
void Writer::grow(std::size_t n) {
  if (sink_) {
    flush();
    if (out_.size() >= n) return;
  }
  // Doubling keeps repeated appends cheap, and the second term covers one large request: size
  // 4096, len_ 4000 and n 200 give max(8192, 8296) = 8296.
  out_.resize(std::max(out_.size() * 2, len_ + n + 4096));
}

void Writer::put(std::string_view s) {
  // s must not view out_ itself, since making room can resize or flush it.
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

// A JSON string literal with the style's escapes.
void Writer::quoted(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  // Bytes written as they are: printable ASCII but the quote, the
  // backslash and, in files, the three escaped for HTML.
  static const auto kPlainIn = [](bool html) {
    // Controls and bytes from 0x80 stay false, so the latter always reach the UTF-8 check; 0x7F
    // counts as plain.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) {
      t[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
    }
    return t;
  };
  static const auto kPlainFile = kPlainIn(true);
  static const auto kPlainCompact = kPlainIn(false);
  const auto& kPlain = compact_ ? kPlainCompact : kPlainFile;
  // The bytes escaped beyond JSON's own (the quote again when none are).
  const char* const also = compact_ ? "\"\"\"" : "<>&";
  // Six bytes of output at most for each byte of input, the quotes and
  // the width of a block copied whole.
  char* const start = room(6 * s.size() + 18);
  // From here p advances without bounds checks, relying on the single room call above, and len_ is
  // settled only at the end. Nothing in between may call room or put, which could move the buffer.
  char* p = start;
  *p++ = '"';
  const char* in = s.data();
  std::size_t i = 0;
  // Each round copies a run of plain bytes and then deals with the one character that stopped it.
  while (i < s.size()) {
#if defined(__SSE2__)
    // Sixteen bytes at a time, copied whole, up to the first that needs
    // care (the room asked for covers the copy past it).
    // The last bytes are copied to a block of sixteen first.
    while (i < s.size()) {
      std::size_t n = std::min<std::size_t>(16, s.size() - i);
      __m128i v;
      if (n == 16) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      } else {
        // Loading sixteen bytes directly would read past the end of s.
        alignas(16) char block[16] = {};
        std::memcpy(block, in + i, n);
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      // Controls and, read as signed, every byte from 0x80.
      __m128i bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(also[0])));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(also[1])));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(also[2])));
      // The zero bytes that fill a short block look like controls, so only the low n bits count: n
      // = 5 keeps the mask 0x1F.
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad)) & ((1u << n) - 1);
      if (mask) {
        // The lowest set bit is the first byte needing care. For ab"cd it is bit 2, so two bytes
        // are kept and the rest of the copied block is overwritten later.
        int k = __builtin_ctz(mask);
        i += static_cast<std::size_t>(k);
        p += k;
        break;
      }
      i += n;
      p += n;
    }
#else
    // Eight bytes at a time while none of them needs care.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy reads a word from any address, aligned or not.
      std::memcpy(&w, in + i, 8);
      if (!plainWord(w, also)) break;
      std::memcpy(p, &w, 8);
      p += 8;
      i += 8;
    }
#endif
    while (i < s.size() && kPlain[static_cast<unsigned char>(in[i])]) *p++ = in[i++];
    // The run reached the end of the string; otherwise in[i] is a byte that cannot be copied as it
    // is.
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      const int len = utf8Length(s, i);
      if (len < 0) {
        // These are the three bytes of U+FFFD, written once for the whole ill-formed part.
        std::memcpy(p, "\xEF\xBF\xBD", 3);
        p += 3;
        i += static_cast<std::size_t>(-len);
      } else {
        std::memcpy(p, in + i, static_cast<std::size_t>(len));
        p += len;
        i += static_cast<std::size_t>(len);
      }
      continue;
    }
    ++i;
    const char* esc = nullptr;
    // In the compact style <, > and & are plain and never arrive here.
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      // Safe inside HTML, as the file has always been written.
      case '<': esc = "\\u003c"; break;
      case '>': esc = "\\u003e"; break;
      case '&': esc = "\\u0026"; break;
      default:
        std::memcpy(p, "\\u00", 4);
        p[4] = kHex[c >> 4];
        p[5] = kHex[c & 15];
        p += 6;
        continue;
    }
    std::size_t n = std::strlen(esc);
    std::memcpy(p, esc, n);
    p += n;
  }
  *p++ = '"';
  len_ += static_cast<std::size_t>(p - start);
}

// Takes text already in JSON form that holds the given number of values. No comma or line break is
// put before it, so the bytes must bring their own separators. A container must be open, and its
// count is raised so that the next value gets a comma and close knows it is not empty.
void Writer::Piece(std::string_view bytes, std::size_t values) {
  if (values == 0) return;
  if (sink_ && bytes.size() >= out_.size()) {
    // Large pieces go to the sink as they are, without a copy.
    flush();
    sink_(bytes);
  } else {
    put(bytes);
  }
  stack_.back().count += values;
}

// Two spaces per level: depth 2 writes a line break and four spaces, five bytes in all.
void Writer::newline(std::size_t depth) {
  if (compact_) return;
  char* p = room(1 + 2 * depth);
  *p = '\n';
  std::memset(p + 1, ' ', 2 * depth);
  len_ += 1 + 2 * depth;
}

// Writes what separates a value from the one before. After a key nothing is due, since Key has
// already written the comma and counted the member, and at the top level there is nothing to
// separate.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (l.count++ > 0) put(',');
  newline(stack_.size());
}

void Writer::open(char c) {
  // Runs before the new level is pushed, because the comma and indentation belong to the container
  // outside.
  beforeValue();
  put(c);
  stack_.push_back({c == '{', 0});
}

void Writer::close(char c) {
  std::size_t count = stack_.back().count;
  stack_.pop_back();
  // An empty container closes on the same line, as {} or []; otherwise the bracket goes on its own
  // line at the outer depth.
  if (count > 0) newline(stack_.size());
  put(c);
}

// Needs an open object, and exactly one value must follow to clear afterKey_.
void Writer::Key(std::string_view k) {
  Level& l = stack_.back();
  if (l.count++ > 0) put(',');
  newline(stack_.size());
  quoted(k);
  put(compact_ ? std::string_view(":") : std::string_view(": "));
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  quoted(s);
}

void Writer::Bool(bool b) {
  beforeValue();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::Int(long long v) {
  beforeValue();
  fmt::format_int f(v);
  put(std::string_view(f.data(), f.size()));
}

void Writer::Double(double d) {
  beforeValue();
  // nlohmann's own number form, so that kept and known members agree.
  if (!std::isfinite(d)) return put("null");
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void Writer::Null() {
  beforeValue();
  put("null");
}

// Walks the tree through the same calls a caller would use, so separators and escapes match those
// of values written directly.
void Writer::Value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      BeginObject();
      for (auto it = j.begin(); it != j.end(); ++it) {
        Key(it.key());
        Value(it.value());
      }
      EndObject();
      break;
    case Json::value_t::array:
      BeginArray();
      for (const auto& e : j) Value(e);
      EndArray();
      break;
    case Json::value_t::string: String(j.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: Bool(j.get<bool>()); break;
    case Json::value_t::number_integer: Int(j.get<long long>()); break;
    case Json::value_t::number_unsigned:
      // Int takes a signed number and would turn values above its range negative, so the digits
      // are written here, which means asking for the separator by hand.
      beforeValue();
      put(std::string_view(fmt::format_int(j.get<unsigned long long>()).str()));
      break;
    case Json::value_t::number_float: Double(j.get<double>()); break;
    // Null, and any other kind with no JSON text form.
    default: Null(); break;
  }
}

// Adds members to the object already open instead of starting one. Null, which Rest gives when
// nothing was left over, writes nothing.
void Writer::Extra(const Json& extra) {
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    Key(it.key());
    Value(it.value());
  }
}

}  // namespace zz::jsonio
