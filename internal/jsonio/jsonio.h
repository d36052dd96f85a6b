#pragma once
// JSON of records kept in files, fast both ways: a reader of records over a
// simdjson document (typed members by name, null read as absent, members
// this build does not know kept aside) and a streaming writer whose output
// is byte for byte what nlohmann's dump(2) gives, with "<", ">" and "&"
// escaped (or, in its compact style, what base::DumpJson gives). Only .cpp
// files include this header.

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::jsonio {

// The fault of a document read through a Reader: "<path>: <what is wrong>",
// the path naming the member ("choices[0].message.content") or the record
// and its member ("task.title"). Thrown only while Decode runs; Decode
// answers it as an Error.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends the decoding that runs with "<where>: <why>".
[[noreturn]] void Fail(std::string_view where, std::string_view why);

// The path of member `key` of the value at `where`, and of item i of the
// list at `where`.
std::string MemberPath(std::string_view where, std::string_view key);
std::string ItemPath(std::string_view where, std::size_t i);

class Object;
class Array;

// A value of a parsed document, valid while the parser keeps that
// document. Cheap to copy. It is also the parser's own element, for the
// few readers that walk the parser's tape directly.
class Value : public simdjson::dom::element {
 public:
  enum class Kind { kNull, kBool, kInteger, kUnsigned, kDouble, kString, kArray, kObject };
  Value(simdjson::dom::element e) : simdjson::dom::element(e) {}  // NOLINT: the document's own values

  Kind kind() const;
  bool IsNull() const { return is_null(); }
  // The value when it is of that kind, else nothing. Integer(): an integer
  // written without a fraction or exponent that fits 64 bits; Number(): any
  // number.
  std::optional<std::string_view> String() const;
  std::optional<bool> Bool() const;
  std::optional<std::int64_t> Integer() const;
  std::optional<double> Number() const;
  std::optional<Object> AsObject() const;
  std::optional<Array> AsArray() const;
  // The value's text without white space.
  std::string Compact() const;
  // The value as a Json tree.
  Json ToJson() const;

  simdjson::dom::element element() const { return *this; }
};

class Object {
 public:
  struct Member {
    std::string_view key;
    Value value;
  };
  class iterator {
   public:
    iterator() = default;
    explicit iterator(simdjson::dom::object::iterator it) : it_(it) {}
    Member operator*() const { return {it_.key(), Value(it_.value())}; }
    std::string_view key() const { return it_.key(); }
    Value value() const { return Value(it_.value()); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }

   private:
    simdjson::dom::object::iterator it_;
  };
  explicit Object(simdjson::dom::object o) : o_(o) {}
  iterator begin() const { return iterator(o_.begin()); }
  iterator end() const { return iterator(o_.end()); }
  std::size_t size() const { return o_.size(); }
  // The first member named key, or nothing.
  std::optional<Value> Find(std::string_view key) const;

 private:
  simdjson::dom::object o_;
};

class Array {
 public:
  class iterator {
   public:
    explicit iterator(simdjson::dom::array::iterator it) : it_(it) {}
    Value operator*() const { return Value(*it_); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }

   private:
    simdjson::dom::array::iterator it_;
  };
  explicit Array(simdjson::dom::array a) : a_(a) {}
  iterator begin() const { return iterator(a_.begin()); }
  iterator end() const { return iterator(a_.end()); }
  std::size_t size() const { return a_.size(); }

 private:
  simdjson::dom::array a_;
};

// Whether s is well-formed UTF-8, as the parser requires of a text (for
// readers that take a document apart in pieces before parsing them).
inline bool ValidUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// Bytes a buffer handed to Parser::ParsePadded holds readable after the
// text (their values do not matter).
inline constexpr std::size_t kPadding = 64;
static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

// Parses documents one at a time: a value it gives stays valid until the
// next parse. Kept per thread or per object, it reuses its buffers. A text
// nested deeper than maxDepth is refused.
class Parser {
 public:
  static constexpr std::size_t kMaxDepth = 1024;
  explicit Parser(std::size_t maxDepth = kMaxDepth);
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  ~Parser();

  // The text's value; a text that is no JSON gives an error saying why.
  Result<Value> Parse(std::string_view text);
  Result<Value> Parse(const char* text) { return Parse(std::string_view(text)); }
  // Read in place when the string's room past its end holds kPadding
  // bytes (as base::readWholeFile leaves it), else from a copy.
  Result<Value> Parse(const std::string& text);
  // The same without a copy of the text: kPadding readable bytes follow
  // data[len].
  Result<Value> ParsePadded(const char* data, std::size_t len);

 private:
  Result<Value> parse(const char* data, std::size_t len, bool copy);
  std::unique_ptr<simdjson::dom::parser> p_;
};

// Reads one object of a document strictly, as a typed decoder does: a
// member absent or null leaves its field as it is; a member of another kind
// is a fault naming its path (DecodeError, which Decode answers as an
// Error). A later member of a name written twice wins. Two backings with
// one interface: Value, the documents read from files and fast replies, and
// const Json*, replies already parsed by base::ParseJson under its caps.
template <class Node>
class BasicReader {
 public:
  // `where` names the object in fault texts: a record's name ("task"), the
  // path of the member that holds it ("choices[0].message"), or nothing at
  // the top of a reply. A node that is no object is a fault, and so is
  // null unless nullIsEmpty (then it reads as an empty object).
  BasicReader(Node n, std::string where, bool nullIsEmpty = false);
  BasicReader(const Json& j, std::string where = {}, bool nullIsEmpty = false)
    requires std::is_same_v<Node, const Json*>
      : BasicReader(&j, std::move(where), nullIsEmpty) {}
  BasicReader(BasicReader&&) noexcept;
  ~BasicReader();

  void Str(std::string_view key, std::string& out);
  // The string as a view into the document (valid while it lives).
  void Str(std::string_view key, std::string_view& out);
  void Bool(std::string_view key, bool& out);
  void Int(std::string_view key, int& out);
  void Int64(std::string_view key, long long& out);
  void Num(std::string_view key, double& out);
  void StrList(std::string_view key, std::vector<std::string>& out);
  // The member, or nothing when absent or null.
  std::optional<Node> Member(std::string_view key);
  // The member as an object read by a reader of its own, or nothing when
  // absent or null; a fault when it is another kind.
  std::optional<BasicReader> Obj(std::string_view key);
  // fn(item, path) for each item of the list at key (absent or null: no
  // items; another kind: a fault). fn may return false to stop.
  template <class F>
  void Each(std::string_view key, F&& fn) {
    auto list = listAt(key);
    if (!list) return;
    forEach(*list, [&](Node item, std::size_t i) {
      std::string at = ItemPath(MemberPath(where_, key), i);
      if constexpr (std::is_same_v<decltype(fn(item, at)), bool>) {
        return fn(item, at);
      } else {
        fn(item, at);
        return true;
      }
    });
  }
  // Ends the decoding with "<where>.<key>: <why>".
  [[noreturn]] void Fail(std::string_view key, std::string_view why) const;
  // The object's name or path in fault texts.
  const char* What() const { return where_.c_str(); }
  const std::string& Where() const { return where_; }

  // The members not asked for, in the order read (null when there are none).
  Json Rest() const;
  // The name of the first member not asked for, for records that refuse
  // names they do not know.
  std::optional<std::string_view> FirstUnused() const;

 private:
  [[noreturn]] void fail(std::string_view key, const char* want) const;
  std::optional<Node> listAt(std::string_view key);
  static void forEach(Node list, const std::function<bool(Node, std::size_t)>& fn);

  struct Field {
    std::string_view key;
    Node value;
    unsigned char bit;  // of the name in seen_
    bool used;
  };
  static constexpr std::size_t kSmall = 24;
  Field* begin() { return big_.empty() ? small_.f : big_.data(); }
  Field* end() { return begin() + count_; }
  const Field* begin() const { return const_cast<BasicReader*>(this)->begin(); }
  const Field* end() const { return const_cast<BasicReader*>(this)->end(); }
  void add(std::string_view key, Node value, unsigned bit);

  std::string where_;
  // The members, in a buffer of the reader's own for records of usual size;
  // only the first count_ are ever constructed.
  union Small {
    Small() {}
    Field f[kSmall];
  } small_;
  std::vector<Field> big_;
  std::size_t count_ = 0;
  // One bit for each name of a member, by a hash of the name: most names
  // asked for are absent and most records have no name twice, and both
  // are then told without comparing names.
  std::uint64_t seen_ = 0;
  // Where the next look-up starts: records are mostly asked for their
  // members in the order they were written.
  std::size_t cursor_ = 0;
};

// Records of files and fast replies.
using Reader = BasicReader<Value>;
// Replies parsed into Json.
using JsonReader = BasicReader<const Json*>;

extern template class BasicReader<Value>;
extern template class BasicReader<const Json*>;

namespace detail {
template <class T>
struct isResult : std::false_type {};
template <class T>
struct isResult<Result<T>> : std::true_type {};
}  // namespace detail

// Runs fn, which reads through Readers, and answers what it returns (a T,
// a Result<T> or nothing) as a Result: a fault is the Error
// "<path>: <what is wrong>" ("<op>: <path>: <what is wrong>" with an op),
// never an exception. An error fn returns itself passes as it is.
template <class F>
auto Decode(std::string_view op, F&& fn) {
  using R = std::invoke_result_t<F&>;
  using Out =
      std::conditional_t<std::is_void_v<R>, Result<>, std::conditional_t<detail::isResult<R>::value, R, Result<R>>>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Out{};
    } else {
      return Out(fn());
    }
  } catch (const DecodeError& e) {
    Error fault(e.what());
    return Out(op.empty() ? fault : fault.Wrap(op));
  }
}

