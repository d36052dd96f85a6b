/*
 * Decodes JSON text into Json values, encodes values and strings as text, and scans raw text for
 * its structure without decoding it. ParseJson hands the library's parse events to a builder,
 * which keeps a stack of open containers and places a value into the one on top; an event that
 * returns false stops the parse and leaves the reason in the builder. The scanners track string
 * and escape state to tell brackets from string content, and ExtractJSONObject builds on
 * JsonObjectEnd.
 */
#include "base/json.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::base {

std::string DumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Builds the value from the parser's events. The ordered object of Json
// finds a key by walking its members, which makes decoding an object
// quadratic in its keys; here a key is looked up among a few members by
// walking them and in a hashed index once there are more.
class LinearBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit LinearBuilder(const JsonLimits& limits) : limits_(limits) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) {
    // The container is put in its place empty and then filled there through the pointer, so
    // closing it needs no copy.
    Json* slot = put(Json::object());
    if (!slot) return false;
    open_.push_back({slot, {}, 0});
    return true;
  }
  bool key(string_t& k) {
    Open& o = open_.back();
    // Counts keys as written, repeated ones included, so writing one key over and over still
    // reaches the cap. With a cap of 10000 the 10001st key fails.
    if (++o.keys > limits_.maxKeysPerObject) {
      return tooLarge(fmt::format("invalid JSON: an object holds more than {} keys", limits_.maxKeysPerObject));
    }
    // Uses the vector beneath the ordered map, because the map's own insertion walks the members
    // for a new key.
    auto& members = static_cast<Members&>(o.value->get_ref<Json::object_t&>());
    std::optional<std::size_t> at;
    if (!o.index.empty()) {
      if (auto it = o.index.find(k); it != o.index.end()) at = it->second;
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == k) {
          at = i;
          break;
        }
      }
    }
    if (at) {
      // A repeated key reuses its member: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
      pending_ = &members[*at].second;
      *pending_ = nullptr;
      return true;
    }
    members.emplace_back(k, nullptr);
    pending_ = &members.back().second;
    if (!o.index.empty()) {
      o.index.emplace(std::move(k), members.size() - 1);
    } else if (members.size() > kWalkedMembers) {
      // Reached at the 17th distinct key: all 17 members enter the index at once, and later keys
      // are added one by one. A non-empty index is itself the sign that it is in use.
      o.index.reserve(members.size() * 2);
      for (std::size_t i = 0; i < members.size(); ++i) o.index.emplace(members[i].first, i);
    }
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = put(Json::array());
    if (!slot) return false;
    open_.push_back({slot, {}, 0});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // A syntax error, or a number too large for a double (out_of_range).
    return fail(std::string("invalid JSON: ") + e.what());
  }

  Json& root() { return root_; }
  Error error() const {
    if (tooLarge_) return Error::Tagged(ErrJsonTooLarge, error_);
    return Error(error_.empty() ? std::string("invalid JSON") : error_);
  }

 private:
  using Members = Json::object_t::Container;
  static constexpr std::size_t kWalkedMembers = 16;

  struct Open {
    // Stays valid while the container is open: its parent takes no further member or item until
    // this one closes, so the storage around it does not move.
    Json* value;
    std::unordered_map<std::string, std::size_t> index;  // by key, once past kWalkedMembers
    std::size_t keys;
  };

  // Places one value where the text puts it; null when a cap is broken.
  template <class V>
  Json* put(V&& v) {
    // Counts containers as well as scalars, so [0,0] is three values.
    if (++values_ > limits_.maxValues) {
      tooLarge(fmt::format("invalid JSON: the text holds more than {} values", limits_.maxValues));
      return nullptr;
    }
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = open_.back().value;
    if (top->is_array()) {
      auto& items = top->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    Json* slot = pending_;
    pending_ = nullptr;
    *slot = Json(std::forward<V>(v));
    return slot;
  }
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool tooLarge(std::string why) {
    // Must come before fail fills error_: the flag is set only when the cap is the first error, so
    // it agrees with the message that is kept.
    tooLarge_ = error_.empty();
    return fail(std::move(why));
  }

  const JsonLimits& limits_;
  Json root_;
  std::vector<Open> open_;
  Json* pending_ = nullptr;  // the member whose key was read last
  std::size_t values_ = 0;
  std::string error_;
  bool tooLarge_ = false;  // error_ is a broken cap
};

}  // namespace

Result<Json> ParseJson(std::string_view text, const JsonLimits& limits) {
  LinearBuilder b(limits);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("invalid JSON: ") + e.what());
  }
  if (!ok) return b.error();
  return std::move(b.root());
}

int JsonNestingDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Returns limit + 1 as soon as the limit is passed: with limit 2, "[[[[" gives 3 at the
      // third bracket.
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The result is an index into the whole text, not a length from start: in ab{"k":1} with start 2
// the brace closes at index 8, so it is 9.
std::optional<std::size_t> JsonObjectEnd(std::string_view text, std::size_t start) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return i + 1;
  }
  return std::nullopt;
}

void AppendJsonString(std::string& out, std::string_view s) {
  std::string fixed;
  // fixed owns the repaired bytes and s then points into it, so it has to live until the last
  // append.
  if (!ValidUTF8(s)) {
    fixed = ToValidUTF8(s);
    s = fixed;
  }
  static const char* kHex = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so bytes from 0x80 up pass unchanged; as negative chars they would compare below
    // 0x20 and be escaped.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes before the one to escape: for a"b this appends a, the switch adds the
    // escape, and the append after the loop adds b.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::optional<std::string_view> ExtractJSONObject(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  auto end = JsonObjectEnd(text, start);
  // An object that never closes ends the search; a later "{" is not tried.
  if (!end) return std::nullopt;
  return text.substr(start, *end - start);
}

}  // namespace zz::base
