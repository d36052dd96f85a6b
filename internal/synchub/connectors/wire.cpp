/*
 * Parses a connector's JSON reply and reads its members through strict readers, so that a fault
 * inside the decode callback comes back as a failed Result.
 */
#include "internal/synchub/connectors/wire.h"

namespace zz::synchub::connectors {

Result<> DecodeJSON(std::string_view text, const std::function<void(const jsonio::Value&)>& decode) {
  jsonio::Parser parser;
  auto root = parser.Parse(text);
  if (!root) return root.error();
  return jsonio::Decode([&] { decode(*root); });
}

std::vector<jsonio::Value> ListMember(jsonio::Reader& r, std::string_view key) {
  std::vector<jsonio::Value> out;
  auto m = r.Member(key);
  if (!m) return out;
  auto a = m->AsArray();
  // The loop below dereferences a, so this relies on Fail not returning.
  if (!a) r.Fail(key, "expected a list");
  for (jsonio::Value e : *a) out.push_back(e);
  return out;
}

std::optional<jsonio::Reader> ObjectMember(jsonio::Reader& r, std::string_view key, const char* what) {
  auto m = r.Member(key);
  if (!m) return std::nullopt;
  return jsonio::Reader(*m, what);
}

}  // namespace zz::synchub::connectors
