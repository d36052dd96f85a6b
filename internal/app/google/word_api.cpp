/*
 * Opens Word files stored in Drive for editing and writes the edits back. Opening downloads the
 * bytes, reads them into an editable Json document and collects its pictures. Saving downloads the
 * file again, checks that it may be edited and is unchanged, applies the block edits to those
 * bytes and uploads the result. The client has to pass back the modified time it was given, since
 * a different one is refused. The free functions work on the WordDrive and WordEditor interfaces,
 * and the two adapter classes connect these to the Drive service and the docx code.
 */
#include "internal/app/google/word_api.h"

#include <set>

#include "base/digest.h"
#include "internal/bridge/bridge.h"
#include "internal/interchange/ooxml/docx_edit.h"

namespace zz::app {

namespace ooxml = interchange::ooxml;

namespace {

class DocxEditor final : public WordEditor {
 public:
  Result<std::map<std::string, std::string>> Open(std::string_view docx, const ooxml::Caps& caps) override {
    auto pkg = TRY(ooxml::Open(docx, caps));
    return std::move(pkg.Parts);
  }
  Result<Json> ReadEditable(std::string_view docx, const ooxml::Caps& caps) override {
    return Json(TRY(ooxml::ReadEditable(docx, caps)));
  }
  // All edits are converted before any is applied, so one bad entry fails the whole call. The
  // index in the error counts from 0: a bad third edit is reported as block edit 2.
  Result<std::string> WriteEdits(std::string_view docx, const std::vector<Json>& edits,
                                 const ooxml::Caps& caps) override {
    std::vector<ooxml::BlockEdit> list;
    list.reserve(edits.size());
    for (std::size_t i = 0; i < edits.size(); ++i) {
      if (!edits[i].is_object()) return Errorf("block edit {} is not an object", i);
      auto e = base::JsonTo<ooxml::BlockEdit>(edits[i]);
      if (!e) return e.error().Wrap(fmt::format("block edit {}", i));
      list.push_back(std::move(*e));
    }
    return ooxml::WriteEdits(docx, list, caps);
  }
};

// Drive's Word operations through the service.
class ServiceWordDrive final : public WordDrive {
 public:
  explicit ServiceWordDrive(std::shared_ptr<googledrive::Service> svc) : svc_(std::move(svc)) {}
  Result<std::pair<std::string, googledrive::WordFile>> DownloadWordFile(const Context& ctx,
                                                                         const std::string& fileId) override {
    return svc_->DownloadWordFile(ctx, fileId);
  }
  Result<googledrive::File> SaveWordFile(const Context& ctx, const std::string& fileId,
                                         const std::string& expectedModifiedTime, std::string_view data) override {
    return svc_->SaveWordFile(ctx, fileId, expectedModifiedTime, data);
  }

 private:
  std::shared_ptr<googledrive::Service> svc_;
};

const std::set<std::string>& shownImageTypes() {
  static const std::set<std::string> kTypes = {"image/png", "image/jpeg", "image/gif", "image/webp"};
  return kTypes;
}

// A value that is missing or not a string gives an empty string, so the caller has one case to
// test.
std::string text(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<WordEditor> docxWordEditor() { return std::make_shared<DocxEditor>(); }

void to_json(Json& j, const WordDocument& v) {
  j = Json::object();
  j["file"] = v.File;
  j["doc"] = v.Doc;
  j["images"] = v.Images;
}

// Maps part names to data URLs. A picture that cannot be shown is left out without an error; only
// a package that fails to open is one.
Result<std::map<std::string, std::string>> wordImages(WordEditor& editor, std::string_view docx, const Json& doc) {
  auto parts = TRY(editor.Open(docx, ooxml::DefaultCaps));
  std::map<std::string, std::string> out;
  // Counts the raw bytes; the Base64 text is about a third longer.
  std::size_t budget = kMaxWordImageBytes;
  auto blocks = doc.is_object() ? doc.find("blocks") : doc.end();
  if (!doc.is_object() || blocks == doc.end() || !blocks->is_array()) return out;
  for (const auto& b : *blocks) {
    // The const lookup below cannot add a missing key, so the key must be known to exist first.
    if (!b.is_object() || !b.contains("image")) continue;
    const Json& img = b["image"];
    const std::string type = text(img, "contentType"), part = text(img, "partName");
    // A part used by several blocks is encoded and charged once.
    if (!shownImageTypes().count(type) || part.empty() || out.count(part)) continue;
    auto it = parts.find(part);
    // A picture too big for what is left is skipped and the loop goes on: with 10 left, sizes 6, 5
    // and 3 keep the first and third. The check also stops the unsigned budget from wrapping below
    // zero.
    if (it == parts.end() || it->second.size() > budget) continue;
    budget -= it->second.size();
    out[part] = "data:" + type + ";base64," + base::Base64Encode(it->second);
  }
  return out;
}

Result<WordDocument> openWordDocument(const Context& ctx, WordDrive& drive, WordEditor& editor,
                                      const std::string& fileId) {
  auto [bytes, file] = TRY(drive.DownloadWordFile(ctx, fileId));
  auto doc = editor.ReadEditable(bytes, ooxml::DefaultCaps);
  if (!doc) return doc.error().Wrap("could not read this Word file");
  auto images = TRY(wordImages(editor, bytes, *doc));
  return WordDocument{std::move(file), std::move(*doc), std::move(images)};
}

Result<googledrive::File> saveWordDocument(const Context& ctx, WordDrive& drive, WordEditor& editor,
                                           const std::string& fileId, const std::string& expectedModifiedTime,
                                           const std::vector<Json>& edits) {
  auto [bytes, file] = TRY(drive.DownloadWordFile(ctx, fileId));
  // Checked before the time, so a view-only file is reported as such even if it has changed too.
  if (!file.CanEdit) return Error(ErrWordViewOnly);
  // Edits refer to the document as the client read it, so they are not applied to newer content.
  if (file.ModifiedTime != expectedModifiedTime) return Error(googledrive::ErrFileModified);
  std::string updated = TRY(editor.WriteEdits(bytes, edits, ooxml::DefaultCaps));
  return drive.SaveWordFile(ctx, fileId, expectedModifiedTime, updated);
}

Result<WordDocument> GoogleWordApi::GoogleDriveOpenWord(const Context& ctx, std::string fileId) {
  ServiceWordDrive drive(TRY(frame_.googleDrive()));
  return openWordDocument(ctx, drive, *editor_, fileId);
}

Result<googledrive::File> GoogleWordApi::GoogleDriveSaveWord(const Context& ctx, std::string fileId,
                                                             std::string expectedModifiedTime,
                                                             std::vector<Json> edits) {
  // Comes before the service lookup and the download, so a refused save costs no request.
  TRY(frame_.requireGoogleWrite());
  ServiceWordDrive drive(TRY(frame_.googleDrive()));
  return saveWordDocument(ctx, drive, *editor_, fileId, expectedModifiedTime, edits);
}

void GoogleWordApi::bind(bridge::Registry& google) {
  google.with(*this)
      .bind("GoogleDriveOpenWord", &GoogleWordApi::GoogleDriveOpenWord)
      .bind("GoogleDriveSaveWord", &GoogleWordApi::GoogleDriveSaveWord);
}

}  // namespace zz::app
