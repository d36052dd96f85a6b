/*
 * Takes modules through a lifecycle: register, init in dependency order, start, and stop in
 * reverse, with supervised background tasks and a service registry alongside. state_, under
 * stateMu_, decides which calls are allowed, and mu_ guards the module and service maps; where
 * both are needed, stateMu_ is taken first. Phases run module code with neither lock held, so a
 * module can register and resolve services from Init. A failed phase ends the tasks, rolls modules
 * back, closes the event bus and leaves the manager stopped.
 */
#include "zividiv/manager.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "zividiv/apperrors/apperrors.h"

namespace zz::zividiv {

using zz::base::CancelFunc;
using zz::base::Context;
using zz::base::Quote;
using zz::base::Result;
using zz::base::TrimSpace;
using Err = zz::base::Error;

// Held through shared_ptr by the manager and by each TaskRun, so a detached task can still lock mu
// and report after the manager is gone.
struct Manager::Tasks {
  // Guards running, errs, ctx and cancel. Taken after stateMu_, never
  // together with mu_; a task handle's own lock may be taken inside it.
  std::mutex mu;
  // The running supervised tasks by name; a task leaves in the same locked
  // step in which it finishes.
  std::map<std::string, std::shared_ptr<TaskHandle::State>> running;
  // Failures of finished tasks not yet reported by a wait.
  std::vector<Err> errs;
  // Every task's context derives from ctx.
  Context ctx = Context::Background();
  CancelFunc cancel;

  // Replaces ctx and cancel as a pair, so that cancel ends the very context new tasks derive from.
  // Callers hold mu, except the constructor, where nothing else has the object yet.
  void reset() {
    auto [c, cf] = Context::WithCancel(Context::Background());
    ctx = std::move(c);
    cancel = std::move(cf);
  }
};

namespace {

std::string quotedState(LifecycleState s) { return Quote(String(s)); }

std::string joinNames(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(sep);
    out.append(names[i]);
  }
  return out;
}

// Starts a span through the tracer and, when the span is a real one and
// debug lines are wanted, logs it.
std::pair<Context, std::shared_ptr<Span>> startSpan(Tracer& tracer, const Logger& logger, const Context& ctx,
                                                    std::string_view name, const Attributes& attrs) {
  auto parent = tracer.SpanContextFromContext(ctx);
  auto [spanCtx, span] = tracer.Start(ctx, name, attrs);
  auto sc = tracer.SpanContextFromContext(spanCtx);
  if (sc && sc->IsValid() && logger.Enabled(LogLevel::kDebug)) {
    logger.Debug("span started", "span_name", name, "trace_id", sc->TraceID(), "span_id", sc->SpanID(),
                 "parent_span_id", parent ? parent->SpanID() : std::string());
  }
  // When the tracer gives no span, the no-op one takes its place, so callers can use the result
  // without a null test.
  if (!span) span = noopTracer()->Start(ctx, name, attrs).second;
  return {std::move(spanCtx), std::move(span)};
}

// Holds what the task thread needs by value or shared pointer, so the thread needs no pointer to
// the manager.
struct TaskRun {
  std::shared_ptr<Manager::Tasks> tasks;
  std::shared_ptr<Tracer> tracer;
  Logger logger;
  PanicPolicy policy;
  std::shared_ptr<TaskHandle::State> handle;
  Context ctx;
  CancelFunc cancel;
  TaskFunc fn;
};

}  // namespace

