#pragma once
// The Drive client (API version 3): shared drives, the change feed, search,
// spaces, folder listings, folder and file creation, content reads and
// replacement, comments, sharing with one user and trashing. Three request
// routines carry every call: JSON calls, multipart uploads and raw
// downloads. No state after construction.

#include <functional>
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
#include "internal/googledrive/permissions.h"
#include "internal/googledrive/records.h"
#include "internal/googlehttp/drive_query.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googledrive {

inline constexpr Sentinel ErrFileNotFound{"google drive: file not found"};
inline constexpr Sentinel ErrFileModified{"google drive: file was modified elsewhere since it was last read"};

using googlehttp::escapeDriveQueryValue;

// What getMedia reads unless its caller allows more or less.
inline constexpr std::size_t kDefaultMediaCap = 64 << 20;
// JSON replies are read up to this size.
inline constexpr std::size_t kMaxReplyBytes = 64 << 20;
// Listings stop with an error after this many pages.
inline constexpr int kMaxListingPages = 1000;
// The change feed reads at most this many pages a call.
inline constexpr int kMaxChangePages = 50;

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

  // The assistant's Drive tools over this service (made with make_shared).
  std::vector<aitools::Tool> Tools();

  // One JSON call on baseURL + path with retries; the 2xx reply decoded into
  // out when given.
  Result<> request(const Context& ctx, const std::string& method, const std::string& path,
                   const std::optional<Json>& body, Json* out, const std::vector<googlehttp::CallOption>& options = {});
  // One multipart/related upload on uploadBaseURL + path: the metadata, then
  // the content typed "text/plain; charset=utf-8". Every attempt sends the
  // same bytes, streamed from the content without a copy.
  Result<File> uploadMultipart(const Context& ctx, const std::string& method, const std::string& path,
                               std::string_view content, const Json& metadata,
                               const std::vector<googlehttp::CallOption>& options = {});
  // A raw GET on baseURL + path, refused beyond maxBytes.
  Result<std::string> getMedia(const Context& ctx, const std::string& path, std::size_t maxBytes = kDefaultMediaCap);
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
