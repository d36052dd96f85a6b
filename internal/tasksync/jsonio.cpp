/*
 * Reads records out of a simdjson document and writes indented JSON text. Reader indexes an
 * object's members once; its typed getters then look them up by name and leave the target
 * untouched when a member is absent or null, so the caller's defaults stand. Rest gathers what no
 * getter asked for, so it must run after them, and Writer::Extra puts those members back into an
 * open object. A Reader's keys and values point into the parsed document, which must outlive it.
 * Writer keeps a stack of open containers to place commas, line breaks and indents.
 */
#include "internal/tasksync/jsonio.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::tasksync::jsonio {

namespace dom = simdjson::dom;

Reader::Reader(dom::element e, const char* what) : what_(what) {
  dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) throw DecodeError(fmt::format("{}: expected an object", what));
  for (auto field : o) {
    // A later member of the same name wins, as in Go's decoder.
    bool replaced = false;
    // A repeated key keeps its first position and takes the last value: {"a":1,"b":2,"a":3} is
    // held as a=3, b=2, with a count of two.
    for (Field& f : *this) {
      if (f.key == field.key) {
        f.value = field.value;
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    // The 25th distinct member moves the 24 in small_ over to big_. From then on begin() picks
    // big_, because it is no longer empty, so the copy must happen before anything is appended
    // there.
    if (count_ == small_.size() && big_.empty()) big_.assign(small_.begin(), small_.end());
    if (big_.empty()) {
      small_[count_] = {field.key, field.value};
    } else {
      big_.push_back({field.key, field.value});
    }
    ++count_;
  }
}

std::optional<dom::element> Reader::Member(const char* key) {
  std::string_view k(key);
  for (Field& f : *this) {
    if (f.key == k) {
      // Marked before the null test, so a known member holding null does not turn up in Rest.
      f.used = true;
      if (f.value.is_null()) return std::nullopt;
      return f.value;
    }
  }
  return std::nullopt;
}

void Reader::fail(const char* key, const char* want) const {
  throw DecodeError(fmt::format("{}.{}: expected {}", what_, key, want));
}

void Reader::Str(const char* key, std::string& out) {
  if (auto v = Member(key)) {
    std::string_view s;
    if (v->get_string().get(s) != simdjson::SUCCESS) fail(key, "a string");
    out.assign(s);
  }
}

void Reader::Bool(const char* key, bool& out) {
  if (auto v = Member(key)) {
    if (v->get_bool().get(out) != simdjson::SUCCESS) fail(key, "a boolean");
  }
}

// The order of attempts matters. 5 is taken as signed; 9223372036854775808 fits only unsigned and
// is refused as too large, before the double branch could round it; 1e3 is a whole double and
// gives 1000; 2.5 is refused.
void Reader::Int64(const char* key, long long& out) {
  if (auto v = Member(key)) {
    std::int64_t i;
    std::uint64_t u;
    double d;
    if (v->get_int64().get(i) == simdjson::SUCCESS) {
      out = i;
    } else if (v->get_uint64().get(u) == simdjson::SUCCESS) {
      fail(key, "an integer of 64 bits");
    } else if (v->get_double().get(d) == simdjson::SUCCESS && d == std::floor(d) && std::abs(d) < 9.2e18) {
      out = static_cast<long long>(d);
    } else {
      fail(key, "an integer");
    }
  }
}

void Reader::Int(const char* key, int& out) {
  // Starting from the current value lets an absent member pass the range check and leave out
  // unchanged. 3000000000 is read as 64 bits and then refused.
  long long v = out;
  Int64(key, v);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) fail(key, "a 32-bit integer");
  out = static_cast<int>(v);
}

void Reader::Num(const char* key, double& out) {
  if (auto v = Member(key)) {
    // Whole numbers are accepted too: 3 reads as 3.0.
    if (v->get_double().get(out) != simdjson::SUCCESS) fail(key, "a number");
  }
}

