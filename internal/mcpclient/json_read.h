#pragma once
// Reading the package's JSON records with simdjson, for the .cpp files of
// this folder only: fields are read as a strict JSON decoder into typed
// records would.

#include <simdjson.h>

#include <optional>
#include <string>

#include "internal/mcpclient/config.h"

namespace zz::mcpclient {

namespace dom = simdjson::dom;

// A missing key or null leaves the field empty, a value of another type is
// a failure.
inline bool readString(dom::object o, const char* key, std::string& out) {
  dom::element e;
  if (o.at_key(key).get(e) != simdjson::SUCCESS || e.is_null()) return true;
  std::string_view v;
  if (e.get_string().get(v) != simdjson::SUCCESS) return false;
  out.assign(v.data(), v.size());
  return true;
}

inline bool readBool(dom::object o, const char* key, bool& out) {
  dom::element e;
  if (o.at_key(key).get(e) != simdjson::SUCCESS || e.is_null()) return true;
  return e.get_bool().get(out) == simdjson::SUCCESS;
}

inline bool readOptBool(dom::object o, const char* key, std::optional<bool>& out) {
  dom::element e;
  if (o.at_key(key).get(e) != simdjson::SUCCESS || e.is_null()) return true;
  bool v = false;
  if (e.get_bool().get(v) != simdjson::SUCCESS) return false;
  out = v;
  return true;
}

// The object or array at key, or none (missing or null); false for another
// type.
template <class T>
bool readContainer(dom::object o, const char* key, std::optional<T>& out) {
  dom::element e;
  if (o.at_key(key).get(e) != simdjson::SUCCESS || e.is_null()) return true;
  T v;
  if (e.get<T>().get(v) != simdjson::SUCCESS) return false;
  out = v;
  return true;
}

// One tool as a server lists it, or as the servers file caches it; its
// schema kept as compact text.
inline bool decodeTool(dom::element e, ToolDescriptor& t) {
  if (e.is_null()) return true;
  dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return false;
  if (!readString(o, "name", t.Name) || !readString(o, "description", t.Description)) return false;
  dom::element schema;
  if (o.at_key("inputSchema").get(schema) == simdjson::SUCCESS && !schema.is_null()) {
    t.InputSchema = simdjson::minify(schema);
  }
  std::optional<dom::object> ann;
  if (!readContainer(o, "annotations", ann)) return false;
  if (ann && (!readBool(*ann, "readOnlyHint", t.Annotations.ReadOnlyHint) ||
              !readOptBool(*ann, "destructiveHint", t.Annotations.DestructiveHint) ||
              !readOptBool(*ann, "openWorldHint", t.Annotations.OpenWorldHint))) {
    return false;
  }
  return readBool(o, "readOnlyHint", t.ReadOnlyHint);
}

}  // namespace zz::mcpclient
