/*
 * Drives managers through registration, initialisation, start, stop and background tasks, and
 * compares the outcome with exact error texts, call orders, log lines and trace spans. Test
 * modules share a Journal that collects entries such as "init:a" and "stop:a", so one list of
 * strings shows both which modules were called and in what order. Several failures from one call
 * arrive as one error whose parts are joined by newlines, and the order of those parts is asserted
 * too. Since a manager runs through its lifecycle once, each scenario builds its own. Rewording a
 * message in the manager therefore breaks tests here.
 */
#include "zividiv/manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "zividiv/apperrors/apperrors.h"
#include "zividiv/test_support.h"

namespace zz::zividiv {
namespace {

using testing::CountingBus;
using testing::FullModule;
using testing::Gate;
using testing::Journal;
using testing::LogCapture;
using testing::newManager;
using testing::PlainModule;
using zz::base::Context;
using zz::base::Result;
using Strings = std::vector<std::string>;

// Expected log lines are compared as whole strings, so the captured logger has to stamp exactly
// this time. The trailing space matters: the expectations append "level=" directly to it.
constexpr std::string_view kTime = "time=2026-01-02T03:04:05.000Z ";

// Gives a manager a configuration loader, so that it logs no warning.
Option withNoopConfig() {
  // Without a loader the warning would be the first captured line, and tests that look at the
  // first line or at the complete list would fail.
  return WithConfigLoader([](std::any) -> Result<> { return {}; });
}

TEST(Manager, ConstructionDefaultsAndPanicPolicy) {
  LogCapture log;
  // Calls NewManager itself rather than the newManager helper, because the Result and the log
  // output of construction are what is being checked.
  auto m = NewManager({WithLogger(log.logger())});
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)->State(), LifecycleState::kConfiguring);
  EXPECT_EQ(log.lines(), Strings{std::string(kTime) +
                                 "level=WARN msg=\"no config loader configured; GetConfig will return an error until "
                                 "WithConfigLoader is used\""});
  // An empty target is enough: the missing loader has to be reported whatever is passed in.
  auto noLoader = (*m)->GetConfig(std::any());
  ASSERT_FALSE(noLoader);
  EXPECT_EQ(noLoader.error().Message(), "no config loader configured");
  EXPECT_TRUE(apperrors::Is(noLoader.error(), apperrors::ErrNoConfigLoader));

  LogCapture quiet;
  auto withLoader = NewManager({WithLogger(quiet.logger()), WithConfigLoader([](std::any target) -> Result<> {
                                  *std::any_cast<int*>(target) = 42;
                                  return {};
                                })});
  ASSERT_TRUE(withLoader);
  int value = 0;
  // The std::any holds an int*, which is the exact type the loader casts to; any_cast throws
  // std::bad_any_cast on any other type, even a pointer to a different integer type.
  ASSERT_TRUE((*withLoader)->GetConfig(&value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(quiet.lines().empty());

  // PanicPolicy has int as its fixed underlying type, so casting 3 or -1 is well defined and gives
  // a value that matches neither enumerator. The number then shows up in the message, as in
  // "invalid panic policy: 3".
  for (int policy : {3, -1}) {
    auto bad = NewManager({WithLogger(quiet.logger()), WithPanicPolicy(static_cast<PanicPolicy>(policy))});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "invalid panic policy: " + std::to_string(policy));
    EXPECT_TRUE(apperrors::Is(bad.error(), apperrors::ErrInvalidPanicPolicy));
  }
}

TEST(LifecycleState, Names) {
  // Uses plain numbers so that renumbering the enumerators fails here just as a changed name does.
  // 7 and -1 are the neighbours of the valid range 0 to 6.
  const std::pair<int, std::string_view> cases[] = {{0, "configuring"}, {1, "initializing"}, {2, "initialized"},
                                                    {3, "starting"},    {4, "running"},      {5, "stopping"},
                                                    {6, "stopped"},     {7, "unknown"},      {-1, "unknown"}};
  for (auto [v, name] : cases) EXPECT_EQ(String(static_cast<LifecycleState>(v)), name) << v;
}

TEST(Manager, RegisterModuleRefusals) {
  auto j = std::make_shared<Journal>();
  auto m = newManager();
  // The blanks and the tab check that names are trimmed before they are stored. The third case
  // below registers the bare name and must collide with this one, and the contract at the end must
  // report it without padding.
  ASSERT_TRUE(m->RegisterModule(std::make_shared<PlainModule>("  google-auth \t", Strings{}, j)));
  struct Case {
    std::shared_ptr<Module> module;
    std::string want;
    const apperrors::Error* cond;
  } cases[] = {
      {nullptr, "module must not be nil", &apperrors::ErrModuleNil},
      {std::make_shared<PlainModule>(" \n ", Strings{}, j), "module name must not be empty",
       &apperrors::ErrModuleNameEmpty},
      {std::make_shared<PlainModule>("google-auth", Strings{}, j), "module already registered: \"google-auth\"",
       &apperrors::ErrModuleAlreadyRegistered},
  };
  for (const auto& c : cases) {
    auto r = m->RegisterModule(c.module);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(apperrors::Is(r.error(), *c.cond)) << c.want;
  }
  // The refusals must leave no trace: the same manager still initialises and starts with the one
  // module it accepted.
  ASSERT_TRUE(m->InitModules(Context::Background()));
  ASSERT_TRUE(m->StartModules(Context::Background()));
  // The module is valid and its name unused, so only the lifecycle state can be the reason for the
  // refusal.
  auto late = m->RegisterModule(std::make_shared<PlainModule>("late", Strings{}, j));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(),
            "registry is locked: cannot register services after initialization: cannot register module while in "
            "\"running\" state");
  EXPECT_TRUE(apperrors::Is(late.error(), apperrors::ErrRegistryLocked));
  EXPECT_EQ(m->ModuleContract().Modules.at(0).Name, "google-auth");
  // The single entry is the init of "google-auth". A PlainModule adds nothing when the manager
  // starts, and none of the refused modules was called.
  EXPECT_EQ(j->calls().size(), 1u);
}

