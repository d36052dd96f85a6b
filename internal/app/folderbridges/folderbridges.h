#pragma once
// The folder bridges in the application: vault subfolders tied to folders
// outside the vault. This connector of the sync hub holds what every bridge
// shares (the local sync bindings under the hub lock, the subfolder and
// outside-folder rules, the native pickers) and binds the drive pairs: list,
// add one by picking a folder, add several for folders of a detected cloud
// drive, change a pair's direction, remove one, and run a pair's sync with
// progress events; and the folders at the top of a detected drive. It also
// writes imported notes and binds the watched inbox folders: list, add one
// by picking a folder, remove one, scan one now.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/folderbridges/bindings.h"
#include "internal/app/folderbridges/clouddrives.h"
#include "internal/app/folderbridges/imports.h"
#include "internal/app/folderbridges/pdf_export.h"
#include "internal/app/folderbridges/ports.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/vault/ports.h"
#include "internal/synchub/twodrive/engine.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"

namespace zz::app {

inline constexpr const char* kDrivePairPickerTitle =
    "Choose Secondary Cloud Sync Folder (iCloud Drive, Proton Drive, OneDrive, Dropbox)";
inline constexpr const char* kDriveProgressEvent = "synchub:drive-progress";
inline constexpr Sentinel ErrDrivePairBusy{"a sync of this drive pair is already in progress"};
inline constexpr const char* kWatchedFolderPickerTitle = "Choose Watched Inbox Folder";
// At most this many folders are paired in one request.
inline constexpr int kMaxCloudFoldersPerRequest = 20;
// At most this many folders of a drive are listed.
inline constexpr std::size_t kMaxListedCloudFolders = 200;

struct AddDrivePairRequest {
  std::string provider, exportMode, vaultSubfolder, direction;
};
void from_json(const Json& j, AddDrivePairRequest& r);

struct AddCloudFolderPairsRequest {
  std::string provider;
  std::vector<std::string> folders;
  std::string vaultSubfolder, exportMode, direction;
};
void from_json(const Json& j, AddCloudFolderPairsRequest& r);

// A pair as the UI sees it: never the outside folder's full path.
struct DrivePairView {
  std::string id, provider, exportMode, direction, vaultSubfolder, folderLabel, lastSyncAt;
};
void to_json(Json& j, const DrivePairView& v);
DrivePairView toDrivePairView(const DrivePairRecord& r);

struct AddWatchedFolderRequest {
  std::string destZedizedu;
};
void from_json(const Json& j, AddWatchedFolderRequest& r);

struct DrivePairProgress {
  std::string pairId, stage;
  int total = 0, done = 0;
};
void to_json(Json& j, const DrivePairProgress& p);

struct FolderBridgesDeps {
  Host* host = nullptr;
  vault::FileService* files = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  // The hub lock (features.cpp's one object).
  std::shared_ptr<std::mutex> hubLock;
  // Empty: the system clock.
  std::function<SysTime()> now;
  // The "pdf" export of native documents; empty: the note-to-PDF writer.
  synchub::twodrive::RenderNotePDFFunc renderNotePDF;
  // A test seam: called once a run has checked its pair, before the pass.
  std::function<void(const DrivePairRecord& pair)> beforePass;
  // Written notes per rewrite of the bindings file in an import.
  std::size_t importBatch = kImportRecordBatch;
  // A test seam: asked before each imported note is written.
  std::function<Result<>(const fs::path& target)> beforeImportWrite;
};

class FolderBridgesConnector final : public SyncHubConnector, public WatchedFoldersPort {
 public:
  explicit FolderBridgesConnector(FolderBridgesDeps deps);
  FolderBridgesConnector(Host& host, const VaultPorts& vault, std::shared_ptr<std::mutex> hubLock);

  std::string name() const override { return "folder_bridges"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  // What every folder bridge shares, for the open vault.
  fs::path vaultPath() const;
  Result<LocalBindingsManifest> loadLocalSyncBindings() const override;
  Result<> mutateLocalSyncBindings(const BindingsChange& change) override;
  Result<VaultSubfolder> validateSyncHubVaultSubfolder(std::string_view text) const;
  Result<fs::path> validateApprovedExternalFolder(const fs::path& picked) const override;
  Result<std::string> pickExternalDir(std::string_view title);
  Result<std::string> pickExternalFile(std::string_view title, std::string_view pattern);
  bool integrationEnabled(std::string_view name) const;
  TaggedNotesPDFExport& pdfExport() { return pdfExport_; }

  std::vector<DrivePairView> SyncHubListDrivePairs();
  Result<DrivePairView> SyncHubAddDrivePair(AddDrivePairRequest req);
  Result<std::vector<DrivePairView>> SyncHubAddCloudFolderPairs(AddCloudFolderPairsRequest req);
  Result<DrivePairView> SyncHubSetDrivePairDirection(std::string id, std::string direction);
  Result<> SyncHubRemoveDrivePair(std::string id);
  Result<synchub::twodrive::SyncReport> SyncHubRunDrivePairSync(const Context& ctx, std::string id);
  std::vector<std::string> SyncHubListCloudFolders(std::string provider);

  // Imported notes into the open vault. A writer batches its records (see
  // ImportedNoteWriter); the one-note form records its note at once.
  ImportedNoteWriter importWriter();
  Result<bool> writeImportedNoteOnce(const std::string& key, const std::string& hash, const fs::path& destDir,
                                     std::string_view title, std::string_view body,
                                     const std::vector<std::string>& tags);
  Result<int> importMarkdownFromExternalDir(const Context& ctx, const fs::path& sourceDir, std::string_view destRel);

  // Watched inbox folders.
  Result<WatchedFolderView> addWatchedFolder(const fs::path& outside, std::string_view destZedizedu) override;
  Result<std::vector<WatchedFolderView>> SyncHubListWatchedFolders();
  Result<WatchedFolderView> SyncHubAddWatchedFolder(AddWatchedFolderRequest req);
  Result<> SyncHubRemoveWatchedFolder(std::string id);
  Result<int> SyncHubScanWatchedFolderNow(const Context& ctx, std::string id) override;

 private:
  Result<> switchOn() const;
  Result<> filesAutomationOn() const;
  ImportedNoteWriterOptions importOptions(std::size_t batch) const;
  void recordDrivePairSyncTime(const std::string& id);
  void emitDrivePairProgress(const std::string& id, const std::string& stage, int total, int done);

  FolderBridgesDeps d_;
  TaggedNotesPDFExport pdfExport_{*this, d_.now};
  // The pairs whose sync is running; a second run of one is refused.
  // Leaf lock, held only to add or remove an id.
  std::mutex runningMu_;
  std::set<std::string> running_;
};

}  // namespace zz::app
