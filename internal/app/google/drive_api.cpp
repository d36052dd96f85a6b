/*
 * Answers the UI's Drive calls by handing them to the Drive service. Operations that change
 * something get it from writer(), which checks the write permission first, and the others get it
 * from reader(); either way TRY ends the call with the error when there is no service to use. Most
 * methods are a single service call. The exceptions are tag writes, which take turns for each
 * file, image uploads, which decode their data first, and saving a whiteboard source, which needs
 * a folder before it can create the file.
 */
#include "internal/app/google/drive_api.h"

#include "base/digest.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

// The permission comes before the service, so a refused user gets the permission message whether
// or not Drive is available. A new operation that changes something has to go through here, as the
// service calls below do no such check of their own.
Result<std::shared_ptr<googledrive::Service>> GoogleDriveApi::writer() const {
  TRY(frame_.requireGoogleWrite());
  return frame_.googleDrive();
}

Result<GoogleDriveApi::List<GoogleDriveApi::File>> GoogleDriveApi::GoogleDriveListChildren(const Context& ctx,
                                                                                           std::string folderId) {
  return TRY(reader())->ListChildren(ctx, folderId);
}

// One page for each call: the caller passes the token of the page it wants and repeats the call
// for further ones.
Result<googledrive::ChildrenPage> GoogleDriveApi::GoogleDriveListChildrenPage(const Context& ctx, std::string folderId,
                                                                              std::string driveId,
                                                                              std::string pageToken) {
  return TRY(reader())->ListChildrenPage(ctx, folderId, driveId, pageToken);
}

Result<GoogleDriveApi::File> GoogleDriveApi::GoogleDriveGetFile(const Context& ctx, std::string fileId) {
  return TRY(reader())->GetFile(ctx, fileId);
}

// The token marks the present point in Drive's list of changes. Take it before listing files: a
// change made during the listing is then reported by GoogleDriveListChanges, whereas with a token
// taken afterwards it would be missed.
Result<std::string> GoogleDriveApi::GoogleDriveGetStartPageToken(const Context& ctx) {
  return TRY(reader())->GetStartPageToken(ctx);
}

// pageToken comes from GoogleDriveGetStartPageToken or from an earlier answer of this method. No
// position is kept here, so the caller has to store it.
Result<googledrive::ChangeFeed> GoogleDriveApi::GoogleDriveListChanges(const Context& ctx, std::string pageToken) {
  return TRY(reader())->ListChanges(ctx, pageToken);
}

// Reads the tags that GoogleDocsApi mirrors in the background. Just after GoogleDocSetTags they
// can still be the old ones, and they stay so if the mirror fails.
Result<GoogleDriveApi::List<std::string>> GoogleDriveApi::GoogleDriveGetNativeTags(const Context& ctx,
                                                                                   std::string fileId) {
  return TRY(reader())->GetNativeTags(ctx, fileId);
}

Result<GoogleDriveApi::List<GoogleDriveApi::File>> GoogleDriveApi::GoogleDriveSearchFiles(const Context& ctx,
                                                                                          std::string text,
                                                                                          std::string driveId,
                                                                                          std::string extraClause) {
  return TRY(reader())->SearchFiles(ctx, text, driveId, extraClause);
}

Result<GoogleDriveApi::List<googledrive::Drive>> GoogleDriveApi::GoogleDriveListDrives(const Context& ctx) {
  return TRY(reader())->ListDrives(ctx);
}

Result<GoogleDriveApi::List<GoogleDriveApi::File>> GoogleDriveApi::GoogleDriveListSpaceFolders(const Context& ctx) {
  return TRY(reader())->ListSpaceFolders(ctx);
}

// One method for both directions: on false takes the setting back, and needs the write permission
// just the same.
Result<> GoogleDriveApi::GoogleDriveSetSpaceFolder(const Context& ctx, std::string folderId, bool on) {
  return TRY(writer())->SetSpaceFolder(ctx, folderId, on);
}

Result<std::string> GoogleDriveApi::GoogleDriveGetZedizeduTaskListID(const Context& ctx, std::string folderId) {
  return TRY(reader())->GetZedizeduTaskListID(ctx, folderId);
}

// The writing half of the pair with GoogleDriveGetZedizeduTaskListID. Only this half needs the
// write permission.
Result<> GoogleDriveApi::GoogleDriveSetZedizeduTaskListID(const Context& ctx, std::string folderId,
                                                          std::string taskListId) {
  return TRY(writer())->SetZedizeduTaskListID(ctx, folderId, taskListId);
}

Result<> GoogleDriveApi::GoogleDriveSetStarred(const Context& ctx, std::string fileId, bool starred) {
  return TRY(writer())->SetStarred(ctx, fileId, starred);
}

