/*
 * Bound UI calls come in here and go out as calls of the Docs or Drive service held by frame_. A
 * changing call passes through docsWriter() or driveWriter(), or makes the same check itself,
 * while a reading call asks frame_ for the service directly; TRY ends the call with the error of
 * whichever step fails. Setting tags is the one operation that outlives its call: it writes the
 * footer, then starts a background task for Drive. Those tasks share the count mirrors_, which the
 * destructor waits on, and a per-file lock and generation kept in frame_.
 */
#include "internal/app/google/docs_api.h"

#include "base/pool.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

// The wait has to be in the destructor's body: the members are destroyed after it, and a running
// mirror still uses deps_, mirrorsMu_ and mirrorsDone_.
GoogleDocsApi::~GoogleDocsApi() { waitForTagMirrors(); }

void GoogleDocsApi::waitForTagMirrors() {
  std::unique_lock lk(mirrorsMu_);
  // Returns at once when no mirror is running. A mirror started during the wait is waited for as
  // well, since the count has to be zero when it is checked.
  mirrorsDone_.wait(lk, [this] { return mirrors_ == 0; });
}

// The permission is checked before the service, so a user without write access gets the permission
// message even when no service is running.
Result<std::shared_ptr<googledocs::Service>> GoogleDocsApi::docsWriter() const {
  TRY(frame_.requireGoogleWrite());
  return frame_.googleDocs();
}

Result<std::shared_ptr<googledrive::Service>> GoogleDocsApi::driveWriter() const {
  TRY(frame_.requireGoogleWrite());
  return frame_.googleDrive();
}

// Reading skips the write gate and works while write access is turned off.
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
  // The vector becomes one JSON array, the form in which the service takes the batch of requests.
  return docs->UpdateDocStructure(ctx, fileId, Json(std::move(requests)), fills);
}

Result<> GoogleDocsApi::GoogleDocUpdateTabStructure(const Context& ctx, std::string fileId, std::string tabId,
                                                    std::vector<Json> requests,
                                                    std::vector<googledocs::TableFill> fills) {
  auto docs = TRY(docsWriter());
  return docs->UpdateDocTabStructure(ctx, fileId, tabId, Json(std::move(requests)), fills);
}

// revisionId names the revision the edits were computed from. With the Doc at another revision the
// service refuses them, as their positions may no longer fit, and the caller has to reload.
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

// Reads the tags through the Docs service, not from the Drive properties, so a change made by
// GoogleDocSetTags shows here before its mirror has run.
Result<std::vector<std::string>> GoogleDocsApi::GoogleDocGetTags(const Context& ctx, std::string fileId) {
  return TRY(frame_.googleDocs())->GetTags(ctx, fileId);
}

Result<> GoogleDocsApi::GoogleDocSetTags(const Context& ctx, std::string fileId, std::vector<std::string> tags) {
  TRY(frame_.requireGoogleWrite());
  auto docs = TRY(frame_.googleDocs());
  // Both services or neither: the footer is not written when its mirror
  // could not follow.
  auto drive = frame_.googleDrive();
  // The error names Docs even when Drive is the missing service; the UI sees one message for this
  // operation.
  if (!drive) return Error(ErrGoogleDocsUnavailable);
  TRY(docs->SetFooterTags(ctx, fileId, tags));

  // Taken only once the footer is written: a failed footer write leaves the generation alone, so
  // an earlier mirror still waiting stays current and is not dropped.
  const std::uint64_t generation = frame_.nextTagSyncGeneration(fileId);
  {
    // Counted before the task is spawned. If the task counted itself, a wait in between would see
    // zero and the object could be destroyed before the task runs.
    std::lock_guard lk(mirrorsMu_);
    ++mirrors_;
  }
  // The mirror goes on after this call has returned, so it does not run with the caller's ctx,
  // which may end by then.
  const Context bg = deps_.backgroundContext ? deps_.backgroundContext() : Context::Background();
  // The task owns what it uses: the tags, the file ID and a shared_ptr that keeps the Drive
  // service alive even if frame_ is given other services meanwhile. Only this is borrowed, which
  // the count covers.
  spawn([this, bg, drive = *drive, fileId = std::move(fileId), tags = std::move(tags), generation] {
    syncNativeTagsWithRetry(bg, *drive, fileId, tags, generation);
    // Notified with the lock held: a waiting destructor cannot leave its wait, and so destroy
    // mirrorsDone_, until notify_all has returned.
    std::lock_guard lk(mirrorsMu_);
    if (--mirrors_ == 0) mirrorsDone_.notify_all();
  });
  return {};
}

void GoogleDocsApi::syncNativeTagsWithRetry(const Context& ctx, googledrive::Service& drive, const std::string& fileId,
                                            const std::vector<std::string>& tags, std::uint64_t generation) {
  // The generation is checked after the lock is taken, because waiting for it can take long. If
  // two changes arrive while another mirror holds the lock, the first one's mirror finds itself
  // outdated when it gets in and leaves.
  auto unlock = frame_.tagSyncFileMu().Lock(fileId);
  // A later change of the same file took a newer generation: its own mirror
  // writes the newer tags.
  if (!frame_.isCurrentTagSyncGeneration(fileId, generation)) return;
  // The PATCH is idempotent and so retried by the request layer; nothing
  // more is retried here. A change made while the properties were read
  // leaves the PATCH to its own mirror.
  auto set =
      drive.SetNativeTags(ctx, fileId, tags, [&] { return frame_.isCurrentTagSyncGeneration(fileId, generation); });
  if (set) return;
  // The message comes from the service's reply and may carry a token. It is sanitized once, before
  // it goes to both the log and the UI.
  const std::string err = applog::sanitizeForLog(set.error().Message());
  log().Error("tag sync to Drive properties failed", "fileID", fileId, "err", err);
  // Runs in the background task with the file's lock still held and the mirror still counted, so a
  // handler must not wait for the mirrors.
  if (deps_.emit) deps_.emit("tag-sync-error", Json{{"fileID", fileId}, {"error", err}});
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

// The text is a Drive export, so reading it needs the Drive service, while GoogleDocUpdateContent
// writes through Docs.
Result<std::string> GoogleDocsApi::GoogleDocGetContent(const Context& ctx, std::string fileId) {
  return TRY(frame_.googleDrive())->ExportFileAsPlainText(ctx, fileId);
}

Result<> GoogleDocsApi::GoogleDocUpdateContent(const Context& ctx, std::string fileId, std::string text) {
  return TRY(docsWriter())->UpdateDocContent(ctx, fileId, text);
}

// The calls run on this very object, which cannot be copied, so it has to outlive its use through
// the registry. Callers pass the arguments by position without the context, which makes the order
// of a method's parameters part of the interface.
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
      .bind("GoogleDocSetTags", &GoogleDocsApi::GoogleDocSetTags)
      .bind("GoogleDocListComments", &GoogleDocsApi::GoogleDocListComments)
      .bind("GoogleDocAddComment", &GoogleDocsApi::GoogleDocAddComment)
      .bind("GoogleDocReplyComment", &GoogleDocsApi::GoogleDocReplyComment)
      .bind("GoogleDocGetContent", &GoogleDocsApi::GoogleDocGetContent)
      .bind("GoogleDocUpdateContent", &GoogleDocsApi::GoogleDocUpdateContent, {{2}});
}

}  // namespace zz::app