TEST(Manager, DependencyOrderKeepsRegistrationOrderForTies) {
  auto j = std::make_shared<Journal>();
  auto m = newManager();
  // "tasks" is reached first and pulls "auth" in ahead of itself.
  for (auto [name, deps] : std::vector<std::pair<std::string, Strings>>{
           {"tasks", {" auth"}}, {"auth", {}}, {"docs", {"auth"}}, {"mail", {}}, {"drive", {"docs", "auth"}}}) {
    // The leading blank in " auth" checks that dependency names are trimmed like module names;
    // taken literally, it would match no registered module.
    ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>(name, deps, j)));
  }
  ASSERT_TRUE(m->InitModules(Context::Background()));
  EXPECT_EQ(m->State(), LifecycleState::kInitialized);
  ASSERT_TRUE(m->StartModules(Context::Background()));
  EXPECT_EQ(m->State(), LifecycleState::kRunning);
  ASSERT_TRUE(m->StopModules(Context::Background()));
  EXPECT_EQ(m->State(), LifecycleState::kStopped);
  // Going through the registration order, "tasks" brings in "auth" first, giving auth, tasks.
  // "auth" is then already placed, "docs" and "mail" follow, and "drive" finds both its
  // dependencies placed. Start repeats this order and stop is its exact reverse.
  EXPECT_EQ(j->calls(), (Strings{"init:auth", "init:tasks", "init:docs", "init:mail", "init:drive",       //
                                 "start:auth", "start:tasks", "start:docs", "start:mail", "start:drive",  //
                                 "stop:drive", "stop:mail", "stop:docs", "stop:tasks", "stop:auth"}));
}

