#pragma once
// The assistant's tools: a tool record and a registry of tools by name that
// keeps registration order.

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zz::aitools {

struct Tool {
  std::string Name;
  std::string Description;
  // A JSON-schema object, as text.
  std::string Parameters;
  // From the raw JSON arguments to the result text; may be empty.
  std::function<Result<std::string>(const Context& ctx, std::string_view args)> Execute;
  bool ReadOnly = false;
};

// Tools by name plus the names in registration order. Registering a name
// again replaces its tool and keeps its place. A published registry is read
// by many chat turns at once; each reader gets copies.
class Registry {
 public:
  void Register(Tool tool);
  std::optional<Tool> Get(std::string_view name) const;
  // The tools in registration order.
  std::vector<Tool> List() const;
  std::size_t Len() const;

 private:
  // Guards order_ and tools_. A leaf lock.
  mutable std::shared_mutex mu_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, Tool> tools_;
};

}  // namespace zz::aitools
