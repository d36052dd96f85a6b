// STAND-IN(google)
#include "internal/app/standins/google.h"

namespace zz::app {

void GoogleStandIn::Bind(bridge::Registry& app, bridge::Registry& google) {
  const std::vector<StandInService> appRows = {
      {unavailable("google docs"), {{"EncryptGoogleDoc", 1}, {"DecryptGoogleDoc", 1}}},
      {unavailable("google drive"), {{"IsGoogleFileEncrypted", 1}, {"GoogleDriveListTaggedFiles", 0}}},
      {unavailable("workspace apps"), {{"OpenGoogleDoc", 1}}},
      {unavailable("google docs"), {{"MigrateNotesToGoogleDocs", 0}, {"GetMigratedNotes", 0}}},
      {unavailable("workspace apps"), {{"OpenGoogleWorkspaceApp", 1}, {"OpenAppleWorkspaceApp", 3, 2}}},
  };
  bindStandIns(app, appRows);
  const std::vector<StandInService> googleRows = {
      // Docs
      {unavailable("google docs"),
       {{"GoogleDocsList", 1},
        {"GoogleDocsListSharedWithMe", 0},
        {"GoogleDocsCreate", 3},
        {"GoogleDocsRename", 2},
        {"GoogleDocsTrash", 1},
        {"GoogleDocGetStructure", 1},
        {"GoogleDocUpdateStructure", 3},
        {"GoogleDocUpdateTabStructure", 4},
        {"GoogleDocUpdateSegments", 4},
        {"GoogleDocFixEnlargedText", 2},
        {"GoogleDocAddTab", 3},
        {"GoogleDocRenameTab", 3},
        {"GoogleDocDeleteTab", 2},
        {"GoogleDocGetTags", 1},
        {"GoogleDocSetTags", 2}}},
      {unavailable("google drive"),
       {{"GoogleDocListComments", 1},
        {"GoogleDocAddComment", 2},
        {"GoogleDocReplyComment", 4},
        {"GoogleDocGetContent", 1}}},
      {unavailable("google docs"), {{"GoogleDocUpdateContent", 2}}},
  };
  bindStandIns(google, googleRows);
}

}  // namespace zz::app
