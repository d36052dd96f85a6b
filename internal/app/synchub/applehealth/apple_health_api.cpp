#include "internal/app/synchub/applehealth/apple_health_api.h"

#include <chrono>

#include "internal/app/host/pickers.h"
#include "internal/bridge/bridge.h"
#include "internal/synchub/applehealth/import.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace applehealth = synchub::applehealth;

namespace {

// Day notes go through the vault's guard and its file service, which keeps
// history, re-encrypts an armored note and serialises writes to one path.
class VaultDayNoteWriter final : public applehealth::DayNoteWriter {
 public:
  VaultDayNoteWriter(vault::FileService& files, fs::path vault) : files_(files), vault_(std::move(vault)) {}
  Result<fs::path> RequireDestructiveTarget(const fs::path& p) override {
    return vault::requireDestructiveTarget(vault_, p);
  }
  Result<> WriteFile(const fs::path& p, std::string_view text) override { return files_.WriteFile(p, text); }

 private:
  vault::FileService& files_;
  // The vault the import began in. The file service refuses paths outside
  // the vault open at the time of each write, so a vault switched meanwhile
  // receives nothing.
  fs::path vault_;
};

}  // namespace

void AppleHealthConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this).bind("SyncHubImportAppleHealthArchive", &AppleHealthConnector::SyncHubImportAppleHealthArchive);
}

void to_json(Json& j, const HealthImportRequest& r) { j = Json{{"destZedizedu", r.destZedizedu}}; }

void from_json(const Json& j, HealthImportRequest& r) { r.destZedizedu = j.value("destZedizedu", std::string()); }

Result<int> AppleHealthConnector::SyncHubImportAppleHealthArchive(const Context& ctx, HealthImportRequest) {
  const fs::path vault = files_.VaultPath();
  VaultDayNoteWriter writer(files_, vault);
  applehealth::FilePicker pick = [this](std::string_view title, std::string_view, std::string_view pattern) {
    return pickExternalFile(host_, title, pattern);
  };
  return applehealth::ImportAppleHealthArchive(ctx, vault, pick, writer, std::chrono::system_clock::now());
}

}  // namespace zz::app