template <class F>
auto Decode(F&& fn) {
  return Decode(std::string_view(), std::forward<F>(fn));
}

// An element as a Json value (for members kept as read).
Json ToJson(simdjson::dom::element e);

class Writer {
 public:
  enum class Style {
    kFile,     // dump(2)'s layout, with "<", ">" and "&" escaped
    kCompact,  // no white space and only JSON's own escapes, as replies go out
  };
  // The buffer starts at sizeHint bytes and doubles when full.
  explicit Writer(std::size_t sizeHint = 4096) { out_.resize(sizeHint < 64 ? 64 : sizeHint); }
  Writer(Style style, std::size_t sizeHint) : Writer(sizeHint) { compact_ = style == Style::kCompact; }
  // Streams instead: whenever about `block` bytes are written they go to
  // `sink`, and the buffer starts over, so a large document never sits
  // whole in memory. Pending() is what the sink has not had yet.
  Writer(std::size_t block, std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {
    out_.resize(block < 64 ? 64 : block);
  }
  std::string_view Pending() const { return std::string_view(out_.data(), len_); }
  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  void Key(std::string_view k);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(long long v);
  void Double(double d);
  void Null();
  // Any Json value, written in the same layout.
  void Value(const Json& j);
  // The members of a record that this build does not know, kept as read
  // (they never share a name with a member the record writes).
  void Extra(const Json& extra);

  // Shorthands for a member of the open object.
  void Member(std::string_view k, std::string_view s) {
    Key(k);
    String(s);
  }
  void MemberIfNotEmpty(std::string_view k, std::string_view s) {
    if (!s.empty()) Member(k, s);
  }

  std::string Take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }

