#include "internal/app/google/docs_api.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

Result<std::shared_ptr<googledocs::Service>> GoogleDocsApi::docsWriter() const {
  TRY(frame_.requireGoogleWrite());
  return frame_.googleDocs();
}

Result<std::shared_ptr<googledrive::Service>> GoogleDocsApi::driveWriter() const {
  TRY(frame_.requireGoogleWrite());
  return frame_.googleDrive();
}

Result<std::vector<googledocs::Doc>> GoogleDocsApi::GoogleDocsList(const Context& ctx, std::string folderId) {
  return TRY(frame_.googleDocs())->ListDocs(ctx, folderId);
}

Result<std::vector<googledocs::Doc>> GoogleDocsApi::GoogleDocsListSharedWithMe(const Context& ctx) {
  return TRY(frame_.googleDocs())->ListSharedDocs(ctx);
}

Result<googledocs::Doc> GoogleDocsApi::GoogleDocsCreate(const Context& ctx, std::string title, std::string initialText,
                                                        std::string parentFolderId) {
  return TRY(docsWriter())->CreateDoc(ctx, title, initialText, parentFolderId);
}

Result<googledocs::Doc> GoogleDocsApi::GoogleDocsRename(const Context& ctx, std::string fileId, std::string newTitle) {
  return TRY(docsWriter())->RenameDoc(ctx, fileId, newTitle);
}

Result<> GoogleDocsApi::GoogleDocsTrash(const Context& ctx, std::string fileId) {
  return TRY(docsWriter())->TrashDoc(ctx, fileId);
}

Result<googledocs::Document> GoogleDocsApi::GoogleDocGetStructure(const Context& ctx, std::string fileId) {
  return TRY(frame_.googleDocs())->GetDocStructure(ctx, fileId);
}

Result<> GoogleDocsApi::GoogleDocUpdateStructure(const Context& ctx, std::string fileId, std::vector<Json> requests,
                                                 std::vector<googledocs::TableFill> fills) {
  auto docs = TRY(docsWriter());
  return docs->UpdateDocStructure(ctx, fileId, Json(std::move(requests)), fills);
}

Result<> GoogleDocsApi::GoogleDocUpdateTabStructure(const Context& ctx, std::string fileId, std::string tabId,
                                                    std::vector<Json> requests,
                                                    std::vector<googledocs::TableFill> fills) {
  auto docs = TRY(docsWriter());
  return docs->UpdateDocTabStructure(ctx, fileId, tabId, Json(std::move(requests)), fills);
}

Result<> GoogleDocsApi::GoogleDocUpdateSegments(const Context& ctx, std::string fileId, std::string tabId,
                                                std::string revisionId, std::vector<googledocs::SegmentEdit> edits) {
  return TRY(docsWriter())->UpdateDocSegments(ctx, fileId, tabId, revisionId, edits);
}

Result<int> GoogleDocsApi::GoogleDocFixEnlargedText(const Context& ctx, std::string fileId, std::string tabId) {
  return TRY(docsWriter())->FixEnlargedText(ctx, fileId, tabId);
}

Result<googledocs::DocTab> GoogleDocsApi::GoogleDocAddTab(const Context& ctx, std::string fileId, std::string title,
                                                          std::string parentTabId) {
  return TRY(docsWriter())->AddDocTab(ctx, fileId, title, parentTabId);
}

Result<> GoogleDocsApi::GoogleDocRenameTab(const Context& ctx, std::string fileId, std::string tabId,
                                           std::string newTitle) {
  return TRY(docsWriter())->RenameDocTab(ctx, fileId, tabId, newTitle);
}

Result<> GoogleDocsApi::GoogleDocDeleteTab(const Context& ctx, std::string fileId, std::string tabId) {
  return TRY(docsWriter())->DeleteDocTab(ctx, fileId, tabId);
}

Result<std::vector<std::string>> GoogleDocsApi::GoogleDocGetTags(const Context& ctx, std::string fileId) {
  return TRY(frame_.googleDocs())->GetTags(ctx, fileId);
}

Result<std::vector<googledrive::Comment>> GoogleDocsApi::GoogleDocListComments(const Context& ctx, std::string fileId) {
  return TRY(frame_.googleDrive())->ListComments(ctx, fileId);
}

Result<googledrive::Comment> GoogleDocsApi::GoogleDocAddComment(const Context& ctx, std::string fileId,
                                                                std::string content) {
  return TRY(driveWriter())->AddComment(ctx, fileId, content);
}

Result<> GoogleDocsApi::GoogleDocReplyComment(const Context& ctx, std::string fileId, std::string commentId,
                                              std::string content, std::string action) {
  return TRY(driveWriter())->ReplyToComment(ctx, fileId, commentId, content, action);
}

Result<std::string> GoogleDocsApi::GoogleDocGetContent(const Context& ctx, std::string fileId) {
  return TRY(frame_.googleDrive())->ExportFileAsPlainText(ctx, fileId);
}

Result<> GoogleDocsApi::GoogleDocUpdateContent(const Context& ctx, std::string fileId, std::string text) {
  return TRY(docsWriter())->UpdateDocContent(ctx, fileId, text);
}

void GoogleDocsApi::bind(bridge::Registry& google) {
  google.with(*this)
      .bind("GoogleDocsList", &GoogleDocsApi::GoogleDocsList)
      .bind("GoogleDocsListSharedWithMe", &GoogleDocsApi::GoogleDocsListSharedWithMe)
      .bind("GoogleDocsCreate", &GoogleDocsApi::GoogleDocsCreate)
      .bind("GoogleDocsRename", &GoogleDocsApi::GoogleDocsRename)
      .bind("GoogleDocsTrash", &GoogleDocsApi::GoogleDocsTrash)
      .bind("GoogleDocGetStructure", &GoogleDocsApi::GoogleDocGetStructure)
      .bind("GoogleDocUpdateStructure", &GoogleDocsApi::GoogleDocUpdateStructure)
      .bind("GoogleDocUpdateTabStructure", &GoogleDocsApi::GoogleDocUpdateTabStructure)
      .bind("GoogleDocUpdateSegments", &GoogleDocsApi::GoogleDocUpdateSegments)
      .bind("GoogleDocFixEnlargedText", &GoogleDocsApi::GoogleDocFixEnlargedText)
      .bind("GoogleDocAddTab", &GoogleDocsApi::GoogleDocAddTab)
      .bind("GoogleDocRenameTab", &GoogleDocsApi::GoogleDocRenameTab)
      .bind("GoogleDocDeleteTab", &GoogleDocsApi::GoogleDocDeleteTab)
      .bind("GoogleDocGetTags", &GoogleDocsApi::GoogleDocGetTags)
      .bind("GoogleDocListComments", &GoogleDocsApi::GoogleDocListComments)
      .bind("GoogleDocAddComment", &GoogleDocsApi::GoogleDocAddComment)
      .bind("GoogleDocReplyComment", &GoogleDocsApi::GoogleDocReplyComment)
      .bind("GoogleDocGetContent", &GoogleDocsApi::GoogleDocGetContent)
      .bind("GoogleDocUpdateContent", &GoogleDocsApi::GoogleDocUpdateContent);
}

}  // namespace zz::app
