// STAND-IN(google)
#include "internal/app/standins/google.h"

namespace zz::app {

// Binds Docs, Drive and workspace operations to fixed refusals in the app registry, leaving the
// second registry alone. The trailing 3, 2 means three arguments with two optional, so one to
// three are accepted.
void GoogleStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> appRows = {
      {unavailable("google docs"), {{"EncryptGoogleDoc", 1}, {"DecryptGoogleDoc", 1}}},
      {unavailable("google drive"), {{"IsGoogleFileEncrypted", 1}, {"GoogleDriveListTaggedFiles", 0}}},
      {unavailable("workspace apps"), {{"OpenGoogleDoc", 1}}},
      {unavailable("google docs"), {{"MigrateNotesToGoogleDocs", 0}, {"GetMigratedNotes", 0}}},
      {unavailable("workspace apps"), {{"OpenGoogleWorkspaceApp", 1}, {"OpenAppleWorkspaceApp", 3, 2}}},
  };
  bindStandIns(app, appRows);
}

}  // namespace zz::app
