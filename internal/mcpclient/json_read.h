#pragma once
// Reading the package's JSON records through the strict reader, for the
// .cpp files of this folder only: fields are read as a strict JSON decoder
// into typed records would, inside jsonio::Decode.

#include <optional>
#include <string>

#include "internal/jsonio/jsonio.h"
#include "internal/mcpclient/config.h"

namespace zz::mcpclient {

// A missing key or null leaves the field empty, a value of another type is
// a fault.
inline void readOptBool(jsonio::Reader& r, const char* key, std::optional<bool>& out) {
  if (!r.Member(key)) return;
  bool v = false;
  r.Bool(key, v);
  out = v;
}

// One tool as a server lists it, or as the servers file caches it (null
// leaves it empty); its schema kept as compact text.
inline void readTool(jsonio::Value e, const std::string& where, ToolDescriptor& t) {
  jsonio::Reader o(e, where, true);
  o.Str("name", t.Name);
  o.Str("description", t.Description);
  if (auto schema = o.Member("inputSchema")) t.InputSchema = schema->Compact();
  if (auto ann = o.Obj("annotations")) {
    ann->Bool("readOnlyHint", t.Annotations.ReadOnlyHint);
    readOptBool(*ann, "destructiveHint", t.Annotations.DestructiveHint);
    readOptBool(*ann, "openWorldHint", t.Annotations.OpenWorldHint);
  }
  o.Bool("readOnlyHint", t.ReadOnlyHint);
}

}  // namespace zz::mcpclient
