#include "internal/aitools/tool.h"

#include <mutex>

namespace zz::aitools {

void Registry::Register(Tool tool) {
  std::unique_lock<std::shared_mutex> lk(mu_);
  auto [it, added] = tools_.insert_or_assign(tool.Name, tool);
  if (added) order_.push_back(it->first);
}

std::optional<Tool> Registry::Get(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  auto it = tools_.find(std::string(name));
  if (it == tools_.end()) return std::nullopt;
  return it->second;
}

std::vector<Tool> Registry::List() const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  std::vector<Tool> out;
  out.reserve(order_.size());
  for (const auto& name : order_) out.push_back(tools_.at(name));
  return out;
}

std::size_t Registry::Len() const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  return order_.size();
}

}  // namespace zz::aitools