// Dependencies are checked in InitModules and not on registration, because a module may name one
// that is registered after it. In the third case the walk goes from a to b to c and meets b again;
// the message reads "b -> c -> b", listing only the cycle and not the path that led to it. In the
// second case x has no dependencies at all, yet it is not initialised either, since the whole
// order must be known before the first call.
TEST(Manager, OrderingFailuresRunNoInit) {
  struct Case {
    std::vector<std::pair<std::string, Strings>> modules;
    std::string want;
    const apperrors::Error* cond;
  } cases[] = {
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}},
       "circular dependency detected: a -> b -> c -> a",
       &apperrors::ErrCircularDependency},
      {{{"x", {}}, {"a", {"b"}}, {"b", {"a"}}},
       "circular dependency detected: a -> b -> a",
       &apperrors::ErrCircularDependency},
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}},
       "circular dependency detected: b -> c -> b",
       &apperrors::ErrCircularDependency},
      {{{"a", {"ghost"}}}, "module dependency not found: \"ghost\"", &apperrors::ErrModuleDependencyNotFound},
      {{{"a", {"  "}}},
       "module dependency name must not be empty: module \"a\" has an empty dependency name",
       &apperrors::ErrModuleDependencyNameEmpty},
      {{{"a", {" a "}}}, "module cannot depend on itself: \"a\"", &apperrors::ErrModuleSelfDependency},
  };
  for (const auto& c : cases) {
    auto j = std::make_shared<Journal>();
    auto bus = std::make_shared<CountingBus>();
    auto m = newManager({WithEventBus(bus)});
    for (const auto& [name, deps] : c.modules)
      ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>(name, deps, j)));
    auto r = m->InitModules(Context::Background());
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(apperrors::Is(r.error(), *c.cond));
    EXPECT_TRUE(j->calls().empty()) << c.want;
    // A failed ordering counts as a failed phase: although no module ran, the bus is closed once
    // and the state is final, so correcting the dependencies takes a new manager.
    EXPECT_EQ(m->State(), LifecycleState::kStopped);
    EXPECT_EQ(bus->closes.load(), 1);
    EXPECT_TRUE(m->Diagnostics().Timings.ModuleInit.empty());
  }
}

// Drops the durations, which differ from run to run, and keeps the names in the order the
// diagnostics report them.
Strings timingNames(const std::vector<ModuleTiming>& ts) {
  Strings out;
  for (const auto& t : ts) out.push_back(t.Name);
  return out;
}

TEST(Manager, FailedInitRollsBackCompletedModulesInReverse) {
  auto j = std::make_shared<Journal>();
  auto bus = std::make_shared<CountingBus>();
  auto m = newManager({WithEventBus(bus)});
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{}, j)));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("b", Strings{"a"}, j)));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>(
      "c", Strings{"b"}, j, [](const Context&, Registry&) -> Result<> { return zz::base::Error("boom"); })));
  // "d" depends on the module that fails, so it must appear neither among the init calls nor among
  // the stop calls.
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("d", Strings{"c"}, j)));

  auto r = m->InitModules(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to init module \"c\": boom");
  // Only modules whose init succeeded are rolled back, dependants before their dependencies. "c"
  // failed in its own init and therefore gets no stop call.
  EXPECT_EQ(j->calls(), (Strings{"init:a", "init:b", "init:c", "stop:b", "stop:a"}));
  EXPECT_EQ(m->State(), LifecycleState::kStopped);
  EXPECT_EQ(bus->closes.load(), 1);
  auto t = m->Diagnostics().Timings;
  // The failed module has a timing as well, since its call did run; "d" has none. The phase total
  // is recorded in spite of the failure.
  EXPECT_EQ(timingNames(t.ModuleInit), (Strings{"a", "b", "c"}));
  EXPECT_GT(t.InitModules, 0);
  EXPECT_TRUE(t.ModuleStart.empty());

  // Nothing leaves "stopped"; a stop after the failure does nothing more.
  auto again = m->InitModules(Context::Background());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "invalid lifecycle state: InitModules called in \"stopped\" state");
  auto start = m->StartModules(Context::Background());
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Message(), "invalid lifecycle state: StartModules called in \"stopped\" state");
  // Stopping a manager that is already stopped succeeds. The journal must still hold the five
  // entries from above and the bus its single close, so no cleanup runs twice.
  EXPECT_TRUE(m->StopModules(Context::Background()));
  EXPECT_EQ(j->calls().size(), 5u);
  EXPECT_EQ(bus->closes.load(), 1);
}