void Reader::StrList(const char* key, std::vector<std::string>& out) {
  if (auto v = Member(key)) {
    dom::array a;
    if (v->get_array().get(a) != simdjson::SUCCESS) fail(key, "a list of strings");
    // Cleared only once the member is known to be a list, so an absent or null one keeps the old
    // entries. A wrong element further on throws with out partly filled.
    out.clear();
    for (auto e : a) {
      std::string_view s;
      if (e.get_string().get(s) != simdjson::SUCCESS) fail(key, "a list of strings");
      out.emplace_back(s);
    }
  }
}

Json Reader::Rest() const {
  Json rest;
  for (const Field& f : *this) {
    if (f.used) continue;
    // Stays null until the first unused member, which is what lets Extra write nothing. The values
    // are copies and no longer depend on the document.
    if (rest.is_null()) rest = Json::object();
    rest[std::string(f.key)] = ToJson(f.value);
  }
  return rest;
}

Json ToJson(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Json a = Json::array();
      for (auto x : dom::array(e)) a.push_back(ToJson(x));
      return a;
    }
    case dom::element_type::OBJECT: {
      Json o = Json::object();
      // In nested objects too, the last of several equal keys wins.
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

void AppendQuoted(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  // Bytes written as they are: printable ASCII but the quote, the
  // backslash and the three escaped for HTML.
  static const auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c)
      t[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
  }();
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && kPlain[static_cast<unsigned char>(s[j])]) ++j;
    out.append(s.substr(i, j - i));
    i = j;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len;
      // Valid UTF-8 is copied unescaped; a broken sequence becomes U+FFFD. The loop advances by
      // len in both cases, so len must be at least 1 even on failure.
      if (base::DecodeRune(s, i, len) < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Safe inside HTML, as the file has always been written.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

void Writer::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

// Runs before each value. After a key, the value stays on the key's line, since Key has already
// written the comma and counted the member; at top level nothing is needed; an array element gets
// its comma and its own line.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (l.count++ > 0) out_ += ',';
  newline(stack_.size());
}

void Writer::open(char c) {
  // Must precede the push, so that the new container is counted and indented as a value of its
  // parent.
  beforeValue();
  out_ += c;
  stack_.push_back({c == '{', 0});
}

void Writer::close(char c) {
  std::size_t count = stack_.back().count;
  stack_.pop_back();
  // An empty container stays on one line as {} or []. Otherwise the bracket gets its own line at
  // the parent's indent, which is why the level is popped first.
  if (count > 0) newline(stack_.size());
  out_ += c;
}

// Needs an open object, and exactly one value must follow, since afterKey_ holds until a value
// clears it.
void Writer::Key(std::string_view k) {
  Level& l = stack_.back();
  if (l.count++ > 0) out_ += ',';
  newline(stack_.size());
  AppendQuoted(out_, k);
  out_ += ": ";
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendQuoted(out_, s);
}

void Writer::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(long long v) {
  beforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

// NaN and infinity come out as null, as dump writes them.
void Writer::Double(double d) {
  beforeValue();
  // nlohmann's own number form, so that kept and known members agree.
  out_ += Json(d).dump();
}

void Writer::Null() {
  beforeValue();
  out_ += "null";
}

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
      // Kept apart from Int because values above 2^63-1 do not fit its signed argument:
      // 18446744073709551615 would turn into -1.
      beforeValue();
      fmt::format_to(std::back_inserter(out_), "{}", j.get<unsigned long long>());
      break;
    case Json::value_t::number_float: Double(j.get<double>()); break;
    default: Null(); break;
  }
}

// Adds to the object already open, without braces of its own; the null that Rest gives for no
// leftovers writes nothing.
void Writer::Extra(const Json& extra) {
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    Key(it.key());
    Value(it.value());
  }
}

}  // namespace zz::tasksync::jsonio
