#pragma once
// Notes brought in from outside the vault, as the folder bridges bind them:
// the folders of Apple Notes and one folder's notes, a folder of exported
// notes and a Google Keep Takeout archive picked by the user, and Keep from
// Drive: once on, a poller looks in the user's Drive 20 s after start-up and
// every 6 hours for the newest Takeout archive not seen before, downloads
// it into keep-staging and imports its Keep notes into "Google Keep".
// Every note goes through the folder bridges' import writer, so an item is
// written once per content version. The switch is notesBridges.
//
// Checks run one at a time (keepDriveMu_); the state file has its own lock,
// so the status and switching on or off never wait for a download.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/folderbridges/keep_drive.h"
#include "internal/app/google/services.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/vault/ports.h"
#include "internal/macnotes/notes.h"
#include "internal/synchub/keeptakeout/keeptakeout.h"

namespace zz::app {

inline constexpr const char* kKeepDriveFolder = "Google Keep";
inline constexpr std::uint64_t kKeepDriveDownloadCap = 1ULL << 30;
inline constexpr const char* kExportFolderPickerTitle = "Choose Exported Notes Folder (Markdown or HTML)";
inline constexpr const char* kKeepZipPickerTitle = "Choose Google Takeout Keep .zip Archive";
inline constexpr std::chrono::hours kKeepDrivePollEvery{6};

struct ImportNotesRequest {
  std::string sourceFolder;  // the Apple Notes folder; the other imports ignore it
  std::string destZedizedu;  // the vault subfolder, "Inbox" when empty
};
void from_json(const Json& j, ImportNotesRequest& r);

struct NoteImportsDeps {
  Host* host = nullptr;
  FolderBridgesConnector* bridges = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  // The Google sign-in holds a token; empty: never.
  std::function<bool()> googleConnected;
  // Drive, or null while the Drive client is missing.
  std::function<std::shared_ptr<KeepDriveSource>()> drive;
  // Empty: the system clock.
  std::function<SysTime()> now;
  // Apple Notes; null: "apple notes service is unavailable".
  std::shared_ptr<macnotes::Service> notes;
};

class NoteImportsConnector : public SyncHubConnector, public std::enable_shared_from_this<NoteImportsConnector> {
 public:
  explicit NoteImportsConnector(NoteImportsDeps deps);
  NoteImportsConnector(Host& host, const VaultPorts& vault, GoogleServices& google, FolderBridgesConnector& bridges);

  std::string name() const override { return "note_imports"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;
  // Starts the Keep-from-Drive poller with the background context.
  void start(const Context& ctx) override;

  Result<std::vector<std::string>> SyncHubListAppleNotesFolders(const Context& ctx);
  Result<int> SyncHubImportAppleNotesFolder(const Context& ctx, ImportNotesRequest req);
  Result<int> SyncHubImportNotesExportFolder(const Context& ctx, ImportNotesRequest req);
  Result<int> SyncHubImportKeepTakeoutZip(const Context& ctx, ImportNotesRequest req);
  KeepDriveStatus SyncHubKeepDriveStatus();
  Result<KeepDriveStatus> SyncHubKeepDriveSetEnabled(const Context& ctx, bool enabled);
  Result<KeepDriveStatus> SyncHubKeepDriveCheck(const Context& ctx);

  // One check: the newest unseen Takeout archive, imported.
  Result<> checkKeepDrive(const Context& ctx);
  // Downloads one archive into keep-staging and writes its Keep notes;
  // the number written.
  Result<int> importKeepArchive(const Context& ctx, KeepDriveSource& source, const std::string& fileId);
  // One pass of the poller: a check when Keep from Drive is on, a vault is
  // open and Google is connected; otherwise nothing.
  virtual Result<> keepDrivePass(const Context& ctx);

  const KeepDriveStateFile& stateFile() const { return state_; }
  // The folder downloads are staged in.
  Result<std::filesystem::path> keepStagingDir() const;

 private:
  bool googleReady() const;
  Result<> switchOn() const;
  std::string nowText() const;
  applog::Logger& log() const;
  KeepDriveStatus statusOf(const KeepDriveState& s) const;
  // Writes the notes into dest in entry order under "keep:" keys; the
  // number written, or the first failure.
  Result<int> writeKeepNotes(const std::vector<synchub::keeptakeout::ImportedNote>& notes, const VaultSubfolder& dest);
  // The same for notes of Apple Notes or an exported folder, each under its
  // key prefix and its own content hash, without tags.
  Result<int> writeReadNotes(const std::vector<macnotes::Note>& notes, std::string_view keyPrefix,
                             const VaultSubfolder& dest);
  // Records what a call to Notes.app taught about its permission.
  void rememberNotesAccess(const std::optional<Error>& err) const;

  NoteImportsDeps d_;
  KeepDriveStateFile state_;
  // Held for a whole Keep-from-Drive check: checks run one at a time.
  std::mutex keepDriveMu_;
};

}  // namespace zz::app