TEST(Manager, FailedStartStopsTheFailedModuleFirst) {
  auto j = std::make_shared<Journal>();
  auto m = newManager();
  for (std::string name : {"a", "b", "c", "d"}) {
    testing::StepFn start;
    // The other modules keep an empty function and start without error, which makes "c" the only
    // source of failure.
    if (name == "c") start = [](const Context&) -> Result<> { return zz::base::Error("no port"); };
    ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>(name, Strings{}, j, testing::InitFn{}, start)));
  }
  ASSERT_TRUE(m->InitModules(Context::Background()));
  auto r = m->StartModules(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to start module \"c\": no port");
  // Unlike a failed init, a failed start does stop the failing module, and does so first. "d" was
  // initialised but gets no stop call, because the rollback covers just the modules whose start
  // was called.
  EXPECT_EQ(j->calls(), (Strings{"init:a", "init:b", "init:c", "init:d", "start:a", "start:b", "start:c", "stop:c",
                                 "stop:b", "stop:a"}));
  EXPECT_EQ(m->State(), LifecycleState::kStopped);
  auto t = m->Diagnostics().Timings;
  EXPECT_EQ(timingNames(t.ModuleInit), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(timingNames(t.ModuleStart), (Strings{"a", "b", "c"}));
  EXPECT_GT(t.StartModules, 0);
}

TEST(Manager, ContextEndedBeforeStartStartsAndStopsNothing) {
  auto j = std::make_shared<Journal>();
  auto m = newManager();
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{}, j)));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("b", Strings{}, j)));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  // The context is cancelled after a successful init, so the manager has to notice it before it
  // calls the first start function.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = m->StartModules(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "start cancelled: context canceled");
  EXPECT_TRUE(r.error().Is(zz::base::ErrCanceled));
  // No start was called, so the rollback has nothing to stop, even though both modules were
  // initialised. The state still becomes final.
  EXPECT_EQ(j->calls(), (Strings{"init:a", "init:b"}));
  EXPECT_EQ(m->State(), LifecycleState::kStopped);
}

TEST(Manager, StopBeforeAndBetweenPhases) {
  {  // An empty manager runs through the whole lifecycle.
    auto m = newManager();
    ASSERT_TRUE(m->InitModules(Context::Background()));
    auto again = m->InitModules(Context::Background());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "invalid lifecycle state: InitModules called in \"initialized\" state");
    EXPECT_TRUE(apperrors::Is(again.error(), apperrors::ErrInvalidLifecycleState));
    // A call refused because of the state changes nothing, in contrast to a phase that fails. That
    // is why StartModules can still succeed next.
    EXPECT_EQ(m->State(), LifecycleState::kInitialized);
    ASSERT_TRUE(m->StartModules(Context::Background()));
    EXPECT_EQ(m->State(), LifecycleState::kRunning);
    ASSERT_TRUE(m->StopModules(Context::Background()));
    ASSERT_TRUE(m->StopModules(Context::Background()));
    EXPECT_EQ(m->State(), LifecycleState::kStopped);
  }
  {  // Before InitModules: no module is stopped, the bus is closed.
    auto j = std::make_shared<Journal>();
    auto bus = std::make_shared<CountingBus>();
    auto m = newManager({WithEventBus(bus)});
    ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{}, j)));
    ASSERT_TRUE(m->StopModules(Context::Background()));
    EXPECT_EQ(m->State(), LifecycleState::kStopped);
    EXPECT_EQ(bus->closes.load(), 1);
    EXPECT_TRUE(j->calls().empty());
    // A stop before the first phase is final too: the registered module can no longer be
    // initialised.
    EXPECT_FALSE(m->InitModules(Context::Background()));
  }
  {  // After InitModules, before StartModules: reverse dependency order.
    auto j = std::make_shared<Journal>();
    auto m = newManager();
    ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{"b"}, j)));
    ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("b", Strings{}, j)));
    ASSERT_TRUE(m->RegisterModule(std::make_shared<PlainModule>("c", Strings{}, j)));
    ASSERT_TRUE(m->InitModules(Context::Background()));
    ASSERT_TRUE(m->StopModules(Context::Background()));
    // "a" is registered first but depends on "b", so "b" is initialised before it. "c" comes last
    // and would be stopped first, but a PlainModule leaves no stop entry, so the stop calls begin
    // with "a".
    EXPECT_EQ(j->calls(), (Strings{"init:b", "init:a", "init:c", "stop:a", "stop:b"}));
  }
}

