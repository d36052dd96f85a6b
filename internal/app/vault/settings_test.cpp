/*
 * Calls the vault settings operations through a bridge, with scripted dialogs and a temporary
 * configuration folder, and checks when a question may be asked, which answers are stored and that
 * the open vault keeps its place. Each test builds its own fixture. Until ready() has run, the
 * host counts as not started, and operations that need the window fail instead of asking.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/vault/feature.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/approvals.h"
#include "internal/vault/file_service.h"
#include "platform/url_opener.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;

// The host finds its configuration folder from XDG_CONFIG_HOME when it is built:
// point it into a temporary folder for the fixture's lifetime.
struct Fixture {
  // Built in declaration order: the folder and XDG_CONFIG_HOME are in place before the constructor
  // body builds the host, and go after the destructor has taken it down.
  base::testing::TempDir tmp{"app-settings"};
  fs::path root = tmp.path();
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::unique_ptr<Host> host;
  std::unique_ptr<VaultFeature> feature;
  bridge::Bridge bridge;

  Fixture() {
    host = std::make_unique<Host>(AppPlatform{dialogs, std::make_shared<platform::RecordingUrlOpener>(), nullptr},
                                  AppTimings{});
    feature = std::make_unique<VaultFeature>(*host);
    bridge::Registry& app = bridge.Add("App");
    feature->Bind(app, bridge.Add("GoogleAPI"));
  }
  ~Fixture() {
    // The feature was built on a reference to the host, so it goes first.
    feature.reset();
    host.reset();
  }
  void ready() {
    HostControl(*host).begin(Context::Background());
    HostControl(*host).markReady();
  }
};

TEST(SettingsBinding, NothingIsAskedBeforeStartUpHasReturned) {
  Fixture f;
  auto picked = f.bridge.CallNow("App", "SelectDirectory", Json::array());
  ASSERT_FALSE(picked);
  EXPECT_TRUE(picked.error().Is(ErrWindowNotReady));
  auto open = f.feature->vault().vaultApproval().requireApprovedVault("/data/unknown");
  ASSERT_FALSE(open);
  EXPECT_TRUE(open.error().Is(vault::ErrVaultNotApproved));
  EXPECT_TRUE(f.dialogs->Asked().empty());
}

TEST(SettingsBinding, ApprovalGoesThroughTheWindowsDialogs) {
  Fixture f;
  f.ready();
  const std::string picked = (f.root / "picked").string();
  fs::create_directory(picked);
  // The answers are taken in order: the picker gets the path, the first question is confirmed, and
  // the empty third answer dismisses the second question.
  f.dialogs->Queue({picked, "Open vault", ""});
  auto r = f.bridge.CallNow("App", "SelectDirectory", Json::array());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, Json(picked));
  ASSERT_TRUE(f.feature->vault().vaultApproval().requireApprovedVault(picked));  // picked: no question

  ASSERT_TRUE(f.feature->vault().vaultApproval().requireApprovedVault("/data/confirmed"));
  auto dismissed = f.feature->vault().vaultApproval().requireApprovedVault("/data/dismissed");
  ASSERT_FALSE(dismissed);
  EXPECT_TRUE(dismissed.error().Is(vault::ErrVaultNotApproved));
  // Four calls leave three dialogs, because the folder chosen in the picker is already approved.
  EXPECT_EQ(f.dialogs->Asked(),
            (std::vector<std::string>{"directory: Select Notes Directory", "question: Open this folder as your vault?",
                                      "question: Open this folder as your vault?"}));
  // The dismissed folder is absent: a refusal stores nothing.
  EXPECT_EQ(f.feature->vault().vaultApprovals().list(), (std::vector<std::string>{"/data/confirmed", picked}));
  EXPECT_TRUE(fs::exists(f.root / "config" / "zariva-zedizedu" / "approved-vaults.json"));
}

TEST(SettingsBinding, TheOpenVaultIsListedAndCannotBeRevoked) {
  Fixture f;
  const fs::path vault = f.root / "vault";
  fs::create_directory(vault);
  // The path is set on the file service directly, past open() and its approval step, so the row
  // below comes from the vault being current.
  f.feature->vault().files().SetVaultPath(vault);
  auto rows = f.bridge.CallNow("App", "PermissionsListApprovedVaults", Json::array());
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, Json::parse(R"([{"path":")" + vault.string() + R"(","isCurrent":true,"isDefault":false}])"));
  auto revoke = f.bridge.CallNow("App", "PermissionsRevokeApprovedVault", Json::array({vault.string()}));
  ASSERT_FALSE(revoke);
  EXPECT_EQ(revoke.error().Message(), "cannot revoke the currently open vault; switch to another vault first");
}

}  // namespace
}  // namespace zz::app