// Runs on the task's own thread; touches only state shared with the manager,
// never the manager itself.
static void superviseTask(TaskRun run) {
  const std::string& name = run.handle->name;
  auto [spanCtx, span] = startSpan(*run.tracer, run.logger, run.ctx, name, {});
  std::optional<Err> result;
  std::exception_ptr thrown;
  std::string what;
  // An exception leaving a thread function ends the process, so it is caught here and kept in
  // thrown; the end of the function rethrows it if the policy asks for that.
  try {
    auto r = run.fn(spanCtx);
    if (!r) result = r.error();
  } catch (const std::exception& e) {
    thrown = std::current_exception();
    what = e.what();
  } catch (...) {
    thrown = std::current_exception();
    what = "unknown exception";
  }
  if (thrown) {
    result = zz::base::Errorf("panic in background task {}: {}", Quote(name), what);
    span->RecordError(*result);
    run.logger.Error("recovered from background task panic", "task", name, "panic", what);
  }
  span->End();
  {
    // The failure is stored before finish is called, all under one lock, so whoever then takes the
    // lock after seeing the task finished finds its error in errs and its name free again. The
    // list gets the error wrapped with the task name, the handle gets it without that wrapping.
    std::lock_guard<std::mutex> lk(run.tasks->mu);
    if (result) {
      run.tasks->errs.push_back(result->Wrap(fmt::format("task {} failed", Quote(name))));
    }
    auto it = run.tasks->running.find(name);
    if (it != run.tasks->running.end() && it->second == run.handle) run.tasks->running.erase(it);
    run.handle->finish(result);
  }
  run.cancel();
  // Nothing can catch this on a detached thread, so std::terminate follows. It comes last so that
  // the failure has been logged and the handle finished.
  if (thrown && run.policy == PanicPolicy::kPanicPropagate) std::rethrow_exception(thrown);
}

std::string_view String(LifecycleState s) {
  switch (s) {
    case LifecycleState::kConfiguring: return "configuring";
    case LifecycleState::kInitializing: return "initializing";
    case LifecycleState::kInitialized: return "initialized";
    case LifecycleState::kStarting: return "starting";
    case LifecycleState::kRunning: return "running";
    case LifecycleState::kStopping: return "stopping";
    case LifecycleState::kStopped: return "stopped";
  }
  return "unknown";
}

Option WithEventBus(std::shared_ptr<::zz::zividiv::EventBus> bus) {
  return [bus = std::move(bus)](Manager& m) { m.eventBus_ = bus; };
}
Option WithLogger(::zz::zividiv::Logger logger) {
  return [logger = std::move(logger)](Manager& m) { m.logger_ = logger; };
}
Option WithTracer(std::shared_ptr<Tracer> tracer) {
  return [tracer = std::move(tracer)](Manager& m) { m.tracer_ = tracer; };
}
Option WithPanicPolicy(PanicPolicy policy) {
  return [policy](Manager& m) { m.panicPolicy_ = policy; };
}
Option WithConfigLoader(ConfigLoader loader) {
  return [loader = std::move(loader)](Manager& m) { m.configLoader_ = loader; };
}

Manager::Manager() : tasks_(std::make_shared<Tasks>()) { tasks_->reset(); }

Manager::~Manager() {
  // Tasks that are still running see their context end; they finish on their
  // own against the shared task state.
  std::lock_guard<std::mutex> lk(tasks_->mu);
  tasks_->cancel();
}

// Options run in list order, so the later of two that set the same part wins, and empty ones are
// skipped. A bus, logger or tracer left unset gets a default, which lets the rest of the code use
// logger_ and tracer_ without a test.
Result<std::unique_ptr<Manager>> NewManager(std::vector<Option> options) {
  std::unique_ptr<Manager> m(new Manager());
  for (auto& opt : options) {
    if (opt) opt(*m);
  }
  if (!m->eventBus_) m->eventBus_ = noopEventBus();
  if (!m->logger_) m->logger_ = Logger();
  if (!m->tracer_) m->tracer_ = noopTracer();
  // An enum can hold a number that none of its names has, for example 3 after a cast, so the value
  // is tested before any task can read it.
  int policy = static_cast<int>(m->panicPolicy_);
  if (policy != 0 && policy != 1) {
    {
      std::lock_guard<std::mutex> lk(m->tasks_->mu);
      m->tasks_->cancel();
    }
    return apperrors::Wrapf(apperrors::ErrInvalidPanicPolicy, std::to_string(policy));
  }
  if (!m->configLoader_) {
    m->logger_->Warn("no config loader configured; GetConfig will return an error until WithConfigLoader is used");
  }
  return m;
}

LifecycleState Manager::State() const {
  std::lock_guard<std::mutex> lk(stateMu_);
  return state_;
}

void Manager::setState(LifecycleState s) {
  std::lock_guard<std::mutex> lk(stateMu_);
  state_ = s;
}

