#pragma once
// The Drive client (API version 3): shared drives, the change feed, search,
// spaces, folder listings, folder and file creation, content reads and
// replacement, comments, sharing with one user and trashing. Three request
// routines carry every call: JSON calls, multipart uploads and raw
// downloads. No state after construction.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/url_escape.h"
#include "internal/aitools/tool.h"
#include "internal/googledrive/browser.h"
#include "internal/googledrive/file_tags.h"
#include "internal/googledrive/permissions.h"
#include "internal/googledrive/records.h"
#include "internal/googledrive/uploads.h"
#include "internal/googlehttp/drive_query.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googledrive {

inline constexpr Sentinel ErrFileNotFound{"google drive: file not found"};
inline constexpr Sentinel ErrFileModified{"google drive: file was modified elsewhere since it was last read"};
inline constexpr Sentinel ErrExportTooLarge{"google drive: file exceeds the 10 MB export limit"};
inline constexpr Sentinel ErrDownloadTooLarge{"file is too large to download"};
inline constexpr Sentinel ErrNotWordDocument{"this file is not a Word document"};

// Office documents in their OOXML form and as Google files.
inline constexpr const char* kDocxMimeType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr const char* kGoogleDocMimeType = "application/vnd.google-apps.document";

// What an export is read up to.
inline constexpr std::size_t kMaxExportBytes = 10 << 20;
// The largest Word file opened for editing, by its metadata and its bytes.
inline constexpr std::size_t kMaxWordFileBytes = 32 << 20;
// Error bodies of a streamed download are read up to this size.
inline constexpr std::size_t kMaxDownloadErrorBody = 64 << 10;

using googlehttp::escapeDriveQueryValue;

// What getMedia reads unless its caller allows more or less.
inline constexpr std::size_t kDefaultMediaCap = 64 << 20;
// JSON replies are read up to this size.
inline constexpr std::size_t kMaxReplyBytes = 64 << 20;
// Listings stop with an error after this many pages.
inline constexpr int kMaxListingPages = 1000;
// The change feed reads at most this many pages a call.
inline constexpr int kMaxChangePages = 50;

// Drive's answer refusing an export for its size: status 400, 403 or 413
// whose body names exportSizeLimitExceeded or "too large to be exported".
bool isExportTooLargeResponse(int status, std::string_view body);

