#include "internal/synchub/connectors/wire.h"

namespace zz::synchub::connectors {

namespace dom = simdjson::dom;

Result<> DecodeJSON(std::string_view text, const std::function<void(const dom::element&)>& decode) {
  dom::parser parser;
  dom::element root;
  if (auto err = parser.parse(text.data(), text.size()).get(root); err != simdjson::SUCCESS) {
    return Error(simdjson::error_message(err));
  }
  try {
    decode(root);
  } catch (const jsonio::DecodeError& e) {
    return Error(e.what());
  }
  return {};
}

std::vector<dom::element> ListMember(jsonio::Reader& r, std::string_view key) {
  std::vector<dom::element> out;
  auto m = r.Member(key);
  if (!m) return out;
  dom::array a;
  if (m->get_array().get(a) != simdjson::SUCCESS) {
    throw jsonio::DecodeError(std::string(r.What()) + "." + std::string(key) + ": expected a list");
  }
  for (dom::element e : a) out.push_back(e);
  return out;
}

std::optional<jsonio::Reader> ObjectMember(jsonio::Reader& r, std::string_view key, const char* what) {
  auto m = r.Member(key);
  if (!m) return std::nullopt;
  return jsonio::Reader(*m, what);
}

}  // namespace zz::synchub::connectors
