/*
 * Exercises service registration and lookup through a manager, both by plain name and through
 * typed keys. The cases follow a value from RegisterService or Provide to ResolveService or
 * Resolve, and pin down the error text and kind for refused names, nil values, late registration
 * and wrong types. Tests build their own managers and share only the two keys, which hold names
 * and no values, so nothing registered in one test reaches another.
 */
#include "zividiv/services.h"

#include <gtest/gtest.h>

#include "zividiv/apperrors/apperrors.h"
#include "zividiv/test_support.h"

namespace zz::zividiv {
namespace {

using testing::LogCapture;
using testing::newManager;
using testing::PlainModule;
using zz::base::Context;
using zz::base::Result;
using Strings = std::vector<std::string>;

struct AuthService {
  std::string account;
};
struct TasksService {
  std::shared_ptr<AuthService> auth;
};
// A shared_ptr to this converts implicitly to a shared_ptr to AuthService, which makes it a good
// probe: lookup must still refuse it, because it compares stored types and applies no conversions.
struct DerivedAuth : AuthService {};

const Key<std::shared_ptr<AuthService>> kAuthKey = NewKey<std::shared_ptr<AuthService>>("google-auth.Service");
// The spaces around the name are deliberate: NewKey trims them, so this key and the plain name
// "google-tasks.Service" meet at the same entry.
const Key<std::shared_ptr<TasksService>> kTasksKey = NewKey<std::shared_ptr<TasksService>>(" google-tasks.Service ");

TEST(Services, RegisterTrimsNamesAndKeepsTheFirstValue) {
  LogCapture log;
  auto m = newManager({WithLogger(log.logger()), WithConfigLoader([](std::any) -> Result<> { return {}; })});
  auto first = std::make_shared<AuthService>(AuthService{"first"});
  ASSERT_TRUE(m->RegisterService("  google-auth.Service \t", first));
  // Comparing the whole list also proves that registration logs exactly one line, and that it
  // shows the trimmed name.
  EXPECT_EQ(log.lines(), Strings{"time=2026-01-02T03:04:05.000Z level=INFO msg=\"registered service\" "
                                 "service=google-auth.Service"});
  // The name is already trimmed here, so it collides with the padded one above only if the
  // registry stored that one trimmed.
  auto again = m->RegisterService("google-auth.Service", std::make_shared<AuthService>(AuthService{"second"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "service already registered: \"google-auth.Service\"");
  EXPECT_TRUE(apperrors::Is(again.error(), apperrors::ErrServiceAlreadyRegistered));

  auto found = m->ResolveService(" google-auth.Service ");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->As<std::shared_ptr<AuthService>>());
  // This compares pointers, not accounts: the registry must hand back the very object that was
  // registered.
  EXPECT_EQ(*found->As<std::shared_ptr<AuthService>>(), first);
  auto typed = Resolve(*m, kAuthKey);
  ASSERT_TRUE(typed);
  EXPECT_EQ((*typed)->account, "first");

  auto missing = m->ResolveService("google-tasks.Service");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "service not found: \"google-tasks.Service\"");
  // White space trims to nothing, so the complaint is about the name itself and not about a
  // service that was not found.
  auto blank = m->ResolveService("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "service name must not be empty");
}

TEST(Services, NilValuesAreRefusedOtherValuesAccepted) {
  auto m = newManager();
  struct Case {
    std::string name;
    ServiceValue value;
    bool nil;
  };
  // Whether a value is nil is settled when its ServiceValue is built, from its static type. The
  // cast makes "raw" a typed null pointer, while "nullptr" covers the bare literal. An empty
  // string and the integer 0 are ordinary values, so both must be accepted.
  std::vector<Case> cases = {
      {"raw", static_cast<AuthService*>(nullptr), true},
      {"shared", std::shared_ptr<AuthService>(), true},
      {"function", std::function<void()>(), true},
      {"nullptr", nullptr, true},
      {"absent", ServiceValue(), true},
      {"text", std::string(), false},
      {"zero", 0, false},
      {"record", AuthService{}, false},
  };
  for (auto& c : cases) {
    auto r = m->RegisterService(c.name, c.value);
    EXPECT_EQ(r.has_value(), !c.nil) << c.name;
    if (c.nil && !r) {
      EXPECT_EQ(r.error().Message(), "service must not be nil");
      EXPECT_TRUE(apperrors::Is(r.error(), apperrors::ErrServiceNil));
    }
  }
  // The value 1 is acceptable, which leaves the blank name as the only reason to refuse.
  auto blank = m->RegisterService(" ", 1);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "service name must not be empty");
}

TEST(Services, RegistrationClosesAfterInitialisation) {
  auto m = newManager();
  // Start runs inside StartModules, so its registration result is carried out through this vector
  // and checked afterwards.
  std::vector<Result<>> fromStart;
  class Starting : public PlainModule, public Starter {
   public:
    Starting(Manager& m, std::vector<Result<>>& out) : PlainModule("starting", {}, nullptr), m_(m), out_(out) {}
    Result<> Start(const Context&) override {
      // The refusal is recorded and not returned; returning it would make Start fail, and the test
      // could not go on to the running state.
      out_.push_back(m_.RegisterService("late", 1));
      return {};
    }

   private:
    Manager& m_;
    std::vector<Result<>>& out_;
  };
  ASSERT_TRUE(m->RegisterModule(std::make_shared<Starting>(*m, fromStart)));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  // The same call is made after initialisation, during start and after start, because the error
  // message must name the state at that moment.
  auto afterInit = m->RegisterService("late", 1);
  ASSERT_TRUE(m->StartModules(Context::Background()));
  auto afterStart = m->RegisterService("late", 1);
  ASSERT_TRUE(m->StopModules(Context::Background()));
  // Checked before fromStart[0] is used below, since the vector stays empty if Start never ran.
  ASSERT_EQ(fromStart.size(), 1u);
  const std::pair<const Result<>*, std::string> cases[] = {
      {&afterInit, "initialized"}, {&fromStart[0], "starting"}, {&afterStart, "running"}};
  for (const auto& [r, state] : cases) {
    ASSERT_FALSE(*r) << state;
    EXPECT_EQ(r->error().Message(),
              "registry is locked: cannot register services after initialization: cannot register service while in \"" +
                  state + "\" state");
    EXPECT_TRUE(apperrors::Is(r->error(), apperrors::ErrRegistryLocked));
  }
  // Lookups keep working after the stop.
  EXPECT_FALSE(m->ResolveService("late"));
}

TEST(Services, ModulesHandServicesToTheirDependents) {
  auto m = newManager();
  // The dependent is registered before the module it needs. Its Init resolves kAuthKey at once, so
  // the test passes only if the manager initialises google-auth first, following the declared
  // dependency and not the order of registration.
  ASSERT_TRUE(m->RegisterModule(std::make_shared<PlainModule>(
      "google-tasks", Strings{"google-auth"}, nullptr, [](const Context&, Registry& r) -> Result<> {
        auto auth = TRY(Resolve(r, kAuthKey));
        return Provide(r, kTasksKey, std::make_shared<TasksService>(TasksService{auth}));
      })));
  ASSERT_TRUE(m->RegisterModule(
      std::make_shared<PlainModule>("google-auth", Strings{}, nullptr, [](const Context&, Registry& r) -> Result<> {
        return Provide(r, kAuthKey, std::make_shared<AuthService>(AuthService{"me@example.org"}));
      })));
  ASSERT_TRUE(m->InitModules(Context::Background()));
  ASSERT_TRUE(m->StartModules(Context::Background()));
  auto tasks = Resolve(*m, kTasksKey);
  ASSERT_TRUE(tasks);
  // Reading the account through TasksService shows that the dependent received the service
  // google-auth provided.
  EXPECT_EQ((*tasks)->auth->account, "me@example.org");
  EXPECT_EQ(kTasksKey.Name(), "google-tasks.Service");

  // Each manager has its own registry.
  auto other = newManager();
  auto notThere = Resolve(*other, kTasksKey);
  ASSERT_FALSE(notThere);
  EXPECT_EQ(notThere.error().Message(), "service not found: \"google-tasks.Service\"");
  EXPECT_TRUE(apperrors::Is(notThere.error(), apperrors::ErrServiceNotFound));
}

TEST(Services, ResolveWantsTheExactType) {
  auto m = newManager();
  // The literal is stored as int, which is why the lookup as long below fails even though 7 would
  // fit.
  ASSERT_TRUE(m->RegisterService("count", 7));
  ASSERT_TRUE(m->RegisterService("auth", std::make_shared<DerivedAuth>()));
  DerivedAuth raw;
  // Only the pointer is stored, with the type DerivedAuth*; asking for the base pointer is
  // therefore a mismatch.
  ASSERT_TRUE(m->RegisterService("raw", &raw));
  ASSERT_TRUE(m->RegisterService("text", std::string("x")));

  struct Case {
    Result<> result;
    std::string want;
  };
  // The lookups return results of different types; dropping the value and keeping the error lets
  // them share one table.
  auto asVoid = [](const auto& r) -> Result<> {
    if (r) return {};
    return r.error();
  };
  // Each message gives the stored type first and the requested type second. The last case shows
  // that typeName shortens std::string alone: string_view appears in its full template form.
  Case cases[] = {
      {asVoid(Resolve(*m, NewKey<long>("count"))), "service type mismatch: service \"count\" is int, not long"},
      {asVoid(Resolve(*m, NewKey<std::shared_ptr<AuthService>>("auth"))),
       "service type mismatch: service \"auth\" is std::shared_ptr<zz::zividiv::(anonymous namespace)::DerivedAuth>, "
       "not std::shared_ptr<zz::zividiv::(anonymous namespace)::AuthService>"},
      {asVoid(Resolve(*m, NewKey<AuthService*>("raw"))),
       "service type mismatch: service \"raw\" is zz::zividiv::(anonymous namespace)::DerivedAuth*, not "
       "zz::zividiv::(anonymous namespace)::AuthService*"},
      {asVoid(Resolve(*m, NewKey<std::string_view>("text"))),
       "service type mismatch: service \"text\" is std::string, not std::basic_string_view<char, "
       "std::char_traits<char> >"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.want;
    EXPECT_EQ(c.result.error().Message(), c.want);
    EXPECT_TRUE(apperrors::Is(c.result.error(), apperrors::ErrServiceTypeMismatch));
  }
  EXPECT_TRUE(m->ResolveService("count"));
  // After the mismatch as long, the exact type int finds the same entry, and the padded key name
  // is trimmed to "count".
  auto count = Resolve(*m, NewKey<int>(" count "));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 7);
}

TEST(Services, BlankKeysFailBeforeTheRegistry) {
  auto key = NewKey<int>(" \t ");
  EXPECT_EQ(key.Name(), "");
  auto m = newManager();
  ASSERT_TRUE(m->StopModules(Context::Background()));
  // A stopped manager would refuse registration as locked; the key is refused first.
  auto provided = Provide(*m, key, 1);
  auto resolved = Resolve(*m, key);
  // Resolve yields a Result holding an int, so it is reduced to a plain Result to sit beside the
  // one from Provide. Had it wrongly succeeded, the reduced value would be a success and fail the
  // first assertion.
  for (const Result<>& r : {provided, Result<>(resolved ? Result<>() : Result<>(resolved.error()))}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "service name must not be empty: service key must not be empty");
    EXPECT_TRUE(apperrors::Is(r.error(), apperrors::ErrServiceNameEmpty));
  }
}

}  // namespace
}  // namespace zz::zividiv
