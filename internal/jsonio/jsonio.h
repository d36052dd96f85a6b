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
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zz::jsonio {

// A member of the wrong type, or a record that is no object.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  // `what` names the record in error texts ("task", "link", ...).
  Reader(simdjson::dom::element e, const char* what);

  void Str(std::string_view key, std::string& out);
  // The string as a view into the parsed document (valid while its parser
  // holds that document).
  void Str(std::string_view key, std::string_view& out);
  void Bool(std::string_view key, bool& out);
  void Int(std::string_view key, int& out);
  void Int64(std::string_view key, long long& out);
  void Num(std::string_view key, double& out);
  void StrList(std::string_view key, std::vector<std::string>& out);
  // The member, or nothing when absent or null.
  std::optional<simdjson::dom::element> Member(std::string_view key);
  // The record's name in error texts.
  const char* What() const { return what_; }

  // The members not asked for, in the order read (null when there are none).
  Json Rest() const;
  // The name of the first member not asked for, for records that refuse
  // names they do not know.
  std::optional<std::string_view> FirstUnused() const;

 private:
  [[noreturn]] void fail(std::string_view key, const char* want) const;

  struct Field {
    std::string_view key;
    simdjson::dom::element value;
    unsigned char bit;  // of the name in seen_
    bool used;
  };
  static constexpr std::size_t kSmall = 24;
  Field* begin() { return big_.empty() ? small_.f : big_.data(); }
  Field* end() { return begin() + count_; }
  const Field* begin() const { return const_cast<Reader*>(this)->begin(); }
  const Field* end() const { return const_cast<Reader*>(this)->end(); }
  void add(std::string_view key, simdjson::dom::element value, unsigned bit);

  const char* what_;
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