std::shared_ptr<::zz::zividiv::EventBus> Manager::EventBus() const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  return eventBus_;
}

::zz::zividiv::Logger Manager::Logger() const { return *logger_; }

Result<> Manager::GetConfig(std::any target) const {
  if (!configLoader_) return apperrors::ErrNoConfigLoader;
  return configLoader_(std::move(target));
}

// Both locks are held to the end, so InitModules cannot leave the configuring state between the
// test and the insert. Name is called under them, so it must not call back into manager methods
// that lock.
Result<> Manager::RegisterModule(std::shared_ptr<Module> module) {
  std::lock_guard<std::mutex> sl(stateMu_);
  if (state_ != LifecycleState::kConfiguring) {
    return apperrors::Wrapf(apperrors::ErrRegistryLocked,
                            fmt::format("cannot register module while in {} state", quotedState(state_)));
  }
  std::unique_lock<std::shared_mutex> lk(mu_);
  if (!module) return apperrors::ErrModuleNil;
  std::string name(TrimSpace(module->Name()));
  if (name.empty()) return apperrors::ErrModuleNameEmpty;
  if (modules_.count(name)) return apperrors::Wrapf(apperrors::ErrModuleAlreadyRegistered, Quote(name));
  modules_.emplace(name, std::move(module));
  // modules_ is sorted by name; this list keeps the registration order, which sortModules uses to
  // choose where to start.
  moduleOrder_.push_back(std::move(name));
  return {};
}

// Depth-first sort that puts each module after its dependencies. With app registered before db and
// depending on it, visit(app) goes into visit(db) first, so out is db, app. The first error ends
// the whole sort. The caller holds mu_, and DependsOn runs under it.
Result<Manager::Entries> Manager::sortModules() const {
  enum class Mark { kUnvisited, kVisiting, kVisited };
  std::map<std::string, Mark> marks;
  std::vector<std::string> stack;
  Entries out;

  std::function<std::optional<Err>(const std::string&)> visit = [&](const std::string& name) -> std::optional<Err> {
    // Stays valid through the nested visits, since inserting into a std::map does not move its
    // other elements.
    Mark& mark = marks[name];
    if (mark == Mark::kVisiting) {
      // Cuts off the part of the stack that leads up to the cycle: when x needs a, a needs b and b
      // needs a, the text is "a -> b -> a", without x.
      auto first = std::find(stack.begin(), stack.end(), name);
      std::vector<std::string> path(first, stack.end());
      path.push_back(name);
      return apperrors::Wrapf(apperrors::ErrCircularDependency, joinNames(path, " -> "));
    }
    if (mark == Mark::kVisited) return std::nullopt;
    auto it = modules_.find(name);
    if (it == modules_.end()) return apperrors::Wrapf(apperrors::ErrModuleDependencyNotFound, Quote(name));
    mark = Mark::kVisiting;
    stack.push_back(name);
    auto leave = [&] {
      stack.pop_back();
      marks[name] = Mark::kVisited;
    };
    for (const auto& raw : it->second->DependsOn()) {
      std::string dep(TrimSpace(raw));
      std::optional<Err> e;
      if (dep.empty()) {
        e = apperrors::Wrapf(apperrors::ErrModuleDependencyNameEmpty,
                             fmt::format("module {} has an empty dependency name", Quote(name)));
      } else if (dep == name) {
        e = apperrors::Wrapf(apperrors::ErrModuleSelfDependency, Quote(name));
      } else {
        e = visit(dep);
      }
      if (e) {
        leave();
        return e;
      }
    }
    out.push_back(Entry{name, it->second});
    leave();
    return std::nullopt;
  };

  for (const auto& name : moduleOrder_) {
    if (marks[name] != Mark::kUnvisited) continue;
    if (auto e = visit(name)) return *e;
  }
  return out;
}