TEST(Manager, StopRefusedWhileAPhaseRuns) {
  auto m = newManager();
  // Stays empty if the init function never runs, which lets the check below tell "not called" from
  // "called and accepted".
  std::optional<Result<>> inside;
  ASSERT_TRUE(m->RegisterModule(
      std::make_shared<PlainModule>("a", Strings{}, nullptr, [&](const Context&, Registry&) -> Result<> {
        // Runs on the thread that is inside InitModules. The call has to return an error at once:
        // waiting for the phase to end would deadlock, as the phase is itself waiting for this
        // function. It also relies on the manager holding no lock while a module runs.
        inside = m->StopModules(Context::Background());
        return {};
      })));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  ASSERT_TRUE(inside && !*inside);
  EXPECT_EQ(inside->error().Message(),
            "invalid lifecycle state: StopModules called while InitModules/StartModules is in progress "
            "(\"initializing\"); cancel its context and wait for it to return instead");
  // The refused stop neither fails the phase nor changes its outcome; the manager goes on to
  // "initialized" as usual.
  EXPECT_EQ(m->State(), LifecycleState::kInitialized);
}

TEST(Manager, StopCarriesOnAfterFailuresAndJoinsThem) {
  auto j = std::make_shared<Journal>();
  LogCapture log;
  // The error given here is what closing the bus returns, and it becomes the last part of the
  // joined failure.
  auto bus = std::make_shared<CountingBus>(zz::base::Error("bus gone"));
  auto m = newManager({WithLogger(log.logger()), WithEventBus(bus), withNoopConfig()});
  auto failStop = [](const Context&) -> Result<> { return zz::base::Error("stuck"); };
  ASSERT_TRUE(m->RegisterModule(
      std::make_shared<FullModule>("a", Strings{}, j, testing::InitFn{}, testing::StepFn{}, failStop)));
  ASSERT_TRUE(m->RegisterModule(
      std::make_shared<FullModule>("b", Strings{}, j, testing::InitFn{}, testing::StepFn{}, failStop)));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  ASSERT_TRUE(m->StartModules(Context::Background()));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The context is already over before the stop begins. This is reported, but both modules must
  // still be stopped and the bus closed.
  cancel();
  auto r = m->StopModules(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "stop context already done before stopping modules: context canceled\n"
            "failed to stop module \"b\" during stop: stuck\n"
            "failed to stop module \"a\" during stop: stuck\n"
            "failed to close event bus: bus gone");
  // The joined error still matches the condition of one of its parts, so callers need not take the
  // text apart.
  EXPECT_TRUE(apperrors::Is(r.error(), zz::base::ErrCanceled));
  EXPECT_EQ(m->State(), LifecycleState::kStopped);
  // The whole list is compared. The two module failures are logged as they happen, while the ended
  // context and the failed bus close show up only in the returned error.
  EXPECT_EQ(log.lines(),
            (Strings{
                std::string(kTime) + "level=ERROR msg=\"failed to stop module\" module=b phase=stop error=stuck",
                std::string(kTime) + "level=ERROR msg=\"failed to stop module\" module=a phase=stop error=stuck",
                std::string(kTime) + "level=INFO msg=\"closing event bus\"",
            }));
}

TEST(Manager, FailedPhaseJoinsTaskRollbackAndBusFailuresInOrder) {
  auto j = std::make_shared<Journal>();
  auto bus = std::make_shared<CountingBus>(zz::base::Error("bus gone"));
  auto m = newManager({WithEventBus(bus)});
  ASSERT_TRUE(m->RegisterModule(
      std::make_shared<FullModule>("a", Strings{}, j, testing::InitFn{}, testing::StepFn{},
                                   [](const Context&) -> Result<> { return zz::base::Error("stuck"); })));
  ASSERT_TRUE(m->RegisterModule(
      std::make_shared<FullModule>("b", Strings{}, j, [](const Context& ctx, Registry& r) -> Result<> {
        // Go is accepted during the init phase. The poller ends only when its context does, so it
        // is still running when "c" fails, and the rollback has to cancel it and wait for it.
        auto h = r.Go(ctx, "poller", [](const Context& tctx) -> Result<> {
          while (!tctx.Done()) (void)tctx.SleepFor(std::chrono::seconds(10));
          return *tctx.Err();
        });
        if (!h) return h.error();
        return {};
      })));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>(
      "c", Strings{}, j, [](const Context&, Registry&) -> Result<> { return zz::base::Error("boom"); })));
  auto r = m->InitModules(Context::Background());
  ASSERT_FALSE(r);
  // The cause comes first, followed by cleanup failures in the order of cleanup: tasks, modules,
  // bus. The poller returns its cancellation as an error, so it counts as a failed task even
  // though the manager cancelled it. "b" stops without error and adds no line.
  EXPECT_EQ(r.error().Message(),
            "failed to init module \"c\": boom\n"
            "task \"poller\" failed: context canceled\n"
            "failed to stop module \"a\" during init rollback: stuck\n"
            "failed to close event bus: bus gone");
  EXPECT_EQ(j->calls(), (Strings{"init:a", "init:b", "init:c", "stop:b", "stop:a"}));
  EXPECT_TRUE(m->Diagnostics().Tasks.empty());
}

