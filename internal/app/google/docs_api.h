#pragma once
// The Docs operations of GoogleAPI: listing, creating, renaming and trashing
// Docs, reading a Doc into the editor's blocks and saving it back (whole
// body, one tab, or targeted segments), fixing enlarged text, tabs, footer
// tags and comments. Each is a thin layer over one call of the Docs or Drive
// service: the write gate first on every operation that changes something,
// then the check that the service it needs is running. Setting a Doc's tags
// also mirrors them into the file's Drive properties in the background.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/google/google_api.h"
#include "internal/applog/applog.h"
#include "internal/googledocs/service.h"
#include "internal/googledrive/records.h"

namespace zz::app {

// What the background tag mirrors of GoogleDocsApi need of the application.
struct GoogleDocsDeps {
  // The context the background tag mirrors run with: the application's
  // background context, which ends at shut-down. Empty: one that never ends.
  std::function<Context()> backgroundContext{};
  // Sends an event to the UI; the host drops it until start-up has ended.
  std::function<void(const std::string& name, const Json& payload)> emit{};
  // Where a failed mirror is logged; the process logger when null.
  std::shared_ptr<applog::Logger> log{};
};

class GoogleDocsApi {
 public:
  using Deps = GoogleDocsDeps;
  explicit GoogleDocsApi(GoogleAPI& frame, Deps deps = {}) : frame_(frame), deps_(std::move(deps)) {}
  // Waits for the tag mirrors still running: they use this object.
  ~GoogleDocsApi();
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
  // Writes the tags into the Doc's footer, then mirrors them into the
  // file's Drive properties in the background: the call does not wait for
  // Drive. Of several quick changes of one file only the newest reaches
  // Drive; a failed mirror is logged and reported as "tag-sync-error".
  Result<> GoogleDocSetTags(const Context& ctx, std::string fileId, std::vector<std::string> tags);
  // Waits until no tag mirror is running (for tests and benchmarks; nothing
  // else waits for them).
  void waitForTagMirrors();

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
  // One background mirror: under the file's lock, and only while its
  // generation is still the file's newest.
  void syncNativeTagsWithRetry(const Context& ctx, googledrive::Service& drive, const std::string& fileId,
                               const std::vector<std::string>& tags, std::uint64_t generation);
  applog::Logger& log() const { return deps_.log ? *deps_.log : applog::Process(); }

  GoogleAPI& frame_;
  Deps deps_;
  // Guards mirrors_, the number of mirrors started and not yet ended. Leaf
  // lock, held only to count.
  std::mutex mirrorsMu_;
  std::condition_variable mirrorsDone_;
  int mirrors_ = 0;
};

}  // namespace zz::app
