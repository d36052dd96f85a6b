#include <gtest/gtest.h>

#include "internal/app/standins/backup.h"
#include "internal/vault/integrations.h"
#include "internal/vault/note_errors.h"

namespace zz::app {
namespace {

// Each periodic job tells a pass that had nothing to do (by the condition's
// identity, however it was wrapped) from one that failed.
TEST(StandInJobs, NothingToDoIsNoFailure) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  struct Backup : BackupStandIn {
    using BackupStandIn::BackupStandIn;
    Result<> backupPass(const Context&) override { return pass; }
    Result<> pass;
  } backup{host};

  struct Case {
    const char* job;
    Error err;
    bool fails;
  };
  const Error other("rclone exited with status 1");
  const std::vector<Case> cases = {
      {"backup", ErrBackupNotEnabled, false},
      {"backup", ErrBackupInProgress, false},
      {"backup", Error(vault::ErrNoVaultOpen).Wrap("backup"), false},
      {"backup", other, true},
      {"backup", Error(std::string(vault::ErrNoVaultOpen.text)), true},  // the text alone is not the condition
  };
  const Context ctx = Context::Background();
  for (const auto& c : cases) {
    backup.pass = c.err;
    Result<> got = backup.runScheduledBackupSync(ctx);
    EXPECT_EQ(!got, c.fails) << c.job << ": " << c.err.Message();
    if (!got) {
      EXPECT_EQ(got.error().Message(), c.err.Message());
    }
  }
  // Without a pass of its own, the stand-in finds no vault open: nothing to do.
  EXPECT_TRUE(BackupStandIn(host).runScheduledBackupSync(ctx));
}

}  // namespace
}  // namespace zz::app