TEST(Tasks, ResultsReachHandlesAndTheNextWait) {
  auto m = newManager();
  // Tasks can be started while the manager is still configuring; no phase runs in this test. The
  // padded name checks trimming.
  auto bad = m->Go(Context::Background(), " sync ", [](const Context&) -> Result<> { return zz::base::Error("bad"); });
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Name(), "sync");
  // Wait has to come before the Done and Err checks, because the task runs on its own thread and
  // may not have finished yet.
  auto badResult = bad->Wait();
  ASSERT_FALSE(badResult);
  EXPECT_EQ(badResult.error().Message(), "bad");
  EXPECT_TRUE(bad->Done());
  ASSERT_TRUE(bad->Err());
  EXPECT_EQ(bad->Err()->Message(), "bad");

  // The caller's context does not bound the task; the manager's stop does.
  auto [callerCtx, cancelCaller] = Context::WithCancel(Context::Background());
  auto loop = m->Go(callerCtx, "loop", [](const Context& ctx) -> Result<> {
    while (!ctx.Done()) (void)ctx.SleepFor(std::chrono::seconds(10));
    return *ctx.Err();
  });
  ASSERT_TRUE(loop);
  cancelCaller();
  EXPECT_FALSE(loop->Done());
  EXPECT_FALSE(loop->Err());

  // The duplicate is refused only because "loop" is still running, which also shows that it
  // survived the cancellation of its caller's context.
  auto dup = m->Go(Context::Background(), "loop", [](const Context&) -> Result<> { return {}; });
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "task already exists: task \"loop\"");
  EXPECT_TRUE(apperrors::Is(dup.error(), apperrors::ErrTaskAlreadyExists));
  // A finished task's name is free again.
  auto reuse = m->Go(Context::Background(), "sync", [](const Context&) -> Result<> { return {}; });
  ASSERT_TRUE(reuse);
  EXPECT_TRUE(reuse->Wait());

  auto r = m->StopModules(Context::Background());
  ASSERT_FALSE(r);
  // The failure of "sync" is reported although its handle was already read and a later task of the
  // same name succeeded: neither consumes the recorded error. "loop" ends through the cancellation
  // by the stop and so comes second.
  EXPECT_EQ(r.error().Message(), "task \"sync\" failed: bad\ntask \"loop\" failed: context canceled");
  EXPECT_TRUE(apperrors::Is(r.error(), zz::base::ErrCanceled));
  EXPECT_TRUE(loop->Done());

  auto late = m->Go(Context::Background(), "late", [](const Context&) -> Result<> { return {}; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(),
            "registry is locked: cannot register services after initialization: cannot start task \"late\" while in "
            "\"stopped\" state");
}

TEST(Tasks, RefusedArguments) {
  auto m = newManager();
  auto blank = m->Go(Context::Background(), "  ", [](const Context&) -> Result<> { return {}; });
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "task name must not be empty");
  EXPECT_TRUE(apperrors::Is(blank.error(), apperrors::ErrTaskNameEmpty));
  auto nil = m->Go(Context::Background(), "x", TaskFunc{});
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "task function must not be nil");

  // A default-constructed handle belongs to no task. Its queries answer "not done" and "no error",
  // and Wait returns an error, since there is nothing whose end it could wait for.
  TaskHandle unbacked;
  EXPECT_FALSE(unbacked.Done());
  EXPECT_FALSE(unbacked.Err());
  auto w = unbacked.Wait();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "zividiv: task handle has no backing task to wait for");
  EXPECT_TRUE(apperrors::Is(w.error(), apperrors::ErrTaskHandleNotBacked));
}

