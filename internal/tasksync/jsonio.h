#pragma once
// JSON of the state file, fast both ways: a reader of records over a
// simdjson document (typed members by name, null read as absent, members
// this build does not know kept aside) and a streaming writer whose output
// is byte for byte what nlohmann's dump(2) gives, with "<", ">" and "&"
// escaped. Only .cpp files of this library include this header.

#include <simdjson.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zz::tasksync::jsonio {

// A member of the wrong type, or a record that is no object.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  // `what` names the record in error texts ("task", "link", ...).
  Reader(simdjson::dom::element e, const char* what);

  void Str(const char* key, std::string& out);
  void Bool(const char* key, bool& out);
  void Int(const char* key, int& out);
  void Int64(const char* key, long long& out);
  void Num(const char* key, double& out);
  void StrList(const char* key, std::vector<std::string>& out);
  // The member, or nothing when absent or null.
  std::optional<simdjson::dom::element> Member(const char* key);

  // The members not asked for, in the order read (null when there are none).
  Json Rest() const;

 private:
  [[noreturn]] void fail(const char* key, const char* want) const;

  struct Field {
    std::string_view key;
    simdjson::dom::element value;
    bool used = false;
  };
  Field* begin() { return big_.empty() ? small_.data() : big_.data(); }
  Field* end() { return begin() + count_; }
  const Field* begin() const { return const_cast<Reader*>(this)->begin(); }
  const Field* end() const { return const_cast<Reader*>(this)->end(); }

  const char* what_;
  // The members, in a buffer of the reader's own for records of usual size.
  std::array<Field, 24> small_;
  std::vector<Field> big_;
  std::size_t count_ = 0;
};

// An element as a Json value (for members kept as read).
Json ToJson(simdjson::dom::element e);

class Writer {
 public:
  explicit Writer(std::size_t sizeHint = 4096) { out_.reserve(sizeHint); }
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

  std::string Take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void beforeValue();
  void newline(std::size_t depth);

  std::string out_;
  struct Level {
    bool object;
    std::size_t count;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// A JSON string literal with the state file's escapes.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace zz::tasksync::jsonio
