// STAND-IN(folderbridges_imports)
#include "internal/app/standins/folderbridges_imports.h"

#include <chrono>

#include "internal/applog/applog.h"

namespace zz::app {

std::vector<StandInService> NoteImportsStandIn::rows() const {
  return {
      {Error("apple notes service is unavailable"),
       {{"SyncHubListAppleNotesFolders", 0}, {"SyncHubImportAppleNotesFolder", 1}}},
      {unavailable("note import"), {{"SyncHubImportNotesExportFolder", 1}, {"SyncHubImportKeepTakeoutZip", 1}}},
      {unavailable("google keep"),
       {{"SyncHubKeepDriveStatus", 0}, {"SyncHubKeepDriveSetEnabled", 1}, {"SyncHubKeepDriveCheck", 0}}},
  };
}

void NoteImportsStandIn::start(const Context&) {
  // The poller keeps this connector alive: after a bounded shut-down wait a
  // pass stuck in I/O may still end later.
  host_.startPoller(std::chrono::hours(6), [self = shared_from_this(), log = host_.logHandle()](const Context& c) {
    if (auto ok = self->keepDriveCheck(c); !ok && !c.Done()) {
      (log ? *log : applog::Process()).Warn("poller pass failed", "poller", "google keep", "err", ok.error());
    }
  });
}

// Keep from Drive cannot be switched on while it stands in, so a pass finds
// it off and skips, as the poller does for a user who never switched it on.
Result<> NoteImportsStandIn::keepDriveCheck(const Context&) { return {}; }

}  // namespace zz::app
