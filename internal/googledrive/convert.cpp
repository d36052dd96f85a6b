// OOXML bytes in and out of Google files: metadata for change detection,
// exports, converting uploads and guarded replacements.
#include "base/text.h"
#include "internal/googledrive/service.h"
#include "platform/http_client.h"

namespace zz::googledrive {

namespace {

// UpdateConverted relies on two of these fields, modifiedTime and trashed, to decide whether a
// file may be replaced.
constexpr const char* kInterchangeFields = "id,name,mimeType,parents,headRevisionId,modifiedTime,size,trashed";

std::string filePath(const std::string& id) { return "/files/" + base::PathEscape(id); }

// Text made up just of whitespace counts as missing, so the checks below refuse it like an empty
// string.
bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

// Returns 0 when the error carries no HTTP status. That equals none of the codes compared below,
// so such an error passes through unchanged.
int statusOf(const Error& e) {
  const auto* s = e.As<platform::HttpStatus>();
  return s ? s->code : 0;
}

}  // namespace

// The status alone does not settle it, since a 403 can also mean missing permission, so the body
// must name the reason. The body is lowered first, so "exportSizeLimitExceeded" matches; the
// search strings must therefore stay in lower case.
bool isExportTooLargeResponse(int status, std::string_view body) {
  if (status != 400 && status != 403 && status != 413) return false;
  std::string lower = base::ToLower(body);
  return lower.find("exportsizelimitexceeded") != std::string::npos ||
         lower.find("too large to be exported") != std::string::npos;
}

// A 404 becomes ErrFileNotFound so that callers can test for it, and other failures keep their own
// error. A trashed file is still returned, with Trashed set for the caller to check.
Result<File> Service::GetInterchangeFile(const Context& ctx, const std::string& fileId) {
  if (blank(fileId)) return Error("fileID is required");
  Json reply;
  auto r = request(ctx, "GET", filePath(fileId) + "?fields=" + kInterchangeFields + "&supportsAllDrives=true",
                   std::nullopt, &reply);
  if (!r) {
    if (statusOf(r.error()) == 404) return Error(ErrFileNotFound);
    return r.error();
  }
  auto f = base::JsonTo<File>(reply);
  if (!f) return f.error().Wrap("failed to decode response");
  return f;
}

Result<std::string> Service::ExportOOXML(const Context& ctx, const std::string& fileId, const std::string& ooxmlMime) {
  if (blank(fileId) || blank(ooxmlMime)) return Error("fileID and ooxmlMime are required");
  MediaOptions o;
  // An export can be too large in two ways: it passes this limit, or Drive itself refuses it. Both
  // end as ErrExportTooLarge, so callers have one case to handle.
  o.maxBytes = kMaxExportBytes;
  o.tooLarge = Error(ErrExportTooLarge);
  o.refused = [](int status, std::string_view body) -> std::optional<Error> {
    if (status == 404) return Error(ErrFileNotFound);
    if (isExportTooLargeResponse(status, body)) return Error(ErrExportTooLarge);
    // No value means that the response is neither of the known cases and gets no special error
    // here.
    return std::nullopt;
  };
  return getMedia(ctx, filePath(fileId) + "/export?mimeType=" + base::QueryEscape(ooxmlMime), o);
}

// One converting upload: the metadata, then the bytes typed sourceType.
// A missing file is ErrFileNotFound, a failed precondition ErrFileModified.
static Result<File> uploadConverted(Service& svc, const Context& ctx, const std::string& method,
                                    const std::string& path, const std::string& sourceType, const Json& metadata,
                                    std::string_view data) {
  auto f = svc.uploadMultipart(ctx, method, path, data, metadata, {}, sourceType);
  if (!f) {
    int status = statusOf(f.error());
    // These two statuses get errors that callers can tell apart; any other failure is returned as
    // it came.
    if (status == 404) return Error(ErrFileNotFound);
    if (status == 412) return Error(ErrFileModified);
  }
  return f;
}

Result<File> Service::CreateConverted(const Context& ctx, const std::string& name, const std::string& parentId,
                                      const std::string& targetGoogleMime, const std::string& sourceOOXMLMime,
                                      std::string_view data) {
  if (blank(name) || blank(targetGoogleMime) || blank(sourceOOXMLMime)) {
    return Error("name, targetGoogleMime, and sourceOOXMLMime are required");
  }
  if (data.empty()) return Error("ooxml data is required");
  // The metadata names the Google type while the bytes are sent under their OOXML type, and this
  // difference is what asks Drive to convert. An empty parent is written out as "root", unlike in
  // CreateBlankFile, which leaves the parents out.
  Json meta = {{"name", name},
               {"mimeType", targetGoogleMime},
               {"parents", Json::array({parentId.empty() ? std::string("root") : parentId})}};
  return uploadConverted(*this, ctx, "POST",
                         std::string("/files?uploadType=multipart&supportsAllDrives=true&fields=") + kInterchangeFields,
                         sourceOOXMLMime, meta, data);
}

Result<File> Service::UpdateConverted(const Context& ctx, const std::string& fileId,
                                      const std::string& expectedModifiedTime, const std::string& targetGoogleMime,
                                      const std::string& sourceOOXMLMime, std::string_view data) {
  if (blank(fileId) || blank(targetGoogleMime) || blank(sourceOOXMLMime)) {
    return Error("fileID, targetGoogleMime, and sourceOOXMLMime are required");
  }
  if (data.empty()) return Error("ooxml data is required");
  // An empty expected time skips the comparison and replaces the content whatever its state.
  // Otherwise the time is compared as text and must match exactly: "2026-03-01T00:00:00Z" and
  // "2026-03-01T00:00:00.000Z" count as different although they name the same moment.
  if (!expectedModifiedTime.empty()) {
    File current = TRY(GetInterchangeFile(ctx, fileId));
    // Drive still returns metadata for a trashed file, so it is reported as not found here, before
    // the times are compared.
    if (current.Trashed) return Error(ErrFileNotFound);
    if (current.ModifiedTime != expectedModifiedTime) return Error(ErrFileModified);
  }
  // Only the type: a name here would rename the file on every save.
  Json meta = {{"mimeType", targetGoogleMime}};
  // PATCH on the file's own path replaces the content under the same id, where CreateConverted
  // posts to the collection and gets a new one.
  return uploadConverted(*this, ctx, "PATCH",
                         filePath(fileId) + "?uploadType=multipart&supportsAllDrives=true&fields=" + kInterchangeFields,
                         sourceOOXMLMime, meta, data);
}

}  // namespace zz::googledrive