TEST(Tasks, AThrowingTaskIsRecordedAndLogged) {
  LogCapture log;
  auto m = newManager({WithLogger(log.logger()), withNoopConfig()});
  auto h =
      m->Go(Context::Background(), "parser", [](const Context&) -> Result<> { throw std::runtime_error("bad index"); });
  ASSERT_TRUE(h);
  // Under the default policy the exception ends as the task's result, so Wait returns an error
  // instead of throwing.
  auto r = h->Wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "panic in background task \"parser\": bad index");
  auto stop = m->StopModules(Context::Background());
  ASSERT_FALSE(stop);
  // The handle gives the bare failure, while the stop puts the task's name in front. That is why
  // "parser" appears twice in this text.
  EXPECT_EQ(stop.error().Message(), "task \"parser\" failed: panic in background task \"parser\": bad index");
  ASSERT_FALSE(log.lines().empty());
  // The exception is logged when it is caught, before the stop is called, so its line comes ahead
  // of any that the stop adds.
  EXPECT_EQ(
      log.lines().front(),
      std::string(kTime) + "level=ERROR msg=\"recovered from background task panic\" task=parser panic=\"bad index\"");
}

TEST(TasksDeathTest, PropagatePolicyEndsTheProcessAfterRecording) {
  // In this style the death test's child process runs the test binary afresh instead of continuing
  // from a bare fork, which matters because the manager and its tasks use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result is recorded before the exception leaves the task's thread, so Wait can return while
  // the process is still alive. The sleep gives the termination time to happen; without it the
  // statement could finish first, and the expectation would fail.
  EXPECT_DEATH(
      {
        auto m = newManager({WithPanicPolicy(PanicPolicy::kPanicPropagate)});
        auto h = m->Go(Context::Background(), "p", [](const Context&) -> Result<> { throw std::runtime_error("x"); });
        (void)h->Wait();
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "");
}

TEST(Tasks, StopTimesOutOnTasksThatOutliveItsContext) {
  auto j = std::make_shared<Journal>();
  LogCapture log;
  auto m = newManager({WithLogger(log.logger()), withNoopConfig()});
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{}, j)));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  // The tasks hold a reference to the gate and outlive the stop, so they must be released and
  // waited for before this scope ends. That is the reason for the last two statements of the test.
  Gate gate;
  std::vector<TaskHandle> handles;
  // Started in reverse alphabetical order, so that "alpha, zeta" in the message proves the names
  // are sorted.
  for (std::string name : {"zeta", "alpha"}) {
    auto h = m->Go(Context::Background(), name, [&gate](const Context&) -> Result<> {
      // Pays no attention to the task's context, so cancelling it cannot end this task and the
      // stop has to run into its time-out.
      gate.wait();
      return {};
    });
    ASSERT_TRUE(h);
    handles.push_back(*h);
  }
  // Stop cancels the tasks before it counts the ones it waits for; "quick"
  // ends once cancelled, but only after Stop has logged its wait, so it is
  // counted and then seen to end in time.
  auto quick = m->Go(Context::Background(), "quick", [&log](const Context& ctx) -> Result<> {
    while (!ctx.Done()) (void)ctx.SleepFor(std::chrono::seconds(10));
    while (log.lines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  });
  ASSERT_TRUE(quick);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto r = m->StopModules(ctx);
  ASSERT_FALSE(r);
  // Three tasks are counted when the wait begins, but "quick" ends in time and is missing from the
  // names. The same expired context is then reported a second time ahead of the module stops,
  // which go ahead regardless.
  EXPECT_EQ(r.error().Message(),
            "timed out waiting for tasks to finish: context deadline exceeded (still running: alpha, zeta)\n"
            "stop context already done before stopping modules: context deadline exceeded");
  EXPECT_TRUE(r.error().Is(zz::base::ErrDeadlineExceeded));
  EXPECT_EQ(j->calls(), (Strings{"init:a", "stop:a"}));
  EXPECT_EQ(m->State(), LifecycleState::kStopped);
  EXPECT_EQ(log.lines().front(),
            std::string(kTime) + "level=INFO msg=\"waiting for supervised tasks to finish\" task_count=3");
  gate.open();
  // The handles keep working after the stop has given up on their tasks, and still deliver the
  // successful results.
  for (const auto& h : handles) EXPECT_TRUE(h.Wait());
}