// Shared by init and start; call does the work for one module. The outcome holds the number of
// modules finished, whether a module caused the error, and the error itself, from which the caller
// works out what to roll back.
Manager::PhaseOutcome Manager::runPhase(const Context& ctx, std::string_view phaseSpan, std::string_view modulePrefix,
                                        std::string_view verb, const Entries& mods, const ModuleCall& call,
                                        Timings& timings) {
  auto [phaseCtx, span] =
      startSpan(*tracer_, *logger_, ctx, phaseSpan, {{"zividiv.module_count", static_cast<std::int64_t>(mods.size())}});
  for (std::size_t i = 0; i < mods.size(); ++i) {
    // Tested before each module, so a cancelled context ends the phase between modules. If that
    // happens after two of five, the outcome is 2 with no module to blame.
    if (auto reason = phaseCtx.Err()) {
      span->End();
      return {i, false, reason->Wrap(fmt::format("{} cancelled", verb))};
    }
    const Entry& e = mods[i];
    auto [modCtx, modSpan] = startSpan(*tracer_, *logger_, phaseCtx, fmt::format("{}:{}", modulePrefix, e.name),
                                       {{"zividiv.module_name", e.name}});
    auto t0 = std::chrono::steady_clock::now();
    auto r = call(*e.module, modCtx);
    // Stored before the result is examined, so a module that failed has a timing too.
    timings[e.name] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    if (!r) {
      modSpan->RecordError(r.error());
      modSpan->End();
      span->RecordError(r.error());
      span->End();
      return {i, true, r.error().Wrap(fmt::format("failed to {} module {}", verb, Quote(e.name)))};
    }
    modSpan->End();
  }
  span->End();
  return {mods.size(), false, std::nullopt};
}

Result<> Manager::InitModules(const Context& ctx) {
  {
    std::lock_guard<std::mutex> sl(stateMu_);
    if (state_ != LifecycleState::kConfiguring) {
      return apperrors::Wrapf(apperrors::ErrInvalidLifecycleState,
                              fmt::format("InitModules called in {} state", quotedState(state_)));
    }
    // Set in the same locked step as the test, so a second concurrent call is refused. The lock is
    // then released, because Init may call RegisterService, which takes stateMu_.
    state_ = LifecycleState::kInitializing;
  }
  auto clearOrder = [this] {
    std::unique_lock<std::shared_mutex> lk(mu_);
    orderedMods_.clear();
  };
  Entries order;
  // The error is carried out of the locked block because finalizeFailure leads to closeEventBus
  // and clearOrder, which both lock mu_ themselves.
  std::optional<Err> sortErr;
  {
    std::unique_lock<std::shared_mutex> lk(mu_);
    auto sorted = sortModules();
    if (!sorted) {
      orderedMods_.clear();
      sortErr = sorted.error();
    } else {
      orderedMods_ = *sorted;
      order = std::move(*sorted);
    }
  }
  if (sortErr) return finalizeFailure(ctx, *sortErr, {}, "init rollback", clearOrder);

  auto t0 = std::chrono::steady_clock::now();
  Timings timings;
  auto out = runPhase(
      ctx, "InitModules", "InitModule", "init", order, [this](Module& m, const Context& c) { return m.Init(c, *this); },
      timings);
  {
    std::unique_lock<std::shared_mutex> lk(timingsMu_);
    initTotal_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    initTimings_ = std::move(timings);
  }
  // If b fails in the order a, b, c, out.done is 1 and the rollback covers a alone.
  if (out.err) {
    // The module that failed is not stopped: its Init did not succeed.
    Entries done(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(out.done));
    return finalizeFailure(ctx, *out.err, done, "init rollback", clearOrder);
  }
  setState(LifecycleState::kInitialized);
  return {};
}

