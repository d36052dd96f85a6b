#pragma once
// The module manager: a set of named modules that declare their
// dependencies. The manager puts them into dependency order, initialises and
// starts them, rolls back what was done when a step fails and stops them in
// reverse order. It runs through its lifecycle once.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "zividiv/diagnostics.h"
#include "zividiv/logger.h"
#include "zividiv/registry.h"
#include "zividiv/telemetry.h"

namespace zz::zividiv {

enum class LifecycleState : int {
  kConfiguring = 0,   // modules and services may be registered
  kInitializing = 1,  // InitModules is running
  kInitialized = 2,
  kStarting = 3,  // StartModules is running
  kRunning = 4,
  kStopping = 5,  // StopModules is running
  kStopped = 6,   // final: stopped, or a failed phase was rolled back
};

// "configuring" … "stopped"; "unknown" for any other value.
std::string_view String(LifecycleState s);

// What happens when a supervised task's function throws. Either way the
// failure becomes the task's result; with kPanicPropagate the exception then
// leaves the task's thread, which ends the process.
enum class PanicPolicy : int { kPanicRecover = 0, kPanicPropagate = 1 };

class Manager;
using Option = std::function<void(Manager&)>;

Option WithEventBus(std::shared_ptr<EventBus> bus);
Option WithLogger(Logger logger);
Option WithTracer(std::shared_ptr<Tracer> tracer);
Option WithPanicPolicy(PanicPolicy policy);
Option WithConfigLoader(ConfigLoader loader);

// A new manager in state "configuring"; fails on an invalid panic policy.
zz::base::Result<std::unique_ptr<Manager>> NewManager(std::vector<Option> options = {});

class Manager final : public Registry {
 public:
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  zz::base::Result<> RegisterModule(std::shared_ptr<Module> module);
  zz::base::Result<> InitModules(const zz::base::Context& ctx);
  zz::base::Result<> StartModules(const zz::base::Context& ctx);
  // Cancels and waits for supervised tasks (bounded only by ctx), stops the
  // modules in reverse order and closes the event bus; carries on after every
  // failure and returns them all.
  zz::base::Result<> StopModules(const zz::base::Context& ctx);
  LifecycleState State() const;

  // Registry.
  std::shared_ptr<::zz::zividiv::EventBus> EventBus() const override;
  zz::base::Result<> GetConfig(std::any target) const override;
  zz::base::Result<TaskHandle> Go(const zz::base::Context& ctx, std::string_view name, TaskFunc fn) override;
  std::map<std::string, Check> HealthChecks() const override;
  ::zz::zividiv::Logger Logger() const override;
  std::map<std::string, Check> ReadinessChecks() const override;
  zz::base::Result<> RegisterHealthCheck(std::string_view name, Check check) override;
  zz::base::Result<> RegisterReadinessCheck(std::string_view name, Check check) override;
  zz::base::Result<> RegisterService(std::string_view name, ServiceValue service) override;
  zz::base::Result<ServiceValue> ResolveService(std::string_view name) const override;

  // Read-outs. None of them fails; each part is read under its own lock.
  ::zz::zividiv::ModuleContract ModuleContract() const;
  ::zz::zividiv::Diagnostics Diagnostics() const;
  // The dependency diagram as a Mermaid flowchart, edges from a module to
  // the modules it depends on.
  std::string ExportDAG() const;

  // Supervised-task bookkeeping, shared with the task threads so that a task
  // that outlives a time-out never touches a destroyed manager.
  struct Tasks;

 private:
  Manager();
  friend zz::base::Result<std::unique_ptr<Manager>> NewManager(std::vector<Option>);
  friend Option WithEventBus(std::shared_ptr<::zz::zividiv::EventBus>);
  friend Option WithLogger(::zz::zividiv::Logger);
  friend Option WithTracer(std::shared_ptr<Tracer>);
  friend Option WithPanicPolicy(PanicPolicy);
  friend Option WithConfigLoader(ConfigLoader);

  using Timings = std::map<std::string, std::chrono::nanoseconds>;
  // A module with the trimmed name it was registered under.
  struct Entry {
    std::string name;
    std::shared_ptr<Module> module;
  };
  using Entries = std::vector<Entry>;
  struct PhaseOutcome {
    std::size_t done = 0;     // modules whose call succeeded
    bool fromModule = false;  // the failure came from a module's call
    std::optional<zz::base::Error> err;
  };
  using ModuleCall = std::function<zz::base::Result<>(Module&, const zz::base::Context&)>;

  PhaseOutcome runPhase(const zz::base::Context& ctx, std::string_view phaseSpan, std::string_view modulePrefix,
                        std::string_view verb, const Entries& mods, const ModuleCall& call, Timings& timings);
  zz::base::Error finalizeFailure(const zz::base::Context& ctx, zz::base::Error phaseErr, const Entries& rollbackMods,
                                  std::string_view phase, const std::function<void()>& cleanup);
  std::optional<zz::base::Error> rollback(const zz::base::Context& ctx, const Entries& mods, std::string_view phase);
  std::optional<zz::base::Error> stopModule(const zz::base::Context& ctx, const Entry& e, std::string_view phase);
  std::optional<zz::base::Error> closeEventBus(const zz::base::Context& ctx);
  std::optional<zz::base::Error> waitForTasks(const zz::base::Context& ctx);
  // Dependency order; called with mu_ held.
  zz::base::Result<Entries> sortModules() const;
  void setState(LifecycleState s);
  // The running tasks, sorted by name.
  std::vector<TaskDiagnostic> taskDiagnostics() const;

  // Lock order: stateMu_ → mu_, and stateMu_ → tasks_->mu. mu_ and
  // tasks_->mu are never held together, and stateMu_ is never taken while
  // another lock of the manager is held. healthMu_, readinessMu_ and
  // timingsMu_ are leaves. No lock is held while a module, the event bus or a
  // task function runs.

  // Guards modules_, moduleOrder_, orderedMods_, services_ and eventBus_.
  mutable std::shared_mutex mu_;
  // Guards state_.
  mutable std::mutex stateMu_;
  std::shared_ptr<Tasks> tasks_;

  std::map<std::string, ServiceValue> services_;
  std::map<std::string, std::shared_ptr<Module>> modules_;
  std::vector<std::string> moduleOrder_;
  Entries orderedMods_;
  std::shared_ptr<::zz::zividiv::EventBus> eventBus_;
  std::optional<::zz::zividiv::Logger> logger_;
  ConfigLoader configLoader_;
  LifecycleState state_ = LifecycleState::kConfiguring;
  std::shared_ptr<Tracer> tracer_;
  PanicPolicy panicPolicy_ = PanicPolicy::kPanicRecover;

  // Guards healthChecks_.
  mutable std::shared_mutex healthMu_;
  std::map<std::string, Check> healthChecks_;
  // Guards readinessChecks_.
  mutable std::shared_mutex readinessMu_;
  std::map<std::string, Check> readinessChecks_;

  // Guards the four timing fields below.
  mutable std::shared_mutex timingsMu_;
  std::chrono::nanoseconds initTotal_{0};
  std::chrono::nanoseconds startTotal_{0};
  Timings initTimings_;
  Timings startTimings_;
};

}  // namespace zz::zividiv
