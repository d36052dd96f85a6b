/*
 * Stores pictures in an uploads folder, opens them to anyone with the link, and records which
 * source file a picture was drawn from. UploadImage checks its input, finds or makes the folder,
 * sends the bytes and then adds the permission; the order matters because the upload needs the
 * folder's id and the permission needs the new file's. The whiteboard pair stands apart from this:
 * both work on a given file id and share two property keys, so what one writes the other reads
 * back.
 */
#include "internal/googledrive/uploads.h"

#include "base/url_escape.h"
#include "internal/googledocs/images.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

constexpr const char* kUploadFields = "id,name,mimeType,parents,starred,webViewLink,size";

std::string filePath(const std::string& id) { return "/files/" + base::PathEscape(id); }

}  // namespace

void to_json(Json& j, const UploadedImage& v) { j = Json{{"file", v.File}, {"url", v.URL}}; }

void to_json(Json& j, const WhiteboardMetadata& v) { j = Json{{"sourceFileId", v.SourceFileID}, {"kind", v.Kind}}; }

// Returns an empty string, not an error, when nothing matches or the reply lacks a usable list; an
// error means the request itself failed.
Result<std::string> Service::findRootFolder(const Context& ctx, std::string_view name) {
  base::FormValues q = {{"q", {googledocs::rootFolderQuery(name)}}, {"fields", {"files(id)"}}, {"pageSize", {"1"}}};
  Json reply;
  TRY(request(ctx, "GET", "/files?" + base::EncodeForm(q), std::nullopt, &reply));
  auto files = reply.find("files");
  if (files == reply.end() || !files->is_array() || files->empty()) return std::string();
  const Json& first = files->front();
  return first.is_object() ? first.value("id", "") : std::string();
}

Result<std::string> Service::EnsureUploadsFolder(const Context& ctx) {
  // The current name is asked first, so it wins when both folders exist, and the legacy folder is
  // reused before a new one is made.
  for (std::string_view name : {googledocs::kUploadsFolderName, googledocs::kLegacyUploadsFolderName}) {
    std::string id = TRY(findRootFolder(ctx, name));
    if (!id.empty()) return id;
  }
  File made = TRY(CreateFolder(ctx, std::string(googledocs::kUploadsFolderName), ""));
  return made.ID;
}

Result<UploadedImage> Service::UploadImage(const Context& ctx, const std::string& name, const std::string& mimeType,
                                           std::string_view bytes) {
  if (bytes.empty() || mimeType.empty()) return Error("image data and mimeType are required");
  if (bytes.size() > kMaxImageUploadBytes) {
    return Errorf("image is {} bytes, over the {} byte upload limit", bytes.size(), kMaxImageUploadBytes);
  }
  const std::string folder = TRY(EnsureUploadsFolder(ctx));
  File meta;
  meta.Name = name;
  meta.MimeType = mimeType;
  meta.Parents = {folder};
  Json metadata = meta;
  File uploaded = TRY(uploadMultipart(
      ctx, "POST", "/files?" + base::EncodeForm({{"uploadType", {"multipart"}}, {"fields", {kUploadFields}}}), bytes,
      metadata, {}, mimeType));
  // The file is already stored by now. A refusal leaves it private in the folder, and the wrapped
  // error tells the caller so.
  auto shared = request(ctx, "POST", filePath(uploaded.ID) + "/permissions?fields=id",
                        Json{{"role", "reader"}, {"type", "anyone"}}, nullptr);
  if (!shared) return shared.error().Wrap("uploaded but failed to make link-readable");
  return UploadedImage{uploaded, googledocs::uploadedImageURL(uploaded.ID)};
}

Result<> Service::SetWhiteboardMetadata(const Context& ctx, const std::string& fileId, const std::string& sourceFileId,
                                        const std::string& kind) {
  if (fileId.empty() || sourceFileId.empty() || kind.empty()) {
    return Error("fileID, sourceFileID, and kind are all required");
  }
  // Only these two keys are sent, and Drive merges them into the file's other app properties.
  Json props = {{kWhiteboardSourceIdKey, sourceFileId}, {kWhiteboardKindKey, kind}};
  return request(ctx, "PATCH", filePath(fileId) + "?fields=id&supportsAllDrives=true", Json{{"appProperties", props}},
                 nullptr);
}

Result<WhiteboardMetadata> Service::GetWhiteboardMetadata(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return Error("fileID is required");
  auto props = TRY(ReadAppProperties(ctx, fileId));
  // A missing key leaves its field empty, so a picture without a source is not an error.
  WhiteboardMetadata out;
  if (auto it = props.find(kWhiteboardSourceIdKey); it != props.end()) out.SourceFileID = it->second;
  if (auto it = props.find(kWhiteboardKindKey); it != props.end()) out.Kind = it->second;
  return out;
}

}  // namespace zz::googledrive