Result<> Manager::StartModules(const Context& ctx) {
  {
    std::lock_guard<std::mutex> sl(stateMu_);
    if (state_ != LifecycleState::kInitialized) {
      return apperrors::Wrapf(apperrors::ErrInvalidLifecycleState,
                              fmt::format("StartModules called in {} state", quotedState(state_)));
    }
    state_ = LifecycleState::kStarting;
  }
  Entries order;
  {
    std::shared_lock<std::shared_mutex> lk(mu_);
    order = orderedMods_;
  }
  auto t0 = std::chrono::steady_clock::now();
  Timings timings;
  auto out = runPhase(
      ctx, "StartModules", "StartModule", "start", order,
      [](Module& m, const Context& c) -> Result<> {
        if (auto* s = dynamic_cast<Starter*>(&m)) return s->Start(c);
        return {};
      },
      timings);
  {
    std::unique_lock<std::shared_mutex> lk(timingsMu_);
    startTotal_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    startTimings_ = std::move(timings);
  }
  // With a started and b failing, out.done is 1 and n is 2, so b and then a are stopped. A phase
  // cancelled before b gives n = 1.
  if (out.err) {
    // A module whose Start failed may have half started: it is stopped first.
    std::size_t n = out.done + (out.fromModule ? 1 : 0);
    Entries done(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n));
    return finalizeFailure(ctx, *out.err, done, "start rollback", {});
  }
  setState(LifecycleState::kRunning);
  return {};
}

// Winds down after a failed phase and returns the errors joined, the phase error first. Tasks are
// waited for before modules are stopped, since they may still be using them, and the bus closes
// after the modules. errs holds at least phaseErr, so the joined result does have an error to
// return. Call it with neither stateMu_ nor mu_ held.
Err Manager::finalizeFailure(const Context& ctx, Err phaseErr, const Entries& rollbackMods, std::string_view phase,
                             const std::function<void()>& cleanup) {
  std::vector<Err> errs{std::move(phaseErr)};
  if (auto e = waitForTasks(ctx)) errs.push_back(*e);
  if (auto e = rollback(ctx, rollbackMods, phase)) errs.push_back(*e);
  if (auto e = closeEventBus(ctx)) errs.push_back(*e);
  if (cleanup) cleanup();
  setState(LifecycleState::kStopped);
  return apperrors::JoinResult(std::move(errs)).error();
}

// Goes backwards so that a module stops before those it depends on. One failing Stop does not keep
// the rest from being stopped.
std::optional<Err> Manager::rollback(const Context& ctx, const Entries& mods, std::string_view phase) {
  std::vector<std::optional<Err>> errs;
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) errs.push_back(stopModule(ctx, *it, phase));
  return apperrors::Join(std::move(errs));
}

// A module that is no Stopper counts as stopped. A failure is both logged and returned, so the
// caller can note it and go on with the next module.
std::optional<Err> Manager::stopModule(const Context& ctx, const Entry& e, std::string_view phase) {
  auto* s = dynamic_cast<Stopper*>(e.module.get());
  if (!s) return std::nullopt;
  auto r = s->Stop(ctx);
  if (r) return std::nullopt;
  logger_->Error("failed to stop module", "module", e.name, "phase", phase, "error", r.error());
  return r.error().Wrap(fmt::format("failed to stop module {} during {}", Quote(e.name), phase));
}

std::optional<Err> Manager::closeEventBus(const Context& ctx) {
  // The pointer is copied out so that Close runs without mu_ held.
  std::shared_ptr<::zz::zividiv::EventBus> bus;
  {
    std::shared_lock<std::shared_mutex> lk(mu_);
    bus = eventBus_;
  }
  if (!bus) return std::nullopt;
  logger_->Info("closing event bus");
  auto r = bus->Close(ctx);
  if (r) return std::nullopt;
  return r.error().Wrap("failed to close event bus");
}

