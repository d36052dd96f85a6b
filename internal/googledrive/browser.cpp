/*
 * Carries out the in-app browser's Drive operations, from stars and moves to listings and
 * previews. The single-file operations refuse an empty id or name before anything is sent, then
 * build a query or a small JSON body and pass it to the Service's request helpers. Changes to an
 * existing file report just success or failure, while creation and listings decode the reply into
 * File records. A preview reads the metadata first and then streams the bytes, with the size limit
 * applied at both steps.
 */
#include "internal/googledrive/browser.h"

#include "base/digest.h"
#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

// Drive answers with just the fields named in such a mask, so a File member that is missing from
// it does not get a value from the reply.
constexpr const char* kStarredFields =
    "files(id,name,mimeType,parents,webViewLink,iconLink,starred,modifiedTime,shortcutDetails,appProperties)";
constexpr const char* kCreatedFields = "id,name,mimeType,parents,starred,webViewLink,size";

// Escaping keeps a character such as "/" or "?" in an id from changing the path or starting the
// query.
std::string filePath(const std::string& id) { return "/files/" + base::PathEscape(id); }

}  // namespace

void to_json(Json& j, const FileData& v) {
  j = Json{{"name", v.Name}, {"mimeType", v.MimeType}, {"size", v.Size}, {"base64", v.Base64}};
}

Result<> Service::SetStarred(const Context& ctx, const std::string& fileId, bool starred) {
  if (fileId.empty()) return Error("fileID is required");
  return request(ctx, "PATCH", filePath(fileId) + "?fields=id&supportsAllDrives=true", Json{{"starred", starred}},
                 nullptr);
}

// Folders come first, then names in natural order, so "Plan 2" sorts before "Plan 10".
Result<NullableList<File>> Service::ListStarred(const Context& ctx) {
  base::FormValues q = {{"q", {"starred = true and trashed = false"}},
                        {"fields", {kStarredFields}},
                        {"pageSize", {"100"}},
                        {"orderBy", {"folder,name_natural"}},
                        {"supportsAllDrives", {"true"}},
                        {"includeItemsFromAllDrives", {"true"}}};
  Json reply;
  TRY(request(ctx, "GET", "/files?" + base::EncodeForm(q), std::nullopt, &reply));
  auto it = reply.find("files");
  // A reply with a missing or null "files" gives a null list, which callers can tell apart from
  // the empty list that an empty array gives.
  if (it == reply.end() || it->is_null()) return NullableList<File>{};
  auto files = base::JsonTo<std::vector<File>>(*it);
  if (!files) return files.error().Wrap("failed to decode response");
  return NullableList<File>(std::move(*files));
}

Result<> Service::MoveFile(const Context& ctx, const std::string& fileId, const std::string& fromParentId,
                           const std::string& toParentId) {
  if (fileId.empty() || toParentId.empty()) return Error("fileID and toParentID are required");
  base::FormValues q = {{"addParents", {toParentId}}, {"fields", {"id,parents"}}, {"supportsAllDrives", {"true"}}};
  // The parent to leave is optional. The whole change travels in the query, so the body is an
  // empty object.
  if (!fromParentId.empty()) q["removeParents"] = {fromParentId};
  return request(ctx, "PATCH", filePath(fileId) + "?" + base::EncodeForm(q), Json::object(), nullptr);
}

Result<> Service::RenameFile(const Context& ctx, const std::string& fileId, const std::string& name) {
  // Trimming is just for the test. The name is sent as given, so "  Plan 2 " keeps its spaces
  // while " \t " is refused.
  if (fileId.empty() || base::TrimSpace(name).empty()) return Error("fileID and name are required");
  return request(ctx, "PATCH", filePath(fileId) + "?fields=id,name&supportsAllDrives=true", Json{{"name", name}},
                 nullptr);
}