Result<GoogleDriveApi::List<GoogleDriveApi::File>> GoogleDriveApi::GoogleDriveListStarred(const Context& ctx) {
  return TRY(reader())->ListStarred(ctx);
}

// Drive's move adds one parent and removes another in the same update, so the caller has to name
// the folder the file leaves as well as the one it enters.
Result<> GoogleDriveApi::GoogleDriveMoveFile(const Context& ctx, std::string fileId, std::string fromParentId,
                                             std::string toParentId) {
  return TRY(writer())->MoveFile(ctx, fileId, fromParentId, toParentId);
}

Result<> GoogleDriveApi::GoogleDriveSetFileTags(const Context& ctx, std::string fileId, std::vector<std::string> tags) {
  // Done before the lock is taken: a call without permission or service fails at once and does not
  // queue behind a running write of the same file.
  auto drive = TRY(writer());
  // The write removes the tag keys its read found: a call overlapping
  // another for the same file would miss the keys that one adds.
  auto unlock = fileTagsMu_.Lock(fileId);
  // The lock is held until the service has answered, so it covers both the read and the write.
  // Example: two overlapping calls set "a" and "b" on one file; the second starts its read after
  // the first has written "a", finds that key and removes it. The lock is taken by file ID, so
  // calls for other files need not wait.
  return drive->SetFileTags(ctx, fileId, tags);
}

Result<GoogleDriveApi::List<std::string>> GoogleDriveApi::GoogleDriveGetFileTags(const Context& ctx,
                                                                                 std::string fileId) {
  return TRY(reader())->GetFileTags(ctx, fileId);
}

Result<> GoogleDriveApi::GoogleDriveRenameFile(const Context& ctx, std::string fileId, std::string name) {
  return TRY(writer())->RenameFile(ctx, fileId, name);
}

// Takes the whole list of folders in one call, which spares the UI one call for each folder.
Result<GoogleDriveApi::List<GoogleDriveApi::File>> GoogleDriveApi::GoogleDriveListChildrenOfMany(
    const Context& ctx, std::vector<std::string> folderIds, std::string driveId) {
  return TRY(reader())->ListChildrenOfMany(ctx, folderIds, driveId);
}

// The content goes to the UI as base64 because results travel as JSON, whose strings hold text and
// not raw bytes. That makes it about a third larger: 3 bytes become 4 characters.
Result<googledrive::FileData> GoogleDriveApi::GoogleDriveDownloadBase64(const Context& ctx, std::string fileId) {
  return TRY(reader())->DownloadFileBase64(ctx, fileId);
}

Result<GoogleDriveApi::File> GoogleDriveApi::GoogleDriveCreateFolder(const Context& ctx, std::string name,
                                                                     std::string parentId) {
  return TRY(writer())->CreateFolder(ctx, name, parentId);
}

Result<GoogleDriveApi::File> GoogleDriveApi::GoogleDriveCreateBlankFile(const Context& ctx, std::string name,
                                                                        std::string parentId, std::string mimeType) {
  return TRY(writer())->CreateBlankFile(ctx, name, parentId, mimeType);
}

// The reverse of the download: the image arrives as base64 text and is sent to Drive as bytes, so
// "TWFu" is uploaded as the 3 bytes "Man".
Result<googledrive::UploadedImage> GoogleDriveApi::GoogleDriveUploadImage(const Context& ctx, std::string fileName,
                                                                          std::string mimeType, std::string base64) {
  auto drive = TRY(writer());
  auto bytes = base::Base64Decode(base64);
  // Data that cannot be decoded ends the call before anything is sent. The added text tells the
  // user that the image is at fault and not the connection.
  if (!bytes) return bytes.error().Wrap("invalid image data");
  return drive->UploadImage(ctx, fileName, mimeType, *bytes);
}

Result<std::string> GoogleDriveApi::GoogleDriveSaveWhiteboardSource(const Context& ctx, std::string fileName,
                                                                    std::string content) {
  auto drive = TRY(writer());
  // Has to come first, since the file is created inside this folder and needs its ID. If creating
  // the file then fails, the folder stays; nothing here removes it.
  const std::string folder = TRY(drive->EnsureUploadsFolder(ctx));
  auto made = TRY(drive->CreatePlainTextFile(ctx, fileName, folder, content));
  // Only the ID goes back. The caller needs it to change the source later with
  // GoogleDriveUpdateWhiteboardSource and to name it in GoogleDriveSetWhiteboardMetadata.
  return made.ID;
}

// Replaces the content of the existing file, so its ID, and whatever metadata refers to it,
// remains valid. Saving through GoogleDriveSaveWhiteboardSource again would instead create another
// file.
Result<> GoogleDriveApi::GoogleDriveUpdateWhiteboardSource(const Context& ctx, std::string fileId,
                                                           std::string content) {
  return TRY(writer())->UpdateFileContent(ctx, fileId, content, "");
}