// Listings whose empty answer is no list at all (JSON null).
template <class T>
using NullableList = std::optional<std::vector<T>>;

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL, std::string uploadBaseURL)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)), uploadBaseURL_(std::move(uploadBaseURL)) {}

  Result<NullableList<Drive>> ListDrives(const Context& ctx);
  Result<std::string> GetStartPageToken(const Context& ctx);
  // Up to kMaxChangePages pages; Partial when the feed went on beyond them.
  // Continue from NewStartToken either way.
  Result<ChangeFeed> ListChanges(const Context& ctx, const std::string& pageToken);
  // One page of at most 30 untrashed files whose name or content holds the
  // text; none (no request) for an empty text. extraClause, when not blank,
  // is the caller's own Drive query, and'ed on in parentheses.
  Result<NullableList<File>> SearchFiles(const Context& ctx, const std::string& text, const std::string& driveId,
                                         const std::string& extraClause);
  Result<> SetSpaceFolder(const Context& ctx, const std::string& folderId, bool on);
  Result<NullableList<File>> ListSpaceFolders(const Context& ctx);
  // folderId empty: My Drive's root. Folders first, then names naturally.
  Result<ChildrenPage> ListChildrenPage(const Context& ctx, const std::string& folderId, const std::string& driveId,
                                        const std::string& pageToken);
  // Every child, in Drive's order.
  Result<NullableList<File>> ListChildren(const Context& ctx, const std::string& folderId);
  Result<File> CreateFolder(const Context& ctx, const std::string& name, const std::string& parentId);
  Result<File> GetFile(const Context& ctx, const std::string& fileId);
  // A plain-text file marked as an encrypted note.
  Result<File> CreateOpaqueFile(const Context& ctx, const std::string& name, const std::string& parentId,
                                std::string_view armored);
  Result<File> CreatePlainTextFile(const Context& ctx, const std::string& name, const std::string& parentId,
                                   std::string_view text);
  // With an expected modified time, uploads only while Drive's still equals
  // it (else ErrFileModified); the file's metadata stays as it is. Sending
  // the same content again leaves the same file, so a failed attempt is
  // retried like a read.
  Result<> UpdateFileContent(const Context& ctx, const std::string& fileId, std::string_view text,
                             const std::string& expectedModifiedTime);
  Result<std::string> GetFileModifiedTime(const Context& ctx, const std::string& fileId);
  Result<std::string> GetFileContent(const Context& ctx, const std::string& fileId);
  // A Google file as plain text, repaired.
  Result<std::string> ExportFileAsPlainText(const Context& ctx, const std::string& fileId);
  // Deleted comments and replies left out.
  Result<std::vector<Comment>> ListComments(const Context& ctx, const std::string& fileId);
  Result<Comment> AddComment(const Context& ctx, const std::string& fileId, const std::string& content);
  // action: "", "resolve" or "reopen".
  Result<> ReplyToComment(const Context& ctx, const std::string& fileId, const std::string& commentId,
                          const std::string& content, const std::string& action);
  // role: "reader" or "writer"; no notification e-mail.
  Result<> ShareFileWithUser(const Context& ctx, const std::string& fileId, const std::string& email,
                             const std::string& role);
  Result<> TrashFile(const Context& ctx, const std::string& fileId);

  // Permissions and export (permissions.cpp). Every permission request
  // covers shared drives too. Roles and addresses are checked before any
  // request.
  // Every page, deleted permissions included; an empty list when none.
  Result<std::vector<Permission>> ListPermissions(const Context& ctx, const std::string& fileId);
  // Shares with one bare e-mail address (surrounding blanks trimmed). The
  // message goes only with a notification and only when not blank.
  Result<Permission> AddPermission(const Context& ctx, const std::string& fileId, const std::string& email,
                                   const std::string& role, bool notify, const std::string& message);
  Result<> UpdatePermission(const Context& ctx, const std::string& fileId, const std::string& permissionId,
                            const std::string& role);
  Result<> RemovePermission(const Context& ctx, const std::string& fileId, const std::string& permissionId);
  // A role turns link sharing on (or changes the first link's role); an
  // empty role removes every link permission in order, stopping at the
  // first failure (those removed stay removed).
  Result<> SetLinkSharing(const Context& ctx, const std::string& fileId, const std::string& role);
  // The file exported in one of ExportFormats, at most kDefaultMediaCap
  // bytes; text formats come back repaired, the others byte for byte.
  Result<std::string> ExportFile(const Context& ctx, const std::string& fileId, const std::string& format);
  // ---- interchange: OOXML bytes in and out of Google files ----

  // The fields of kInterchangeFields; ErrFileNotFound for a deleted file,
  // a trashed one comes back with Trashed set.
  Result<File> GetInterchangeFile(const Context& ctx, const std::string& fileId);
  // A Google file exported as OOXML of the given type; ErrExportTooLarge
  // beyond kMaxExportBytes (also when Drive refuses it for its size).
  Result<std::string> ExportOOXML(const Context& ctx, const std::string& fileId, const std::string& ooxmlMime);
  // A new file of targetGoogleMime made from the OOXML bytes (Drive converts
  // them when the two types differ); parentId "" is My Drive's root.
  Result<File> CreateConverted(const Context& ctx, const std::string& name, const std::string& parentId,
                               const std::string& targetGoogleMime, const std::string& sourceOOXMLMime,
                               std::string_view data);
  // Replaces the file's content; with an expected modified time, only while
  // the file is untrashed (else ErrFileNotFound) and still at that time (else
  // ErrFileModified). The file's name and other metadata stay.
  Result<File> UpdateConverted(const Context& ctx, const std::string& fileId, const std::string& expectedModifiedTime,
                               const std::string& targetGoogleMime, const std::string& sourceOOXMLMime,
                               std::string_view data);

  // ---- Takeout archives ----

  // The user's own Takeout archives ("takeout-…" zip files, any letter
  // case), newest first, at most 20.
  Result<std::vector<File>> ListTakeoutArchives(const Context& ctx);
  // Streams the file's content into `write` as it arrives, at most cap + 1
  // bytes: more than cap is ErrDownloadTooLarge (the destination then holds
  // cap + 1 bytes, for the caller to discard). `written` counts what went
  // to `write` on every path; a refusal by `write` comes back unchanged.
  using Writer = std::function<Result<>(std::string_view chunk)>;
  Result<> DownloadTo(const Context& ctx, const std::string& fileId, const Writer& write, std::uint64_t cap,
                      std::uint64_t& written);

  // ---- Word files edited in place ----

  // The DOCX bytes and their metadata with the user's edit right, refused
  // for anything but an untrashed DOCX of at most kMaxWordFileBytes.
  Result<std::pair<std::string, WordFile>> DownloadWordFile(const Context& ctx, const std::string& fileId);
  // Uploads the DOCX bytes over the file while it is still at the expected
  // modified time (required); the file's new record.
  Result<File> SaveWordFile(const Context& ctx, const std::string& fileId, const std::string& expectedModifiedTime,
                            std::string_view data);

  // ---- native tags and the task-list link (native_tags.cpp) ----

  // The file's "appProperties"; empty when it has none.
  Result<std::map<std::string, std::string>> ReadAppProperties(const Context& ctx, const std::string& fileId);
  // Makes the file's "tag:" keys exactly the given names (byte-exact, empty
  // names and repeats skipped) in one absolute PATCH, retried like a read;
  // no request is written when there is nothing to change. `stillWanted`,
  // when given, is asked between the read and the PATCH: false sends no
  // PATCH (a newer change of the file will write its own tags).
  Result<> SetNativeTags(const Context& ctx, const std::string& fileId, const std::vector<std::string>& names,
                         const std::function<bool()>& stillWanted = {});
  // The names of the file's "tag:" keys, in no set order; none without any.
  Result<NullableList<std::string>> GetNativeTags(const Context& ctx, const std::string& fileId);
  // The folder's Google Tasks list, empty when it is linked to none.
  Result<std::string> GetZedizeduTaskListID(const Context& ctx, const std::string& folderId);
  Result<> SetZedizeduTaskListID(const Context& ctx, const std::string& folderId, const std::string& taskListId);

  // ---- file tags (file_tags.cpp) ----

  // Replaces the file's whole tag set (an empty list removes every tag) in
  // one PATCH; the first of tags sharing a key wins.
  Result<> SetFileTags(const Context& ctx, const std::string& fileId, const std::vector<std::string>& tags);
  Result<NullableList<std::string>> GetFileTags(const Context& ctx, const std::string& fileId);
  // Up to 1000 tagged files, by name in any letter case.
  Result<NullableList<TaggedFile>> ListTaggedFiles(const Context& ctx);

  // ---- the in-app browser (browser.cpp) ----

  Result<> SetStarred(const Context& ctx, const std::string& fileId, bool starred);
  // The first 100 starred files, folders first.
  Result<NullableList<File>> ListStarred(const Context& ctx);
  // Adds toParentId and, when given, removes fromParentId in one request.
  Result<> MoveFile(const Context& ctx, const std::string& fileId, const std::string& fromParentId,
                    const std::string& toParentId);
  // The name is sent as given; only a blank one is refused.
  Result<> RenameFile(const Context& ctx, const std::string& fileId, const std::string& name);
  // An empty file of any type, metadata only; parentId "" or "root" is My
  // Drive's root.
  Result<File> CreateBlankFile(const Context& ctx, const std::string& name, const std::string& parentId,
                               const std::string& mimeType);
  // The untrashed children of every given folder (blank ids skipped) in one
  // paged query; each carries its parents.
  Result<NullableList<File>> ListChildrenOfMany(const Context& ctx, const std::vector<std::string>& folderIds,
                                                const std::string& driveId);
  // A file of at most kMaxPreviewBytes, in Base64.
  Result<FileData> DownloadFileBase64(const Context& ctx, const std::string& fileId);

  // ---- uploads and whiteboard metadata (uploads.cpp) ----

  // Stores the picture in the uploads folder and makes it readable by link.
  Result<UploadedImage> UploadImage(const Context& ctx, const std::string& name, const std::string& mimeType,
                                    std::string_view bytes);
  // The uploads folder in My Drive's root (the current name, else the old
  // one), made when neither exists.
  Result<std::string> EnsureUploadsFolder(const Context& ctx);
  // An untrashed folder of this name right in My Drive's root; "" when none.
  Result<std::string> findRootFolder(const Context& ctx, std::string_view name);
  Result<> SetWhiteboardMetadata(const Context& ctx, const std::string& fileId, const std::string& sourceFileId,
                                 const std::string& kind);
  Result<WhiteboardMetadata> GetWhiteboardMetadata(const Context& ctx, const std::string& fileId);

  // The assistant's Drive tools over this service (made with make_shared).
  std::vector<aitools::Tool> Tools();

  // One JSON call on baseURL + path with retries; the 2xx reply decoded into
  // out when given.
  Result<> request(const Context& ctx, const std::string& method, const std::string& path,
                   const std::optional<Json>& body, Json* out, const std::vector<googlehttp::CallOption>& options = {});
  // One multipart/related upload on uploadBaseURL + path: the metadata, then
  // the content typed contentType. Every attempt sends the same bytes,
  // streamed from the content without a copy.
  Result<File> uploadMultipart(const Context& ctx, const std::string& method, const std::string& path,
                               std::string_view content, const Json& metadata,
                               const std::vector<googlehttp::CallOption>& options = {},
                               std::string_view contentType = "text/plain; charset=utf-8");
  // A raw GET on baseURL + path, refused beyond maxBytes.
  Result<std::string> getMedia(const Context& ctx, const std::string& path, std::size_t maxBytes = kDefaultMediaCap);
  struct MediaOptions {
    std::size_t maxBytes = kDefaultMediaCap;
    // The error of a body over maxBytes in place of the generic one.
    std::optional<Error> tooLarge{};
    // Sees a refused answer's status and body first; the error it gives
    // replaces StatusError.
    std::function<std::optional<Error>(int status, std::string_view body)> refused{};
  };
  Result<std::string> getMedia(const Context& ctx, const std::string& path, const MediaOptions& options);
  // The one paging loop of the multi-page listings: stops with an error on a
  // repeated page token and after kMaxListingPages pages.
  Result<> forEveryPage(const std::function<Result<std::string>(const std::string& pageToken)>& fetch);

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& baseURL() const { return baseURL_; }
  const std::string& uploadBaseURL() const { return uploadBaseURL_; }

 private:
  Result<NullableList<File>> listFiles(const Context& ctx, base::FormValues query);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
  std::string uploadBaseURL_;
};

}  // namespace zz::googledrive