Result<File> Service::CreateBlankFile(const Context& ctx, const std::string& name, const std::string& parentId,
                                      const std::string& mimeType) {
  if (base::TrimSpace(name).empty() || mimeType.empty()) return Error("name and mimeType are required");
  File meta;
  meta.Name = name;
  meta.MimeType = mimeType;
  // No parent: Drive puts the file in My Drive's root.
  if (!parentId.empty() && parentId != "root") meta.Parents = {parentId};
  Json reply;
  TRY(request(ctx, "POST", std::string("/files?fields=") + kCreatedFields + "&supportsAllDrives=true", Json(meta),
              &reply));
  auto made = base::JsonTo<File>(reply);
  if (!made) return made.error().Wrap("failed to decode response");
  return made;
}

Result<NullableList<File>> Service::ListChildrenOfMany(const Context& ctx, const std::vector<std::string>& folderIds,
                                                       const std::string& driveId) {
  // Joins one condition per folder, skipping empty ids: "a", "" and "q'" give 'a' in parents or
  // 'q\'' in parents. Without the escaping, the quote in an id would end the literal early.
  std::string clauses;
  for (const auto& id : folderIds) {
    if (id.empty()) continue;
    if (!clauses.empty()) clauses += " or ";
    clauses += "'" + escapeDriveQueryValue(id) + "' in parents";
  }
  // With no usable id the query would hold an empty pair of parentheses, so a null list is
  // returned and no request is made.
  if (clauses.empty()) return NullableList<File>{};
  // The parentheses make the trashed condition apply to every folder and not just the last. The
  // mask has to name nextPageToken, or Drive would not return it and the listing could not go past
  // the first page.
  base::FormValues q = {{"q", {"(" + clauses + ") and trashed = false"}},
                        {"fields", {"nextPageToken,files(id,name,mimeType,parents,modifiedTime)"}},
                        {"pageSize", {"1000"}},
                        {"supportsAllDrives", {"true"}},
                        {"includeItemsFromAllDrives", {"true"}}};
  if (!driveId.empty()) {
    // Drive accepts a driveId together with the "drive" corpora, so the two are set as a pair.
    q["corpora"] = {"drive"};
    q["driveId"] = {driveId};
  }
  return listFiles(ctx, std::move(q));
}

Result<FileData> Service::DownloadFileBase64(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return Error("fileID is required");
  // A file whose reported size is over the limit is refused on this metadata alone, before its
  // content is requested.
  File meta = TRY(GetFile(ctx, fileId));
  if (meta.Size > kMaxPreviewBytes) {
    return Errorf("file is {} bytes, over the {} byte in-app preview limit", meta.Size, kMaxPreviewBytes);
  }
  // The bytes are encoded as they arrive, so only their Base64 text is held;
  // reading stops at the first byte past the limit, so a wrong reported size
  // never has the whole file read.
  FileData out{meta.Name, meta.MimeType, 0, {}};
  // Base64 turns each started group of three bytes into four characters: a size of 5 gives (5 + 2)
  // / 3 * 4 = 8. This just reserves room, so a wrong reported size does not affect the result.
  if (meta.Size > 0) out.Base64.reserve(static_cast<std::size_t>(meta.Size + 2) / 3 * 4);
  base::Base64Appender encode(out.Base64);
  std::uint64_t received = 0;
  auto got = DownloadTo(
      ctx, fileId,
      [&](std::string_view chunk) -> Result<> {
        encode.Append(chunk);
        return {};
      },
      static_cast<std::uint64_t>(kMaxPreviewBytes), received);
  if (!got) {
    // The reported size passed but the bytes did not, so the caller gets a preview message. Other
    // download errors are returned unchanged.
    if (got.error().Is(ErrDownloadTooLarge)) return Error("file content exceeds the in-app preview limit");
    return got.error();
  }
  // Must follow the last chunk, because one or two bytes may still be waiting for a full group of
  // three. For "hello" the final "lo" becomes "bG8=".
  encode.Finish();
  // The count of bytes received replaces Drive's reported size.
  out.Size = static_cast<std::int64_t>(received);
  return out;
}

}  // namespace zz::googledrive
