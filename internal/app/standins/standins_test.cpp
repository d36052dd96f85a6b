#include <gtest/gtest.h>

#include "internal/app/standins/macreminders.h"
#include "internal/vault/integrations.h"
#include "internal/vault/note_errors.h"

namespace zz::app {
namespace {

// Each periodic job tells a pass that had nothing to do (by the condition's
// identity, however it was wrapped) from one that failed.
TEST(StandInJobs, NothingToDoIsNoFailure) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  struct Reminders : MacRemindersStandIn {
    using MacRemindersStandIn::MacRemindersStandIn;
    Result<> macRemindersSync(const Context&) override { return pass; }
    Result<> pass;
  } reminders{host};

  struct Case {
    const char* job;
    Error err;
    bool fails;
  };
  const Error other("the sync failed");
  const std::vector<Case> cases = {
      {"reminders", other, true},
      {"reminders", Error(std::string(vault::ErrNoVaultOpen.text)), true},  // the text alone is not the condition
      {"reminders", ErrRemindersNeedGoogle, false},
      {"reminders", vault::ErrNoVaultOpen, false},
  };
  const Context ctx = Context::Background();
  for (const auto& c : cases) {
    Result<> got;
    reminders.pass = c.err;
    got = reminders.runMacRemindersScheduledSync(ctx);
    EXPECT_EQ(!got, c.fails) << c.job << ": " << c.err.Message();
    if (!got) {
      EXPECT_EQ(got.error().Message(), c.err.Message());
    }
  }
  // Without a pass of their own, the stand-ins find no vault open: nothing to do.
  EXPECT_TRUE(MacRemindersStandIn(host).runMacRemindersScheduledSync(ctx));
}

}  // namespace
}  // namespace zz::app
