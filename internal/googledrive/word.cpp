// Word files kept in Drive, read and replaced as DOCX bytes (never
// converted), within the size the in-place editor takes.
#include "base/text.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

// CanEdit and the checks in DownloadWordFile read these fields from the reply. Without
// capabilities(canEdit), for instance, each file would come back as not editable.
constexpr const char* kWordFields =
    "id,name,mimeType,parents,headRevisionId,modifiedTime,size,trashed,webViewLink,capabilities(canEdit)";

}  // namespace

// Reads the metadata first and the bytes last, so a file that is in the bin, of another type or
// too large is refused without downloading its content.
Result<std::pair<std::string, WordFile>> Service::DownloadWordFile(const Context& ctx, const std::string& fileId) {
  if (base::TrimSpace(fileId).empty()) return Error("fileID is required");
  const std::string path = "/files/" + base::PathEscape(fileId);
  Json reply;
  TRY(request(ctx, "GET", path + "?supportsAllDrives=true&fields=" + base::QueryEscape(kWordFields), std::nullopt,
              &reply));
  WordFile word;
  {
    auto f = base::JsonTo<File>(reply);
    if (!f) return f.error().Wrap("failed to decode response");
    // Fills only the File part of word; CanEdit is set separately from the raw reply below.
    static_cast<File&>(word) = std::move(*f);
  }
  if (auto caps = reply.find("capabilities"); caps != reply.end() && caps->is_object()) {
    auto can = caps->find("canEdit");
    // Anything but a literal true, including a missing field, counts as not editable.
    word.CanEdit = can != caps->end() && can->is_boolean() && can->get<bool>();
  }
  if (word.Trashed) return Error(ErrFileNotFound);
  if (word.MimeType != kDocxMimeType) return Error(ErrNotWordDocument);
  constexpr int kMaxMB = kMaxWordFileBytes >> 20;
  if (word.Size > static_cast<std::int64_t>(kMaxWordFileBytes)) {
    return Errorf("this Word file is {} MB, over the {} MB the app can edit", word.Size >> 20, kMaxMB);
  }
  // The download has its own cap, since the content may have grown after the metadata was read.
  MediaOptions o;
  o.maxBytes = kMaxWordFileBytes;
  o.tooLarge = Errorf("this Word file is over the {} MB the app can edit", kMaxMB);
  std::string bytes = TRY(getMedia(ctx, path + "?alt=media&supportsAllDrives=true", o));
  return std::make_pair(std::move(bytes), std::move(word));
}

Result<File> Service::SaveWordFile(const Context& ctx, const std::string& fileId,
                                   const std::string& expectedModifiedTime, std::string_view data) {
  // A blank time is refused here, so no save goes out without one.
  if (base::TrimSpace(expectedModifiedTime).empty()) return Error("expectedModifiedTime is required");
  return UpdateConverted(ctx, fileId, expectedModifiedTime, kDocxMimeType, kDocxMimeType, data);
}

}  // namespace zz::googledrive
