// STAND-IN(folderbridges)
#include "internal/app/standins/folderbridges.h"

#include <chrono>

#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"

namespace zz::app {

// Binds a fixed refusal to each folder-bridge operation and hands the host a check to repeat every
// six hours. Bind passes its table to bindStandIns, which fills the app registry; the second
// registry is left untouched. The repeated pass calls keepDriveCheck, whose error goes no further
// than a log warning.
void FolderBridgesStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Folder bridges: drive pairs, inbox folders, note imports, Keep, PDF export
      {unavailable("drive pairs"),
       {{"SyncHubListDrivePairs", 0},
        {"SyncHubAddDrivePair", 1},
        {"SyncHubAddCloudFolderPairs", 1},
        {"SyncHubSetDrivePairDirection", 2},
        {"SyncHubRemoveDrivePair", 1},
        {"SyncHubRunDrivePairSync", 1}}},
      {unavailable("inbox folders"),
       {{"SyncHubListWatchedFolders", 0},
        {"SyncHubAddWatchedFolder", 1},
        {"SyncHubRemoveWatchedFolder", 1},
        {"SyncHubScanWatchedFolderNow", 1}}},
      {Error("apple notes service is unavailable"),
       {{"SyncHubListAppleNotesFolders", 0}, {"SyncHubImportAppleNotesFolder", 1}}},
      {unavailable("note import"), {{"SyncHubImportNotesExportFolder", 1}, {"SyncHubImportKeepTakeoutZip", 1}}},
      {unavailable("google keep"),
       {{"SyncHubKeepDriveStatus", 0}, {"SyncHubKeepDriveSetEnabled", 1}, {"SyncHubKeepDriveCheck", 0}}},
      {unavailable("pdf export"), {{"SyncHubExportTaggedNotesPDF", 2}}},
  };
  bindStandIns(app, rows);
}

// shared_from_this() needs a shared_ptr to own this object already; otherwise it throws
// std::bad_weak_ptr here.
void FolderBridgesStandIn::Start(const Context&) {
  // The poller keeps this feature alive: after a bounded shut-down wait a
  // pass stuck in I/O may still end later.
  host_.startPoller(std::chrono::hours(6), [self = shared_from_this(), log = host_.logHandle()](const Context& c) {
    // An error from a pass whose context is already done is dropped, so shutting down does not log
    // a failure. With no log handle, the process-wide log takes the warning.
    if (auto ok = self->keepDriveCheck(c); !ok && !c.Done()) {
      (log ? *log : applog::Process()).Warn("poller pass failed", "poller", "google keep", "err", ok.error());
    }
  });
}

Result<> FolderBridgesStandIn::keepDriveCheck(const Context&) { return unavailable("google keep"); }

}  // namespace zz::app