// Can be called before init, between init and start, or while running. Once stopping or stopped it
// returns success at once, without waiting for a stop in progress. Errors are collected and do not
// cut the shutdown short.
Result<> Manager::StopModules(const Context& ctx) {
  {
    std::lock_guard<std::mutex> sl(stateMu_);
    switch (state_) {
      case LifecycleState::kConfiguring:
      case LifecycleState::kInitialized:
      case LifecycleState::kRunning: {
        // Go tests the state under the same lock, so from here on it refuses new tasks, and the
        // cancel below tells the running ones to end.
        state_ = LifecycleState::kStopping;
        std::lock_guard<std::mutex> tl(tasks_->mu);
        tasks_->cancel();
        break;
      }
      case LifecycleState::kInitializing:
      case LifecycleState::kStarting:
        return apperrors::Wrapf(
            apperrors::ErrInvalidLifecycleState,
            fmt::format("StopModules called while InitModules/StartModules is in progress ({}); cancel its context "
                        "and wait for it to return instead",
                        quotedState(state_)));
      case LifecycleState::kStopping:
      case LifecycleState::kStopped: return {};
      default:
        return apperrors::Wrapf(apperrors::ErrInvalidLifecycleState,
                                fmt::format("StopModules called in {} state", quotedState(state_)));
    }
  }
  auto [stopCtx, span] = startSpan(*tracer_, *logger_, ctx, "StopModules", {});
  std::vector<Err> errs;
  if (auto e = waitForTasks(stopCtx)) errs.push_back(*e);
  Entries mods;
  {
    std::shared_lock<std::shared_mutex> lk(mu_);
    // Empty if init never ran, and then the loop below does nothing.
    mods = orderedMods_;
  }
  span->SetAttributes({{"zividiv.module_count", static_cast<std::int64_t>(mods.size())}});
  // An ended context is reported but does not skip the modules: each Stopper still gets its Stop
  // call, with a context derived from it.
  if (auto reason = stopCtx.Err()) {
    errs.push_back(reason->Wrap("stop context already done before stopping modules"));
  }
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
    auto [modCtx, modSpan] =
        startSpan(*tracer_, *logger_, stopCtx, "StopModule:" + it->name, {{"zividiv.module_name", it->name}});
    if (auto e = stopModule(modCtx, *it, "stop")) {
      modSpan->RecordError(*e);
      errs.push_back(*e);
    }
    modSpan->End();
  }
  if (auto e = closeEventBus(stopCtx)) errs.push_back(*e);
  setState(LifecycleState::kStopped);
  span->End();
  return apperrors::JoinResult(std::move(errs));
}

Result<TaskHandle> Manager::Go(const Context& ctx, std::string_view rawName, TaskFunc fn) {
  std::string name(TrimSpace(rawName));
  if (name.empty()) return apperrors::ErrTaskNameEmpty;
  if (!fn) return Err("task function must not be nil");
  // Held until the thread is started, so a concurrent StopModules either changes the state first,
  // and the task is refused, or comes later and finds the task in running.
  std::lock_guard<std::mutex> sl(stateMu_);
  if (state_ == LifecycleState::kStopping || state_ == LifecycleState::kStopped) {
    return apperrors::Wrapf(apperrors::ErrRegistryLocked,
                            fmt::format("cannot start task {} while in {} state", Quote(name), quotedState(state_)));
  }
  auto handle = std::make_shared<TaskHandle::State>(name);
  TaskRun run{tasks_, tracer_, *logger_, panicPolicy_, handle, Context::Background(), {}, std::move(fn)};
  {
    std::lock_guard<std::mutex> tl(tasks_->mu);
    // A failed phase cancels the task context while the state is still initializing or starting,
    // so the state test alone would let a new task through.
    if (tasks_->ctx.Done()) {
      return apperrors::Wrapf(apperrors::ErrRegistryLocked,
                              fmt::format("cannot start task {} while shutting down", Quote(name)));
    }
    if (tasks_->running.count(name)) return apperrors::Wrapf(apperrors::ErrTaskAlreadyExists, "task " + Quote(name));
    tasks_->running.emplace(name, handle);
    // Derived from the shared context: one cancel there reaches every task, while run.cancel ends
    // just this one.
    auto [c, cancel] = Context::WithCancel(tasks_->ctx);
    run.ctx = std::move(c);
    run.cancel = std::move(cancel);
  }
  // The task keeps the caller's trace but not its lifetime: ending the
  // caller's context does not end the task.
  run.ctx = tracer_->ContextWithSpanContext(run.ctx, tracer_->SpanContextFromContext(ctx));
  // Copied because run is moved into the thread, while the catch block still needs the function.
  CancelFunc cancel = run.cancel;
  // std::thread throws system_error when no thread can be created. The entry is then taken out
  // again, since no thread would ever finish it and the name would stay in use.
  try {
    std::thread(superviseTask, std::move(run)).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> tl(tasks_->mu);
      tasks_->running.erase(name);
    }
    cancel();
    return zz::base::Errorf("cannot start task {}: {}", Quote(name), e.what());
  }
  return TaskHandle(handle);
}