// Records span names, attributes and errors; its span contexts are valid.
class RecordingTracer : public Tracer {
 public:
  // The fixed identifiers make logged trace fields predictable.
  class Ctx : public SpanContext {
   public:
    bool IsValid() const override { return true; }
    std::string SpanID() const override { return "s1"; }
    std::string TraceID() const override { return "t1"; }
  };
  // Writes to the tracer through a raw pointer, so the tracer has to outlive its spans; the tests
  // keep a shared_ptr to it for their whole length.
  class RecSpan : public Span {
   public:
    RecSpan(RecordingTracer* t, std::string name) : t_(t), name_(std::move(name)) {}
    void End() override { t_->add("end " + name_); }
    void RecordError(const zz::base::Error& e) override { t_->add("error " + name_ + ": " + e.Message()); }
    void SetAttributes(const Attributes& a) override {
      for (const auto& [k, v] : a) t_->add("attr " + name_ + " " + k);
    }

   private:
    RecordingTracer* t_;
    std::string name_;
  };
  Context ContextWithSpanContext(const Context& ctx, std::shared_ptr<const SpanContext>) override { return ctx; }
  // Any context yields the same identifiers, so a span and its parent cannot be told apart by
  // them. The log expectation below therefore has "s1" as both span_id and parent_span_id.
  std::shared_ptr<const SpanContext> SpanContextFromContext(const Context&) override { return std::make_shared<Ctx>(); }
  std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name,
                                                  const Attributes& attrs) override {
    std::string n(name);
    add("start " + n);
    // Records the attribute keys only, so the expectations do not depend on values such as the
    // module count.
    for (const auto& [k, v] : attrs) add("attr " + n + " " + k);
    return {ctx, std::make_shared<RecSpan>(this, n)};
  }
  void add(std::string s) { j.add(std::move(s)); }
  Journal j;
};

TEST(Manager, SpansAroundPhasesAndModules) {
  auto tracer = std::make_shared<RecordingTracer>();
  // The span messages are logged at debug level, so the capture has to be lowered to it.
  LogCapture log(LogLevel::kDebug);
  auto m = newManager({WithTracer(tracer), WithLogger(log.logger()), withNoopConfig()});
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{}, nullptr)));
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>(
      "b", Strings{}, nullptr, [](const Context&, Registry&) -> Result<> { return zz::base::Error("boom"); })));
  EXPECT_FALSE(m->InitModules(Context::Background()));
  // One failure is recorded twice, first on the module's span and then on that of the phase, both
  // times as the bare "boom" without the "failed to init module" prefix. The list ends with the
  // phase span, so stopping "a" in the rollback opens no span of its own.
  EXPECT_EQ(tracer->j.calls(),
            (Strings{"start InitModules", "attr InitModules zividiv.module_count", "start InitModule:a",
                     "attr InitModule:a zividiv.module_name", "end InitModule:a", "start InitModule:b",
                     "attr InitModule:b zividiv.module_name", "error InitModule:b: boom", "end InitModule:b",
                     "error InitModules: boom", "end InitModules"}));
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string(kTime) +
                          "level=DEBUG msg=\"span started\" span_name=InitModules trace_id=t1 span_id=s1 "
                          "parent_span_id=s1");
}

TEST(Manager, StopSpans) {
  auto tracer = std::make_shared<RecordingTracer>();
  auto m = newManager({WithTracer(tracer)});
  ASSERT_TRUE(m->RegisterModule(std::make_shared<FullModule>("a", Strings{}, nullptr)));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  // Remembers how much the init phase has recorded, so that only the entries added by the stop are
  // compared.
  auto before = tracer->j.calls().size();
  ASSERT_TRUE(m->StopModules(Context::Background()));
  auto calls = tracer->j.calls();
  EXPECT_EQ(Strings(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (Strings{"start StopModules", "attr StopModules zividiv.module_count", "start StopModule:a",
                     "attr StopModule:a zividiv.module_name", "end StopModule:a", "end StopModules"}));
}

}  // namespace
}  // namespace zz::zividiv
