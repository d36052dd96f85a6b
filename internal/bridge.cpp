/*
 * Turns a named call with a JSON array of arguments into a JSON reply. Binding fills one registry
 * per object, and a repeated name is remembered as a fault that Check reports. Dispatch hands a
 * call to spawn; there CallNow finds the registry, Registry::Call runs the stored operation, and
 * Envelope writes the outcome as text for the done callback. Failures travel as Error values, and
 * a std::exception thrown by an operation is turned into one. Binding changes the tables without a
 * lock, so it must be finished before calls arrive on other threads.
 */
#include "internal/bridge.h"

#include <string_view>

#include "base/pool.h"
#include "base/text.h"

namespace zz::app {

namespace bridge_detail {

std::string jsonKind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

Error argumentError(const std::string& op, std::size_t index, const std::string& expected, const Json& got) {
  return Errorf("{}: argument {}: expected {}, got {}", op, index + 1, expected, jsonKind(got));
}

// Checks the upper bound only: a count below min also gives nullopt, and the callers report the
// missing argument themselves. With min 1, max 3 and got 4 the text ends in "expected 1 to 3
// argument(s), got 4".
std::optional<Error> tooManyArgs(const std::string& op, std::size_t min, std::size_t max, std::size_t got) {
  if (got <= max) return std::nullopt;
  if (min == max) return Errorf("{}: expected {} argument(s), got {}", op, max, got);
  return Errorf("{}: expected {} to {} argument(s), got {}", op, min, max, got);
}

Error valueError(const std::string& op, std::size_t index, const std::string& what) {
  // nlohmann's texts start with "[json.exception.type_error.302] ".
  std::string_view w = what;
  // Turns "[x.302] bad type" into "bad type"; the 2 skips the bracket and the space. Text without
  // a closing "] " is kept whole.
  if (!w.empty() && w.front() == '[') {
    if (auto close = w.find("] "); close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return Errorf("{}: argument {}: {}", op, index + 1, w);
}

}  // namespace bridge_detail

void Registry::add(const std::string& name, Op op) {
  if (ops_.count(name)) {
    // The first binding stays in force and only the first fault is kept, for Check to return.
    if (!fault_) fault_ = Errorf("{}.{} is bound twice", object_, name);
    return;
  }
  ops_.emplace(name, std::move(op));
  order_.push_back(name);
}

void Registry::bindFixed(const std::string& name, std::size_t minArgs, std::size_t maxArgs, Result<Json> answer) {
  add(name, [op = object_ + "." + name, minArgs, maxArgs, answer = std::move(answer)](const Json& args) -> Result<Json> {
    if (auto err = bridge_detail::tooManyArgs(op, minArgs, maxArgs, args.size())) return *err;
    // Messages count from 1: with minArgs 3 and one argument given, argument 2 is the first one
    // missing.
    if (args.size() < minArgs) return Errorf("{}: argument {} is missing", op, args.size() + 1);
    return answer;
  });
}

Result<> Registry::Check() const {
  if (fault_) return *fault_;
  return {};
}

Result<Json> Registry::Call(const std::string& name, const Json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return Errorf("unknown operation {}.{}", object_, name);
  if (!args.is_array()) return Errorf("{}.{}: arguments must be an array", object_, name);
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return Errorf("{}.{}: internal error: {}", object_, name, e.what());
  }
}

std::string Envelope(const Result<Json>& r) {
  Json env = Json::object();
  if (r) {
    env["ok"] = true;
    env["r"] = *r;
  } else {
    env["ok"] = false;
    env["e"] = r.error().Message();
  }
  return DumpJson(env);
}

Registry& Bridge::Add(std::string object) {
  // Each registry has its own heap allocation, so references returned here stay valid when the
  // vector grows.
  regs_.push_back(std::make_unique<Registry>(std::move(object)));
  return *regs_.back();
}

const Registry* Bridge::Find(const std::string& object) const {
  for (const auto& r : regs_) {
    if (r->Object() == object) return r.get();
  }
  return nullptr;
}

Result<> Bridge::Check() const {
  for (std::size_t i = 0; i < regs_.size(); ++i) {
    TRY(regs_[i]->Check());
    for (std::size_t j = 0; j < i; ++j) {
      if (regs_[j]->Object() == regs_[i]->Object()) return Errorf("bound object {} added twice", regs_[i]->Object());
    }
  }
  return {};
}

Result<Json> Bridge::CallNow(const std::string& object, const std::string& method, const Json& args) const {
  const Registry* r = Find(object);
  if (!r) return Errorf("unknown bound object {}", Quote(object));
  return r->Call(method, args);
}

void Bridge::Dispatch(std::string object, std::string method, Json args,
                      std::function<void(std::string)> done) const {
  // Must come before the moves below, which take these values away; it runs on the caller's
  // thread.
  if (observer) observer(object, method, args);
  // The task holds a plain this, so the bridge must outlive it.
  spawn([this, object = std::move(object), method = std::move(method), args = std::move(args),
         done = std::move(done)] { done(Envelope(CallNow(object, method, args))); });
}

std::vector<std::pair<std::string, std::vector<std::string>>> Bridge::Bound() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& r : regs_) {
    if (r->Object() != "runtime") out.emplace_back(r->Object(), r->Names());
  }
  return out;
}

}  // namespace zz::app
