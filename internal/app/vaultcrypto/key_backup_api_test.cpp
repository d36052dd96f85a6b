/*
 * Runs the key-backup operations on a real Host and VaultFeature, with scripted dialogs in place
 * of native ones. It covers the dialogs before and after the host is marked ready, the operations
 * with no vault set, and a vault folder whose key files and marker are written by hand.
 */
#include "internal/app/vaultcrypto/key_backup_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/vault/feature.h"
#include "internal/vault/file_service.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;

struct NoEvents : platform::EventSink {
  void Emit(std::string, Json) override {}
};

// Members are built in the order they are declared, and each later one uses an earlier one: host
// takes dialogs, vault takes host, and backup takes the ports of vault. Reordering them would use
// a member before it exists.
struct Fixture {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  Host host{{dialogs, std::make_shared<platform::RecordingUrlOpener>(), std::make_shared<NoEvents>()}, {}};
  VaultFeature vault{host};
  KeyBackupFeature backup{host, vault.vault().keyBackupPorts()};
};

TEST(KeyBackupApi, DialogsWaitForTheWindowAndUseTheirTitlesAndFilter) {
  Fixture f;
  KeyBackupApi& api = f.backup.api();
  EXPECT_TRUE(api.SaveKeyBackupDialog(kKeyBackupDefaultName).error().Is(ErrWindowNotReady));
  EXPECT_TRUE(api.OpenKeyBackupDialog().error().Is(ErrWindowNotReady));
  // The refusal has to come before the platform is asked, so no dialog may have been recorded.
  EXPECT_TRUE(f.dialogs->Asked().empty());

  HostControl(f.host).markReady();
  // Answers are used in order: the path goes to the save dialog and "" to the open dialog, where
  // it stands for a cancel and still counts as success.
  f.dialogs->Queue({"/media/usb/k.zarivakey", ""});
  EXPECT_EQ(*api.SaveKeyBackupDialog(kKeyBackupDefaultName), "/media/usb/k.zarivakey");
  EXPECT_EQ(*api.OpenKeyBackupDialog(), "");
  EXPECT_EQ(f.dialogs->Asked(),
            (std::vector<std::string>{"save: Save Encryption Key Backup", "open: Restore Encryption Key From Backup"}));
  auto shown = f.dialogs->Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].defaultFilename, "zariva-zedizedu-key-backup.zarivakey");
  EXPECT_EQ(shown[1].defaultFilename, "");
  for (const platform::ShownDialog& d : shown) {
    SCOPED_TRACE(d.title);
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].displayName, "Zedizedu key backup (*.zarivakey)");
    EXPECT_EQ(d.filters[0].pattern, "*.zarivakey");
  }
}

TEST(KeyBackupApi, OperationsNeedAnOpenVault) {
  Fixture f;
  KeyBackupApi& api = f.backup.api();
  EXPECT_FALSE(api.HasKeyBackup());
  EXPECT_EQ(api.ExportKeyBackup("/tmp/k.zarivakey", "long enough passphrase").error().Message(), "no vault is open");
  EXPECT_EQ(api.ImportKeyBackup("/tmp/k.zarivakey", "long enough passphrase").error().Message(), "no vault is open");
  EXPECT_EQ(api.ChangePassphrase("long enough passphrase", "another long passphrase").error().Message(),
            "no vault is open");
}

TEST(KeyBackupApi, HasKeyBackupReadsTheMarker) {
  base::testing::TempDir tmp("keybackup");
  const fs::path vault = tmp.path();
  fs::create_directories(vault / ".keys");
  auto put = [&](const char* name, const char* text) { std::ofstream(vault / ".keys" / name) << text; };
  put("private.key", "k");
  put("public.key", "k");
  Fixture f;
  f.vault.vault().files().SetVaultPath(vault);
  struct Case {
    const char* marker;  // nullptr: none
    bool want;
  };
  // A marker counts only when it parses and its exported_at is present and not empty; the
  // fingerprint alone isn't enough.
  const Case cases[] = {
      {nullptr, false},
      {R"({"exported_at":"2026-01-01T00:00:00Z","fingerprint":"ab"})", true},
      {R"({"exported_at":"","fingerprint":"ab"})", false},
      {R"({"fingerprint":"ab"})", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker ? c.marker : "none");
    if (c.marker) put("backup.json", c.marker);
    EXPECT_EQ(f.backup.api().HasKeyBackup(), c.want);
  }
  fs::remove(vault / ".keys" / "public.key");
  // The loop left "not json" in the marker. Putting the valid one back makes the missing public
  // key the only reason for false.
  put("backup.json", cases[1].marker);
  EXPECT_FALSE(f.backup.api().HasKeyBackup());
  f.vault.vault().files().StopWatching();
}

}  // namespace
}  // namespace zz::app
