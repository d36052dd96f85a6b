#pragma once
// Reading a large text on demand: values are met in the order they are
// written and read as the walk reaches them, so no tree of the whole
// document is built and members the reader does not ask for are skipped
// without being decoded. For documents of many megabytes; records and
// replies of usual size read better through Parser and Reader.
//
// Faults (a value of another kind than asked, a text that is no JSON, a
// nesting past the stream's depth) end the decoding with a DecodeError
// "<path>: <what is wrong>", the path naming the value as the rest of
// jsonio does ("tabs[0].tabProperties.title"): run the walk inside Decode.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "internal/jsonio/jsonio.h"

namespace zz::jsonio {

class Stream;

// A value met on the walk, valid while the callback that was handed it
// runs (or, for the top value, until the stream reads another text). A
// value is read once: asking it for its kind is free, reading it consumes
// it, and a value left unread is skipped when the walk moves on.
class StreamValue {
 public:
  using Kind = Value::Kind;

  Kind kind();
  bool IsNull() {
    simdjson::ondemand::json_type t;
    if (auto e = v_.type().get(t)) fault(e);
    return t == simdjson::ondemand::json_type::null;
  }
  bool IsNumber() {
    simdjson::ondemand::json_type t;
    if (auto e = v_.type().get(t)) fault(e);
    return t == simdjson::ondemand::json_type::number;
  }
  // The value, or a fault when it is of another kind.
  std::string_view GetString() { return take<std::string_view>(v_.get_string(), "a string"); }
  bool GetBool() { return take<bool>(v_.get_bool(), "a boolean"); }
  double GetNumber() { return take<double>(v_.get_double(), "a number"); }
  // An integer written without a fraction or exponent that fits 64 bits
  // (signed or unsigned).
  std::int64_t GetInteger() { return take<std::int64_t>(v_.get_int64(), "an integer"); }
  std::uint64_t GetUnsigned() { return take<std::uint64_t>(v_.get_uint64(), "an unsigned integer"); }
  // A number of any kind, its text parsed once: kInteger (in `integer`),
  // kUnsigned (an integer past int64, in `unsigned_`) or kDouble (in
  // `real`).
  struct Number {
    Kind kind;
    std::int64_t integer = 0;
    std::uint64_t unsigned_ = 0;
    double real = 0;
  };
  Number GetAnyNumber() {
    auto n = take<simdjson::ondemand::number>(v_.get_number(), "a number");
    switch (n.get_number_type()) {
      case simdjson::ondemand::number_type::signed_integer: return {Kind::kInteger, n.get_int64()};
      case simdjson::ondemand::number_type::unsigned_integer: return {Kind::kUnsigned, 0, n.get_uint64()};
      case simdjson::ondemand::number_type::floating_point_number: break;
    }
    return {Kind::kDouble, 0, 0, n.get_double()};
  }
  // The value's first token as it stands in the document: a scalar's
  // text, or the bracket that opens a list or an object (the document's
  // text goes on past it in the same buffer, up to the end the stream was
  // started with). Reading it consumes nothing: a container is still
  // skipped when the walk moves on.
  std::string_view RawToken() { return v_.raw_json_token(); }

  // fn(key, value) for each member of the object, the key unescaped (a
  // view into the document, or into the stream's buffer when the key has
  // an escape). A fault when the value is no object. fn may return false
  // to stop; the members it does not read are skipped.
  template <class F>
  void Members(F&& fn);
  // fn(value) for each item of the list; a fault when it is no list. fn
  // may return false to stop.
  template <class F>
  void Items(F&& fn);

  // Ends the decoding with "<path>: <why>".
  [[noreturn]] void Fail(std::string_view why) const;
  // The value's place in the document: "a.b[2].c", empty for the top.
  std::string Path() const;

 private:
  friend class Stream;
  // The chain of members and items from the top to a value, kept on the
  // walk's stack so that a path is spelled only when a fault needs it.
  struct Place {
    const Place* parent;
    std::string_view key;
    std::size_t index;
    bool item;
  };
  StreamValue(simdjson::ondemand::value v, const Place* at, const Stream* s, std::size_t depth)
      : v_(v), at_(at), s_(s), depth_(depth) {}
  // The fault of a read that failed with e: a value of another kind than
  // `want`, or a text that is no JSON.
  [[noreturn]] void fault(simdjson::error_code e, const char* want = nullptr) const;
  void enter() const {
    if (depth_ > maxDepth()) tooDeep();
  }
  std::size_t maxDepth() const;
  [[noreturn]] void tooDeep() const;
  template <class T>
  T take(simdjson::simdjson_result<T>&& r, const char* want) const {
    T out;
    if (auto e = std::move(r).get(out)) fault(e, want);
    return out;
  }
  template <class F, class... A>
  static bool call(F& fn, A&&... a) {
    if constexpr (std::is_same_v<decltype(fn(std::forward<A>(a)...)), bool>) {
      return fn(std::forward<A>(a)...);
    } else {
      fn(std::forward<A>(a)...);
      return true;
    }
  }

  simdjson::ondemand::value v_;
  const Place* at_;
  const Stream* s_;
  std::size_t depth_;  // 1 for the top value
};

// Walks one text at a time on demand. Kept per thread or per object, it
// reuses its buffers. A list or object nested deeper than maxDepth is a
// fault.
class Stream {
 public:
  explicit Stream(std::size_t maxDepth = Parser::kMaxDepth);

  // Starts on a text of which kPadding readable bytes follow data[len]
  // (capacity counts them): the text's top value, which must be a list or
  // an object, or an error saying why the text is no JSON.
  Result<StreamValue> Start(const char* data, std::size_t len, std::size_t capacity);
  // Whether the walk has read through the last byte of the text: false
  // when more text follows the top value.
  bool AtEnd();
  std::size_t MaxDepth() const { return maxDepth_; }

 private:
  std::size_t maxDepth_;
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document doc_;
};

template <class F>
void StreamValue::Members(F&& fn) {
  enter();
  simdjson::ondemand::object o;
  if (auto e = v_.get_object().get(o)) fault(e, "an object");
  Place place{at_, {}, 0, false};
  for (auto member : o) {
    simdjson::ondemand::field f;
    if (auto e = std::move(member).get(f)) fault(e);
    // Keys as they stand in the text; only one with an escape is unescaped.
    const char* raw = f.key().raw();
    const char* end = raw;
    while (*end != '"' && *end != '\\') ++end;
    std::string_view key(raw, static_cast<std::size_t>(end - raw));
    if (*end == '\\') {
      if (auto e = f.unescaped_key().get(key)) fault(e);
    }
    place.key = key;
    StreamValue v(f.value(), &place, s_, depth_ + 1);
    if (!call(fn, key, v)) return;
  }
}

template <class F>
void StreamValue::Items(F&& fn) {
  enter();
  simdjson::ondemand::array a;
  if (auto e = v_.get_array().get(a)) fault(e, "a list");
  Place place{at_, {}, 0, true};
  for (auto item : a) {
    simdjson::ondemand::value iv;
    if (auto e = std::move(item).get(iv)) fault(e);
    StreamValue v(iv, &place, s_, depth_ + 1);
    if (!call(fn, v)) return;
    ++place.index;
  }
}

}  // namespace zz::jsonio
