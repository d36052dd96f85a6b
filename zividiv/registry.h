#pragma once
// The module contract and what a module receives while it initialises: the
// Registry through which it publishes and looks up services, starts
// supervised background tasks and registers health and readiness checks.

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "zividiv/logger.h"
#include "zividiv/telemetry.h"

namespace zz::zividiv {

// A readable name for a type, used where messages name a value's type.
std::string typeName(const std::type_info& t);

namespace detail {
template <class T, template <class...> class Tpl>
struct isSpecialization : std::false_type {};
template <template <class...> class Tpl, class... A>
struct isSpecialization<Tpl<A...>, Tpl> : std::true_type {};

// Pointers and the handle types that can refer to nothing count as nil when
// they do; values of every other kind never do.
template <class T>
bool isNilValue(const T& v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T>) {
    return v == nullptr;
  } else if constexpr (isSpecialization<T, std::shared_ptr>::value || isSpecialization<T, std::function>::value) {
    return !v;
  } else {
    return false;
  }
}
}  // namespace detail

// A service value of any copyable type, kept with its exact dynamic type.
// Default-constructed it is absent (and so nil).
class ServiceValue {
 public:
  ServiceValue() = default;
  template <class T, std::enable_if_t<!std::is_same_v<std::decay_t<T>, ServiceValue>, int> = 0>
  ServiceValue(T&& v)  // NOLINT: implicit so that any value can be registered directly
      : nil_(detail::isNilValue(v)), value_(std::forward<T>(v)) {}

  bool IsNil() const { return nil_; }
  const std::type_info& Type() const { return value_.type(); }
  std::string TypeName() const { return typeName(value_.type()); }
  // The value when its type is exactly T, else nullptr.
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }

 private:
  bool nil_ = true;
  std::any value_;
};

// A health or readiness check: success means healthy (or ready).
using Check = std::function<zz::base::Result<>(const zz::base::Context& ctx)>;
// The body of a supervised task. Its context ends when the manager stops.
using TaskFunc = std::function<zz::base::Result<>(const zz::base::Context& ctx)>;
// Fills a target (a pointer passed as std::any) from configuration.
using ConfigLoader = std::function<zz::base::Result<>(std::any target)>;

// The handle of one supervised task. A default-constructed handle has no task
// behind it: it is never done and Wait fails at once.
class TaskHandle {
 public:
  TaskHandle() = default;

  std::string_view Name() const;
  // True once the task has finished; never blocks.
  bool Done() const;
  // The task's failure once finished; nothing while it runs or on success.
  std::optional<zz::base::Error> Err() const;
  // Blocks until the task has finished and returns its result.
  zz::base::Result<> Wait() const;

  struct State {
    explicit State(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::atomic<bool> done{false};
    // Guards err and the wake-up of waiters. A leaf lock.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::optional<zz::base::Error> err;

    // Stores the result and raises done, once.
    void finish(std::optional<zz::base::Error> result);
    // Waits until the task has finished or ctx has ended; true when finished.
    bool waitFor(const zz::base::Context& ctx) const;
  };

 private:
  friend class Manager;
  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class Registry {
 public:
  virtual ~Registry() = default;

  virtual std::shared_ptr<::zz::zividiv::EventBus> EventBus() const = 0;
  virtual zz::base::Result<> GetConfig(std::any target) const = 0;
  virtual zz::base::Result<TaskHandle> Go(const zz::base::Context& ctx, std::string_view name, TaskFunc fn) = 0;
  virtual std::map<std::string, Check> HealthChecks() const = 0;
  virtual ::zz::zividiv::Logger Logger() const = 0;
  virtual std::map<std::string, Check> ReadinessChecks() const = 0;
  virtual zz::base::Result<> RegisterHealthCheck(std::string_view name, Check check) = 0;
  virtual zz::base::Result<> RegisterReadinessCheck(std::string_view name, Check check) = 0;
  virtual zz::base::Result<> RegisterService(std::string_view name, ServiceValue service) = 0;
  virtual zz::base::Result<ServiceValue> ResolveService(std::string_view name) const = 0;
};

class Module {
 public:
  virtual ~Module() = default;
  // Names of the modules this one needs; entries are trimmed before use.
  virtual std::vector<std::string> DependsOn() const = 0;
  virtual zz::base::Result<> Init(const zz::base::Context& ctx, Registry& registry) = 0;
  // Trimmed when registered; must be non-empty and unique in its manager.
  virtual std::string Name() const = 0;
};

// Optional for a module: one without Start counts as started at once.
class Starter {
 public:
  virtual ~Starter() = default;
  virtual zz::base::Result<> Start(const zz::base::Context& ctx) = 0;
};

// Optional for a module: one without Stop counts as stopped at once.
class Stopper {
 public:
  virtual ~Stopper() = default;
  virtual zz::base::Result<> Stop(const zz::base::Context& ctx) = 0;
};

}  // namespace zz::zividiv
