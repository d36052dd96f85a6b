#pragma once
// The Drive operations of GoogleAPI: folder listings and paging, the change
// feed, search, shared drives, spaces, stars, moves and renames, file tags,
// the task-list link, previews, new folders and empty files, pictures for
// the editors and the sources of whiteboards kept in Drive. Each is the
// Drive client's operation behind the frame's gates; tag writes of one file
// run one at a time, so a later call never leaves an earlier one's keys.

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/google/google_api.h"
#include "internal/googledrive/service.h"
#include "internal/vault/keyed_mutex.h"

namespace zz::app {

class GoogleDriveApi {
 public:
  explicit GoogleDriveApi(GoogleAPI& frame) : frame_(frame) {}

  template <class T>
  using List = googledrive::NullableList<T>;
  using File = googledrive::File;

  Result<List<File>> GoogleDriveListChildren(const Context& ctx, std::string folderId);
  Result<googledrive::ChildrenPage> GoogleDriveListChildrenPage(const Context& ctx, std::string folderId,
                                                                std::string driveId, std::string pageToken);
  Result<File> GoogleDriveGetFile(const Context& ctx, std::string fileId);
  Result<std::string> GoogleDriveGetStartPageToken(const Context& ctx);
  Result<googledrive::ChangeFeed> GoogleDriveListChanges(const Context& ctx, std::string pageToken);
  Result<List<std::string>> GoogleDriveGetNativeTags(const Context& ctx, std::string fileId);
  Result<List<File>> GoogleDriveSearchFiles(const Context& ctx, std::string text, std::string driveId,
                                            std::string extraClause);
  Result<List<googledrive::Drive>> GoogleDriveListDrives(const Context& ctx);
  Result<List<File>> GoogleDriveListSpaceFolders(const Context& ctx);
  Result<> GoogleDriveSetSpaceFolder(const Context& ctx, std::string folderId, bool on);
  Result<std::string> GoogleDriveGetZedizeduTaskListID(const Context& ctx, std::string folderId);
  Result<> GoogleDriveSetZedizeduTaskListID(const Context& ctx, std::string folderId, std::string taskListId);
  Result<> GoogleDriveSetStarred(const Context& ctx, std::string fileId, bool starred);
  Result<List<File>> GoogleDriveListStarred(const Context& ctx);
  // fromParentId empty: the file only gains toParentId.
  Result<> GoogleDriveMoveFile(const Context& ctx, std::string fileId, std::string fromParentId,
                               std::string toParentId);
  Result<> GoogleDriveSetFileTags(const Context& ctx, std::string fileId, std::vector<std::string> tags);
  Result<List<std::string>> GoogleDriveGetFileTags(const Context& ctx, std::string fileId);
  Result<> GoogleDriveRenameFile(const Context& ctx, std::string fileId, std::string name);
  Result<List<File>> GoogleDriveListChildrenOfMany(const Context& ctx, std::vector<std::string> folderIds,
                                                   std::string driveId);
  Result<googledrive::FileData> GoogleDriveDownloadBase64(const Context& ctx, std::string fileId);
  Result<File> GoogleDriveCreateFolder(const Context& ctx, std::string name, std::string parentId);
  Result<File> GoogleDriveCreateBlankFile(const Context& ctx, std::string name, std::string parentId,
                                          std::string mimeType);
  // The picture arrives as padded standard Base64.
  Result<googledrive::UploadedImage> GoogleDriveUploadImage(const Context& ctx, std::string fileName,
                                                            std::string mimeType, std::string base64);
  // A new plain-text file in the uploads folder; its id.
  Result<std::string> GoogleDriveSaveWhiteboardSource(const Context& ctx, std::string fileName, std::string content);
  // Overwrites the content whatever happened to the file since it was read.
  Result<> GoogleDriveUpdateWhiteboardSource(const Context& ctx, std::string fileId, std::string content);
  Result<std::string> GoogleDriveGetFileContent(const Context& ctx, std::string fileId);
  Result<> GoogleDriveSetWhiteboardMetadata(const Context& ctx, std::string fileId, std::string sourceFileId,
                                            std::string kind);
  Result<googledrive::WhiteboardMetadata> GoogleDriveGetWhiteboardMetadata(const Context& ctx, std::string fileId);

  void bind(bridge::Registry& google);

 private:
  // The Drive service for a read; for a change, the write gate first.
  Result<std::shared_ptr<googledrive::Service>> reader() const { return frame_.googleDrive(); }
  Result<std::shared_ptr<googledrive::Service>> writer() const;

  GoogleAPI& frame_;
  // One tag write per file at a time; held across its read and its write.
  vault::keyedMutex fileTagsMu_;
};

}  // namespace zz::app
