/*
 * Carries the parts of the on-demand walk that need no template: telling a value's kind, spelling
 * its path, raising faults and starting the stream on a text. Faults end in jsonio::Fail, which
 * throws, while Start reports its own errors as a Result.
 */
#include "internal/jsonio/stream.h"

#include <vector>

#include <fmt/format.h>

namespace zz::jsonio {

namespace ondemand = simdjson::ondemand;

StreamValue::Kind StreamValue::kind() {
  ondemand::json_type t;
  if (auto e = v_.type().get(t)) fault(e);
  switch (t) {
    case ondemand::json_type::array: return Kind::kArray;
    case ondemand::json_type::object: return Kind::kObject;
    case ondemand::json_type::string: return Kind::kString;
    case ondemand::json_type::boolean: return Kind::kBool;
    case ondemand::json_type::null: return Kind::kNull;
    case ondemand::json_type::number: break;
  }
  // The JSON type says only "number", so a second question separates the integers from the rest.
  ondemand::number_type n;
  if (auto e = v_.get_number_type().get(n)) fault(e);
  switch (n) {
    case ondemand::number_type::signed_integer: return Kind::kInteger;
    case ondemand::number_type::unsigned_integer: return Kind::kUnsigned;
    case ondemand::number_type::floating_point_number: break;
  }
  return Kind::kDouble;
}

// Places link from a value up to the top, so the chain is collected first and spelled in reverse:
// "items", then "items[1]", then "items[1].name".
std::string StreamValue::Path() const {
  std::vector<const Place*> chain;
  for (const Place* p = at_; p; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Place& p = **it;
    out = p.item ? ItemPath(out, p.index) : MemberPath(out, p.key);
  }
  return out;
}

void StreamValue::Fail(std::string_view why) const { jsonio::Fail(Path(), why); }

void StreamValue::fault(simdjson::error_code e, const char* want) const {
  // Only a mismatch of type or range is worded by what was asked for; other errors, such as broken
  // JSON, keep simdjson's own text.
  if (want && (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE)) {
    Fail(fmt::format("expected {}", want));
  }
  Fail(simdjson::error_message(e));
}

std::size_t StreamValue::maxDepth() const { return s_->MaxDepth(); }

void StreamValue::tooDeep() const { Fail(fmt::format("nested deeper than {}", s_->MaxDepth())); }

Stream::Stream(std::size_t maxDepth) : maxDepth_(maxDepth) {}

Result<StreamValue> Stream::Start(const char* data, std::size_t len, std::size_t capacity) {
  // Checked before the parser sees the text: a text of 100 bytes needs a capacity of at least 164.
  if (capacity < len + kPadding) return Error("the text has no room for the parser past its end");
  ondemand::value root;
  auto e = parser_.iterate(data, len, capacity).get(doc_);
  // Fails for a bare scalar, so the top value is a list or an object.
  if (!e) e = doc_.get_value().get(root);
  if (e) return Error(simdjson::error_message(e));
  // No place gives the top value an empty path, and depth counts from 1.
  return StreamValue(root, nullptr, this, 1);
}

bool Stream::AtEnd() { return doc_.current_location().error() == simdjson::OUT_OF_BOUNDS; }

}  // namespace zz::jsonio
