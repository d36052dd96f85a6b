#pragma once
// The Docs operations of GoogleAPI: listing, creating, renaming and trashing
// Docs, reading a Doc into the editor's blocks and saving it back (whole
// body, one tab, or targeted segments), fixing enlarged text, tabs, footer
// tags and comments. Each is a thin layer over one call of the Docs or Drive
// service: the write gate first on every operation that changes something,
// then the check that the service it needs is running.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/google/google_api.h"
#include "internal/googledocs/service.h"
#include "internal/googledrive/records.h"

namespace zz::app {

class GoogleDocsApi {
 public:
  explicit GoogleDocsApi(GoogleAPI& frame) : frame_(frame) {}
  GoogleDocsApi(const GoogleDocsApi&) = delete;
  GoogleDocsApi& operator=(const GoogleDocsApi&) = delete;

  using Doc = googledocs::Doc;
  using Document = googledocs::Document;
  using DocTab = googledocs::DocTab;
  using Comment = googledrive::Comment;

  // folderId empty lists every Doc of the user's Drive.
  Result<std::vector<Doc>> GoogleDocsList(const Context& ctx, std::string folderId);
  Result<std::vector<Doc>> GoogleDocsListSharedWithMe(const Context& ctx);
  Result<Doc> GoogleDocsCreate(const Context& ctx, std::string title, std::string initialText,
                               std::string parentFolderId);
  Result<Doc> GoogleDocsRename(const Context& ctx, std::string fileId, std::string newTitle);
  Result<> GoogleDocsTrash(const Context& ctx, std::string fileId);

  Result<Document> GoogleDocGetStructure(const Context& ctx, std::string fileId);
  Result<> GoogleDocUpdateStructure(const Context& ctx, std::string fileId, std::vector<Json> requests,
                                    std::vector<googledocs::TableFill> fills);
  Result<> GoogleDocUpdateTabStructure(const Context& ctx, std::string fileId, std::string tabId,
                                       std::vector<Json> requests, std::vector<googledocs::TableFill> fills);
  Result<> GoogleDocUpdateSegments(const Context& ctx, std::string fileId, std::string tabId, std::string revisionId,
                                   std::vector<googledocs::SegmentEdit> edits);
  // The number of paragraphs set back to normal text.
  Result<int> GoogleDocFixEnlargedText(const Context& ctx, std::string fileId, std::string tabId);

  Result<DocTab> GoogleDocAddTab(const Context& ctx, std::string fileId, std::string title, std::string parentTabId);
  Result<> GoogleDocRenameTab(const Context& ctx, std::string fileId, std::string tabId, std::string newTitle);
  Result<> GoogleDocDeleteTab(const Context& ctx, std::string fileId, std::string tabId);

  // Tags without their "#".
  Result<std::vector<std::string>> GoogleDocGetTags(const Context& ctx, std::string fileId);

  Result<std::vector<Comment>> GoogleDocListComments(const Context& ctx, std::string fileId);
  Result<Comment> GoogleDocAddComment(const Context& ctx, std::string fileId, std::string content);
  // action: "", "resolve" or "reopen".
  Result<> GoogleDocReplyComment(const Context& ctx, std::string fileId, std::string commentId, std::string content,
                                 std::string action);

  // The Doc as plain text, and its whole first tab replaced by a text.
  Result<std::string> GoogleDocGetContent(const Context& ctx, std::string fileId);
  Result<> GoogleDocUpdateContent(const Context& ctx, std::string fileId, std::string text);

  void bind(bridge::Registry& google);

 private:
  // The write gate, then the Docs service.
  Result<std::shared_ptr<googledocs::Service>> docsWriter() const;
  Result<std::shared_ptr<googledrive::Service>> driveWriter() const;

  GoogleAPI& frame_;
};

}  // namespace zz::app
