// The backup settings, the manual pass and the job, against Debian's
// rclone with an alias remote on a temporary folder.
#include "internal/app/backup/feature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/backup/test_files.h"
#include "internal/backup/folders.h"
#include "internal/vault/note_errors.h"
#include "platform/dialogs.h"

namespace zz::app {
namespace {

using base::testing::TempDir;
using backup::testing::put;
using backup::testing::readFile;


// A feature whose pass is scripted.
struct ScriptedBackup : BackupFeature {
  using BackupFeature::BackupFeature;
  Result<backup::SyncToCloudResult> runBackupSync(const Context&) override {
    if (!pass) return pass.error();
    return backup::SyncToCloudResult{};
  }
  Result<> pass;
};

TEST(BackupJob, NothingToDoIsNoFailure) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  TempDir dir{"zz-bjob"};
  ScriptedBackup b(host, backup::Options{dir / "config"});
  struct Case {
    Error err;
    bool fails;
  };
  const std::vector<Case> cases = {
      {backup::ErrBackupNotEnabled, false},
      {backup::ErrBackupInProgress, false},
      {Error(vault::ErrNoVaultOpen).Wrap("backup"), false},
      {Error("sync failed: exit status 1"), true},
      {Error(std::string(vault::ErrNoVaultOpen.text)), true},  // the text alone is not the condition
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    b.pass = c.err;
    auto got = b.runScheduledBackupSync(Context::Background());
    EXPECT_EQ(!got, c.fails);
    if (!got) {
      EXPECT_EQ(got.error().Message(), c.err.Message());
    }
  }
  // Not enabled and no vault are not recorded; a real failure is.
  b.pass = backup::ErrBackupNotEnabled;
  (void)b.syncBackup(Context::Background());
  b.pass = Error("sync failed: token=ghp_abcdefghijklmnopqrstuvwxyz0123456789");
  (void)b.syncBackup(Context::Background());
  auto status = b.GetBackupSyncStatus();
  EXPECT_FALSE(status->LastRunAt.empty());
  EXPECT_EQ(status->LastError.find("ghp_abcdef"), std::string::npos);
}

struct BackupSettings : ::testing::Test {
  TempDir dir{"zz-bfeat"};
  fs::path vault = dir / "Notes";
  fs::path remoteDir = dir / "remote";
  Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {}};
  std::function<void(std::vector<std::string>&)> hook;
  std::unique_ptr<BackupFeature> b;
  void SetUp() override {
    fs::create_directories(vault);
    fs::create_directories(remoteDir);
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "rclone.conf") << "[bk]\ntype = alias\nremote = " << remoteDir.string() << "\n";
    backup::Options o;
    o.configDir = dir / "config";
    o.command = [this](const std::string& program, std::vector<std::string> args) {
      if (hook) hook(args);
      return backup::Command{program, std::move(args)};
    };
    b = std::make_unique<BackupFeature>(host, o);
  }
  fs::path file() const { return backup::backupSyncConfigPath(vault); }
};

TEST_F(BackupSettings, WithoutAVaultNothingIsChangedOrRun) {
  EXPECT_TRUE(b->TriggerBackupSyncNow().error().Is(vault::ErrNoVaultOpen));
  EXPECT_TRUE(b->SetBackupSyncEnabled(true, "bk").error().Is(vault::ErrNoVaultOpen));
  EXPECT_TRUE(b->SetBackupSyncFolders({}).error().Is(vault::ErrNoVaultOpen));
  EXPECT_TRUE(b->ListBackupSyncFolders()->empty());
  auto status = b->GetBackupSyncStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(DumpJson(Json(*status)),
            R"({"enabled":false,"remoteName":"","folders":[],"lastRunAt":"","lastError":"","credentialsExposed":false,"credentialsRemoved":false})");
}

