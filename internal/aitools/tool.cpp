/*
 * Keeps tools by name behind a reader-writer lock, encodes results as JSON and checks required
 * arguments. Registration changes the map and the order list together under the exclusive lock, so
 * every name in the list has an entry in the map; lookups and listings take the shared lock and
 * return copies.
 */
#include "internal/aitools/tool.h"

#include <cmath>
#include <mutex>

#include "base/text.h"

namespace zz::aitools {

void Registry::Register(Tool tool) {
  std::unique_lock<std::shared_mutex> lk(mu_);
  auto [it, added] = tools_.insert_or_assign(tool.Name, std::move(tool));
  // Only a new name is appended; appending a repeated one would make List return its tool twice
  // and Len count it twice.
  if (added) order_.push_back(it->first);
}

void Registry::RegisterAll(std::vector<Tool> tools) {
  // The lock is taken anew for each tool, so a concurrent reader could see part of the batch.
  for (auto& t : tools) Register(std::move(t));
}

std::optional<Tool> Registry::Lookup(std::string_view name) const {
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

namespace {

// The first number JSON cannot carry, as its text.
std::optional<std::string> unsupportedNumber(const Json& j) {
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return std::nullopt;
  }
  if (j.is_structured()) {
    for (const auto& v : j) {
      // Searches depth first and stops at the first hit: [1, [-inf]] passes over the 1 and yields
      // "-Inf".
      if (auto bad = unsupportedNumber(v)) return bad;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> marshalJson(const Json& value) {
  if (auto bad = unsupportedNumber(value)) {
    return Error("json: unsupported value: " + *bad).Wrap("failed to encode result");
  }
  return base::DumpJson(value);
}

Result<> RequireFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    if (value.empty()) return Errorf("missing required argument {}", Quote(name));
  }
  return {};
}

}  // namespace zz::aitools