// Cancels the tasks, waits for them until ctx is done, and returns the failures gathered since the
// last wait as one error. Failures of tasks that finished earlier are included even when nothing
// is running now.
std::optional<Err> Manager::waitForTasks(const Context& ctx) {
  std::vector<std::shared_ptr<TaskHandle::State>> snapshot;
  CancelFunc cancel;
  {
    std::lock_guard<std::mutex> lk(tasks_->mu);
    for (const auto& [name, h] : tasks_->running) snapshot.push_back(h);
    cancel = tasks_->cancel;
  }
  cancel();
  if (!snapshot.empty()) {
    logger_->Info("waiting for supervised tasks to finish", "task_count", snapshot.size());
    // Every wait ends with the same context, so waiting for one after the
    // other takes no longer than waiting for all at once.
    for (const auto& h : snapshot) h->waitFor(ctx);
  }
  std::vector<Err> errs;
  std::vector<std::string> stillRunning;
  {
    std::lock_guard<std::mutex> lk(tasks_->mu);
    // Swapping empties the stored list, so a failure reported by this wait is not reported again
    // by the next.
    errs.swap(tasks_->errs);
    if (!snapshot.empty()) {
      for (const auto& [name, h] : tasks_->running) stillRunning.push_back(name);
    }
  }
  if (!snapshot.empty()) {
    if (auto reason = ctx.Err()) {
      std::string msg = "timed out waiting for tasks to finish: " + reason->Message();
      if (!stillRunning.empty()) msg += " (still running: " + joinNames(stillRunning, ", ") + ")";
      errs.push_back(reason->WrapAs(std::move(msg)));
    }
  }
  {
    std::lock_guard<std::mutex> lk(tasks_->mu);
    tasks_->reset();
  }
  return apperrors::Join(std::vector<std::optional<Err>>(errs.begin(), errs.end()));
}

// Entries follow the map and so come sorted by name. Holding mu keeps tasks from finishing halfway
// through the list, since superviseTask needs it for that step.
std::vector<TaskDiagnostic> Manager::taskDiagnostics() const {
  std::vector<TaskDiagnostic> out;
  std::lock_guard<std::mutex> lk(tasks_->mu);
  for (const auto& [name, h] : tasks_->running) {
    TaskDiagnostic t{name, h->done.load(std::memory_order_acquire), {}};
    if (t.Done) {
      if (auto err = TaskHandle(h).Err()) t.Err = err->Message();
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Still open while initializing, so modules can publish services from Init; in later states it is
// refused.
Result<> Manager::RegisterService(std::string_view rawName, ServiceValue service) {
  std::lock_guard<std::mutex> sl(stateMu_);
  if (state_ != LifecycleState::kConfiguring && state_ != LifecycleState::kInitializing) {
    return apperrors::Wrapf(apperrors::ErrRegistryLocked,
                            fmt::format("cannot register service while in {} state", quotedState(state_)));
  }
  std::unique_lock<std::shared_mutex> lk(mu_);
  std::string name(TrimSpace(rawName));
  if (name.empty()) return apperrors::ErrServiceNameEmpty;
  if (service.IsNil()) return apperrors::ErrServiceNil;
  if (services_.count(name)) return apperrors::Wrapf(apperrors::ErrServiceAlreadyRegistered, Quote(name));
  services_.emplace(name, std::move(service));
  // Logged while stateMu_ and mu_ are held, so a log writer must not call back into manager
  // methods that take either of them.
  logger_->Info("registered service", "service", name);
  return {};
}

Result<ServiceValue> Manager::ResolveService(std::string_view rawName) const {
  // Trimmed in the same way as in RegisterService, so " x " finds the service stored as "x". There
  // is no state test, so lookups work in every state.
  std::string_view name = TrimSpace(rawName);
  if (name.empty()) return apperrors::ErrServiceNameEmpty;
  std::shared_lock<std::shared_mutex> lk(mu_);
  auto it = services_.find(std::string(name));
  if (it == services_.end()) return apperrors::Wrapf(apperrors::ErrServiceNotFound, Quote(name));
  return it->second;
}

}  // namespace zz::zividiv
