#pragma once
// The assistant's tools: a tool record, a registry of tools by name that
// keeps registration order, and what every tool executor uses to check its
// arguments and encode its result.

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zz::aitools {

// The schema of a tool without parameters.
inline constexpr const char* kEmptyObjectSchema = R"({"type":"object","properties":{}})";

struct Tool {
  std::string Name;
  std::string Description;
  // A JSON-schema object, as text; sent to the model unchanged.
  std::string Parameters;
  // From the raw JSON arguments to the result text; may be empty.
  std::function<Result<std::string>(const Context& ctx, std::string_view args)> Execute;
  // True: runs without the user's consent. False: every call asks first.
  bool ReadOnly = false;
  // When set, the tool is offered to the model only while this answers true
  // (its service connected and switched on). The tools of one service share
  // it, and a list of tools asks it once.
  std::shared_ptr<const std::function<bool()>> Offered{};
};

// Tools by name plus the names in registration order. Registering a name
// again replaces its tool and keeps its place. One task fills a registry,
// then it is published and only read, by many chat turns at once; each
// reader gets copies.
class Registry {
 public:
  void Register(Tool tool);
  void RegisterAll(std::vector<Tool> tools);
  std::optional<Tool> Lookup(std::string_view name) const;
  // The tools in registration order.
  std::vector<Tool> List() const;
  std::size_t Len() const;

 private:
  // Guards order_ and tools_. A leaf lock.
  mutable std::shared_mutex mu_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, Tool> tools_;
};

// The value as compact JSON text; "failed to encode result: …" when it holds
// what JSON cannot carry (a non-finite number). Invalid UTF-8 in texts is
// replaced, never an error.
Result<std::string> marshalJson(const Json& value);
template <class T>
Result<std::string> MarshalResult(const T& value) {
  return marshalJson(Json(value));
}

// "missing required argument %q" for the first (name, value) pair whose
// value is empty; blanks are a value.
Result<> RequireFields(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zz::aitools