Result<std::string> GoogleDriveApi::GoogleDriveGetFileContent(const Context& ctx, std::string fileId) {
  return TRY(reader())->GetFileContent(ctx, fileId);
}

// A separate step after GoogleDriveSaveWhiteboardSource, which returns the source's ID but does
// not record it on any other file. Until this call has succeeded, fileId does not refer to that
// source.
Result<> GoogleDriveApi::GoogleDriveSetWhiteboardMetadata(const Context& ctx, std::string fileId,
                                                          std::string sourceFileId, std::string kind) {
  return TRY(writer())->SetWhiteboardMetadata(ctx, fileId, sourceFileId, kind);
}

Result<googledrive::WhiteboardMetadata> GoogleDriveApi::GoogleDriveGetWhiteboardMetadata(const Context& ctx,
                                                                                         std::string fileId) {
  return TRY(reader())->GetWhiteboardMetadata(ctx, fileId);
}

// The names are what the UI calls, so renaming a method must leave its string as it is, and a
// method missing from this list cannot be reached by name. Arguments are matched by position, so
// swapping two parameters of the same type, such as the two parent IDs of GoogleDriveMoveFile,
// would compile and still break the callers.
void GoogleDriveApi::bind(bridge::Registry& google) {
  google.with(*this)
      .bind("GoogleDriveListChildren", &GoogleDriveApi::GoogleDriveListChildren)
      .bind("GoogleDriveListChildrenPage", &GoogleDriveApi::GoogleDriveListChildrenPage)
      .bind("GoogleDriveGetFile", &GoogleDriveApi::GoogleDriveGetFile)
      .bind("GoogleDriveGetStartPageToken", &GoogleDriveApi::GoogleDriveGetStartPageToken)
      .bind("GoogleDriveListChanges", &GoogleDriveApi::GoogleDriveListChanges)
      .bind("GoogleDriveGetNativeTags", &GoogleDriveApi::GoogleDriveGetNativeTags)
      .bind("GoogleDriveSearchFiles", &GoogleDriveApi::GoogleDriveSearchFiles)
      .bind("GoogleDriveListDrives", &GoogleDriveApi::GoogleDriveListDrives)
      .bind("GoogleDriveListSpaceFolders", &GoogleDriveApi::GoogleDriveListSpaceFolders)
      .bind("GoogleDriveSetSpaceFolder", &GoogleDriveApi::GoogleDriveSetSpaceFolder)
      .bind("GoogleDriveGetZedizeduTaskListID", &GoogleDriveApi::GoogleDriveGetZedizeduTaskListID)
      .bind("GoogleDriveSetZedizeduTaskListID", &GoogleDriveApi::GoogleDriveSetZedizeduTaskListID)
      .bind("GoogleDriveSetStarred", &GoogleDriveApi::GoogleDriveSetStarred)
      .bind("GoogleDriveListStarred", &GoogleDriveApi::GoogleDriveListStarred)
      .bind("GoogleDriveMoveFile", &GoogleDriveApi::GoogleDriveMoveFile)
      .bind("GoogleDriveSetFileTags", &GoogleDriveApi::GoogleDriveSetFileTags)
      .bind("GoogleDriveGetFileTags", &GoogleDriveApi::GoogleDriveGetFileTags)
      .bind("GoogleDriveRenameFile", &GoogleDriveApi::GoogleDriveRenameFile)
      .bind("GoogleDriveListChildrenOfMany", &GoogleDriveApi::GoogleDriveListChildrenOfMany)
      .bind("GoogleDriveDownloadBase64", &GoogleDriveApi::GoogleDriveDownloadBase64)
      .bind("GoogleDriveCreateFolder", &GoogleDriveApi::GoogleDriveCreateFolder)
      .bind("GoogleDriveCreateBlankFile", &GoogleDriveApi::GoogleDriveCreateBlankFile)
      .bind("GoogleDriveUploadImage", &GoogleDriveApi::GoogleDriveUploadImage)
      .bind("GoogleDriveSaveWhiteboardSource", &GoogleDriveApi::GoogleDriveSaveWhiteboardSource, {{2}})
      .bind("GoogleDriveUpdateWhiteboardSource", &GoogleDriveApi::GoogleDriveUpdateWhiteboardSource, {{2}})
      .bind("GoogleDriveGetFileContent", &GoogleDriveApi::GoogleDriveGetFileContent)
      .bind("GoogleDriveSetWhiteboardMetadata", &GoogleDriveApi::GoogleDriveSetWhiteboardMetadata)
      .bind("GoogleDriveGetWhiteboardMetadata", &GoogleDriveApi::GoogleDriveGetWhiteboardMetadata);
}

}  // namespace zz::app
