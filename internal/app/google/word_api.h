#pragma once
// The Word-file operations of GoogleAPI: a DOCX kept in Drive opened as the
// in-place editor's blocks, with its pictures as data URLs, and saved back
// as block edits applied to the file as it is in Drive now, never
// converted. The editor and Drive are reached through the two small
// interfaces below, so the operations can be tried with either replaced.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/google/google_api.h"
#include "internal/googledrive/records.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::app {

inline constexpr Sentinel ErrWordViewOnly{"you can view this Word file but not edit it"};
// The pictures of one opened document, all together, are sent up to this size.
inline constexpr std::size_t kMaxWordImageBytes = 20 << 20;

// What the Word operations need of the DOCX in-place editor. The editable
// document and the edits travel in the form the UI reads and writes; a
// package is its parts by name.
class WordEditor {
 public:
  virtual ~WordEditor() = default;
  virtual Result<std::map<std::string, std::string>> Open(std::string_view docx,
                                                          const interchange::ooxml::Caps& caps) = 0;
  // {"blocks": [...] or null, "styles"?: {...}}.
  virtual Result<Json> ReadEditable(std::string_view docx, const interchange::ooxml::Caps& caps) = 0;
  // edits: {"keepId"} or {"block"} entries, in the new body's order.
  virtual Result<std::string> WriteEdits(std::string_view docx, const std::vector<Json>& edits,
                                         const interchange::ooxml::Caps& caps) = 0;
};

// The editor of the office-documents library.
std::shared_ptr<WordEditor> docxWordEditor();

// What the Word operations need of Drive (met by googledrive::Service).
class WordDrive {
 public:
  virtual ~WordDrive() = default;
  virtual Result<std::pair<std::string, googledrive::WordFile>> DownloadWordFile(const Context& ctx,
                                                                                 const std::string& fileId) = 0;
  virtual Result<googledrive::File> SaveWordFile(const Context& ctx, const std::string& fileId,
                                                 const std::string& expectedModifiedTime, std::string_view data) = 0;
};

// What the UI receives on opening: the file, its blocks and its pictures by
// part name.
struct WordDocument {
  googledrive::WordFile File;
  Json Doc;
  std::map<std::string, std::string> Images;
};
void to_json(Json& j, const WordDocument& v);

Result<WordDocument> openWordDocument(const Context& ctx, WordDrive& drive, WordEditor& editor,
                                      const std::string& fileId);
// The shown pictures (PNG, JPEG, GIF, WebP) of the document's image blocks,
// in block order, each once, as long as they fit the budget together.
Result<std::map<std::string, std::string>> wordImages(WordEditor& editor, std::string_view docx, const Json& doc);
// Downloads the file again and saves the edits applied to those bytes, only
// while the user may edit it and it is still at the expected modified time.
Result<googledrive::File> saveWordDocument(const Context& ctx, WordDrive& drive, WordEditor& editor,
                                           const std::string& fileId, const std::string& expectedModifiedTime,
                                           const std::vector<Json>& edits);

class GoogleWordApi {
 public:
  explicit GoogleWordApi(GoogleAPI& frame, std::shared_ptr<WordEditor> editor = docxWordEditor())
      : frame_(frame), editor_(std::move(editor)) {}

  Result<WordDocument> GoogleDriveOpenWord(const Context& ctx, std::string fileId);
  // The file's record after the save: its modified time is the next save's.
  Result<googledrive::File> GoogleDriveSaveWord(const Context& ctx, std::string fileId,
                                                std::string expectedModifiedTime, std::vector<Json> edits);

  void bind(bridge::Registry& google);

 private:
  GoogleAPI& frame_;
  std::shared_ptr<WordEditor> editor_;
};

}  // namespace zz::app
