#pragma once
// JSON for settings, records and the bridge. Keys come out in insertion order.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zz {
using Json = nlohmann::ordered_json;
}

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class J>
  static void to_json(J& j, const std::optional<T>& v) {
    if (v) {
      j = *v;
    } else {
      j = nullptr;
    }
  }
  template <class J>
  static void from_json(const J& j, std::optional<T>& v) {
    if (j.is_null()) {
      v = std::nullopt;
    } else {
      v = j.template get<T>();
    }
  }
};
}  // namespace nlohmann

namespace zz::base {

// Serialises with invalid UTF-8 replaced by U+FFFD, so outside text never
// turns an encode into an exception. indent < 0 gives the compact form.
std::string DumpJson(const Json& j, int indent = -1);

// Caps on what a JSON text may decode to: the keys of one object and the
// values of the whole text. Outside input (the bridge's calls, peers'
// replies) is held to them so that no text can make a decode take minutes
// or gigabytes; settings and records of this program stay far below.
inline constexpr Sentinel ErrJsonTooLarge{"the JSON text holds too much"};
struct JsonLimits {
  std::size_t maxKeysPerObject = 10000;
  std::size_t maxValues = 1000000;
};

// Parses text in time linear in its size (objects keep their key order; a
// key written twice keeps its first place and its last value), within the
// limits. A syntax error becomes an Error naming the position; a broken cap
// an ErrJsonTooLarge saying which.
Result<Json> ParseJson(std::string_view text, const JsonLimits& limits = {});

// How deeply the arrays and objects of JSON text nest (brackets inside
// strings do not count); stops counting past `limit`. Outside input is
// measured before it is parsed, so that no recursive walk over a parsed
// value (a copy, a conversion) can exhaust the stack.
int JsonNestingDepth(std::string_view text, int limit);

// One past the closing brace of the JSON object that opens at text[start]
// (which must be "{"); braces inside strings do not count. None when the
// object does not close. Finds the end of each value in text that holds
// several objects in a row, or an object amid prose.
std::optional<std::size_t> JsonObjectEnd(std::string_view text, std::size_t start);

// The first balanced JSON object of the text, from its first "{" (text
// around it, such as prose or code fences, is ignored); none when the text
// has no "{" or that object never closes. How models' replies that should
// hold one object are read.
std::optional<std::string_view> ExtractJSONObject(std::string_view text);

// Converts j to T; a type mismatch becomes an Error.
template <class T>
Result<T> JsonTo(const Json& j) {
  try {
    return j.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("invalid JSON value: ") + e.what());
  }
}

// Sets j[key] = v unless v is empty (string, container or optional).
template <class V>
void SetIfNotEmpty(Json& j, const char* key, const V& v) {
  if constexpr (requires { v.has_value(); }) {
    if (v.has_value()) j[key] = *v;
  } else if constexpr (requires { v.empty(); }) {
    if (!v.empty()) j[key] = v;
  } else {
    j[key] = v;
  }
}

// Appends s as a JSON string (quoted, escaped; invalid UTF-8 replaced by
// U+FFFD), for encoders that write large files without building a Json.
void AppendJsonString(std::string& out, std::string_view s);

// Reads key into out when present and not null; a value of the wrong type
// throws, which JsonTo turns into an error. For from_json of records whose
// members keep their defaults when absent.
template <class T>
void ReadIfPresent(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

// A list as a JSON array even when empty ([] rather than null).
template <class C>
Json ArrayOf(const C& c) {
  Json a = Json::array();
  for (const auto& v : c) a.push_back(v);
  return a;
}

}  // namespace zz::base

namespace zz {
using base::DumpJson;
using base::ParseJson;
}  // namespace zz