  // The objects and lists open where the next value goes, outermost first,
  // with how many values each holds so far.
  struct Level {
    bool object;
    std::size_t count;
  };
  const std::vector<Level>& Nesting() const { return stack_; }
  // Carries on inside `nesting` (of another writer), as if this writer had
  // written what led there: it then writes a piece of that document, which
  // the other writer takes with Piece.
  void Continue(std::vector<Level> nesting) {
    stack_ = std::move(nesting);
    afterKey_ = false;
  }
  // Bytes written by a writer that carried on this one's nesting, holding
  // `values` more values (or members) of the innermost open level.
  void Piece(std::string_view bytes, std::size_t values);

 private:
  void open(char c);
  void close(char c);
  void beforeValue();
  void newline(std::size_t depth);
  void quoted(std::string_view s);

  // Room for n more bytes at the end of what is written.
  char* room(std::size_t n) {
    if (out_.size() - len_ < n) grow(n);
    return out_.data() + len_;
  }
  void grow(std::size_t n);
  void flush() {
    if (len_ > 0) sink_(std::string_view(out_.data(), len_));
    len_ = 0;
  }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s);

  // Written bytes are out_[0, len_); the rest is room.
  std::string out_;
  std::function<void(std::string_view)> sink_;
  std::size_t len_ = 0;
  std::vector<Level> stack_;
  bool afterKey_ = false;
  bool compact_ = false;
};

}  // namespace zz::jsonio
