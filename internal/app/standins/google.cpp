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
      // Drive
      {unavailable("google drive"),
       {{"GoogleDriveListChildren", 1},
        {"GoogleDriveListChildrenPage", 3},
        {"GoogleDriveGetFile", 1},
        {"GoogleDriveGetStartPageToken", 0},
        {"GoogleDriveListChanges", 1},
        {"GoogleDriveGetNativeTags", 1},
        {"GoogleDriveSearchFiles", 3},
        {"GoogleDriveListDrives", 0},
        {"GoogleDriveListSpaceFolders", 0},
        {"GoogleDriveSetSpaceFolder", 2},
        {"GoogleDriveGetZedizeduTaskListID", 1},
        {"GoogleDriveSetZedizeduTaskListID", 2},
        {"GoogleDriveSetStarred", 2},
        {"GoogleDriveListStarred", 0},
        {"GoogleDriveMoveFile", 3},
        {"GoogleDriveSetFileTags", 2},
        {"GoogleDriveGetFileTags", 1},
        {"GoogleDriveRenameFile", 2},
        {"GoogleDriveListChildrenOfMany", 2},
        {"GoogleDriveDownloadBase64", 1},
        {"GoogleDriveCreateFolder", 2},
        {"GoogleDriveCreateBlankFile", 3},
        {"GoogleDriveUploadImage", 3},
        {"GoogleDriveSaveWhiteboardSource", 2},
        {"GoogleDriveUpdateWhiteboardSource", 2},
        {"GoogleDriveGetFileContent", 1},
        {"GoogleDriveSetWhiteboardMetadata", 3},
        {"GoogleDriveGetWhiteboardMetadata", 1}}},
  };
  bindStandIns(google, googleRows);
}

}  // namespace zz::app