TEST_F(BackupSettings, ChoosesFoldersBacksUpAndRecordsTheOutcome) {
  b->service().SetVaultPath(vault);
  put(vault / "a" / "n.md");
  put(vault / "b" / "m.md");
  put(vault / "c" / "o.md");

  // Off, or on without a remote: refused, nothing recorded.
  EXPECT_TRUE(b->TriggerBackupSyncNow().error().Is(backup::ErrBackupNotEnabled));
  ASSERT_TRUE(b->SetBackupSyncEnabled(true, ""));
  EXPECT_TRUE(b->TriggerBackupSyncNow().error().Is(backup::ErrBackupNotEnabled));
  EXPECT_TRUE(b->GetBackupSyncStatus()->LastRunAt.empty());

  ASSERT_TRUE(b->SetBackupSyncEnabled(true, "bk"));
  ASSERT_TRUE(b->SetBackupSyncFolders({"b", "a/"}));
  EXPECT_EQ(readFile(file()), R"({"enabled":true,"remoteName":"bk","folders":["a","b"]})");
  auto missing = b->SetBackupSyncFolders({"gone"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(backup::ErrBackupFolderMissing));
  EXPECT_EQ(readFile(file()), R"({"enabled":true,"remoteName":"bk","folders":["a","b"]})");
  EXPECT_EQ(*b->ListBackupSyncFolders(), (std::vector<std::string>{"a", "b", "c"}));

  auto done = b->TriggerBackupSyncNow();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(fs::exists(remoteDir / "Notes" / "a" / "n.md"));
  EXPECT_FALSE(fs::exists(remoteDir / "Notes" / "c"));
  auto status = b->GetBackupSyncStatus();
  EXPECT_EQ(status->Folders, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(status->LastError.empty());
  // To the second, with the local offset ("Z" where local time is UTC).
  EXPECT_TRUE(status->LastRunAt.size() == 25 || (status->LastRunAt.size() == 20 && status->LastRunAt.back() == 'Z'))
      << status->LastRunAt;
  EXPECT_TRUE(ParseRFC3339(status->LastRunAt));

  // A refusal is recorded with its time; the credential flags stay.
  put(remoteDir / "Notes" / ".zedizedu" / "rclone.conf", "[x]\n");
  ASSERT_TRUE(b->TriggerBackupSyncNow());
  EXPECT_TRUE(b->GetBackupSyncStatus()->CredentialsExposed);
  for (int i = 0; i < 12; ++i) put(remoteDir / "Notes" / "a" / ("old" + std::to_string(i) + ".md"));
  auto refused = b->TriggerBackupSyncNow();
  ASSERT_FALSE(refused);
  status = b->GetBackupSyncStatus();
  EXPECT_EQ(status->LastError, refused.error().Message());
  EXPECT_TRUE(refused.error().Is(backup::ErrMassBackupDelete));
  EXPECT_TRUE(status->CredentialsExposed);

  // An empty list takes the key out: the whole vault.
  ASSERT_TRUE(b->SetBackupSyncFolders({}));
  EXPECT_EQ(readFile(file()), R"({"enabled":true,"remoteName":"bk"})");
}

TEST_F(BackupSettings, AScheduledRunMeetingAManualPassEndsQuietly) {
  b->service().SetVaultPath(vault);
  put(vault / "n.md");
  ASSERT_TRUE(b->SetBackupSyncEnabled(true, "bk"));
  std::promise<void> inSync, release;
  auto released = release.get_future().share();
  hook = [&](std::vector<std::string>& args) {
    if (args[2] == "sync") {
      inSync.set_value();
      released.wait();
    }
  };
  auto manual = std::async(std::launch::async, [&] { return b->TriggerBackupSyncNow(); });
  inSync.get_future().wait();
  EXPECT_TRUE(b->runScheduledBackupSync(Context::Background()));
  auto second = b->TriggerBackupSyncNow();
  EXPECT_TRUE(second.error().Is(backup::ErrBackupInProgress));
  EXPECT_TRUE(b->GetBackupSyncStatus()->LastRunAt.empty());
  release.set_value();
  EXPECT_TRUE(manual.get());
  EXPECT_FALSE(b->GetBackupSyncStatus()->LastRunAt.empty());
}

TEST_F(BackupSettings, ConcurrentChangesAreAllKept) {
  b->service().SetVaultPath(vault);
  put(vault / "a" / "n.md");
  put(backup::backupSyncConfigPath(vault), "{broken");
  std::thread t1([&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(b->SetBackupSyncEnabled(true, "bk"));
  });
  std::thread t2([&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(b->SetBackupSyncFolders({"a"}));
  });
  t1.join();
  t2.join();
  EXPECT_EQ(readFile(file()), R"({"enabled":true,"remoteName":"bk","folders":["a"]})");
}

}  // namespace
}  // namespace zz::app
