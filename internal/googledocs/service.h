#pragma once
// The Google Docs client: reading a Doc into the block model, listing Docs
// (through Drive, which the Docs API lacks), creating, renaming, trashing,
// replacing the whole body with plain text under the revision guard, and
// resetting enlarged body text. Every request goes through one routine that
// turns a stale-revision refusal into errDocumentChanged. No state after
// construction.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/applog/applog.h"
#include "internal/googledocs/images.h"
#include "internal/googledocs/model.h"
#include "internal/googledocs/replace.h"
#include "internal/googledocs/segments.h"
#include "internal/googledocs/table_fill.h"
#include "internal/googledocs/tabs_tags.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googledocs {

// The one revision-conflict error of every guarded Docs write.
inline constexpr Sentinel errDocumentChanged{
    "the document was changed elsewhere since it was last loaded -- reload it before saving again"};

inline constexpr const char* kDocMimeType = "application/vnd.google-apps.document";
// Replies are read up to this size.
inline constexpr std::size_t kMaxReplyBytes = 64 << 20;

struct DocCapabilities {
  bool CanEdit = false;
};

// A Doc as a list entry.
struct Doc {
  std::string ID;
  std::string Title;  // the file name, repaired
  std::string ModifiedTime;
  std::string WebViewLink;
  std::optional<DocCapabilities> Capabilities;
  std::string SharedWithMeTime;
};
void to_json(Json& j, const Doc& v);

// A Doc found by name; found false (and an empty Doc) when none matched.
struct FoundDoc {
  Doc doc;
  bool found = false;
};

// The revision a body read saw and the requests that empty that body.
struct BodyState {
  std::string revisionId;
  Json requests = Json::array();
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // log: where warnings go; the process logger when null.
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string docsBaseURL, std::string driveBaseURL,
          std::shared_ptr<applog::Logger> log = nullptr)
      : auth_(std::move(auth)),
        docsBaseURL_(std::move(docsBaseURL)),
        driveBaseURL_(std::move(driveBaseURL)),
        log_(std::move(log)) {}

  // Every tab's content in its tab.
  Result<Document> GetDocStructure(const Context& ctx, const std::string& fileId);
  Result<Doc> GetDoc(const Context& ctx, const std::string& fileId);
  // Newest change first; folderId empty lists all of Drive.
  Result<std::vector<Doc>> ListDocs(const Context& ctx, const std::string& folderId);
  // Newest share first.
  Result<std::vector<Doc>> ListSharedDocs(const Context& ctx);
  // The newest Doc of the user's own with exactly this name.
  Result<FoundDoc> FindDocByName(const Context& ctx, const std::string& name);
  // Not atomic: a failure after the Doc exists says which step failed.
  Result<Doc> CreateDoc(const Context& ctx, const std::string& title, const std::string& initialText,
                        const std::string& parentFolderId);
  // Replaces the body of the first tab with the text as given.
  Result<> UpdateDocContent(const Context& ctx, const std::string& fileId, const std::string& text);
  Result<Doc> RenameDoc(const Context& ctx, const std::string& fileId, const std::string& newTitle);
  // Into the Drive trash.
  Result<> TrashDoc(const Context& ctx, const std::string& fileId);
  // Resets the tab's enlarged body paragraphs to normal text in one guarded
  // batch; tabId empty is the first tab. The number reset.
  Result<int> FixEnlargedText(const Context& ctx, const std::string& fileId, const std::string& tabId);

  // Replaces the body with the editor's content: requests written for an
  // empty body (the first insertion at index 1) and the contents of the
  // tables they insert. Guarded by the revision read right before each batch.
  Result<> UpdateDocStructure(const Context& ctx, const std::string& fileId, const Json& requests,
                              const std::vector<TableFill>& fills);
  // The same for one tab; an empty tab id is the body.
  Result<> UpdateDocTabStructure(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                 const Json& requests, const std::vector<TableFill>& fills);

  // Saves the editor's targeted edits around locked content in one batch
  // guarded by the revision it loaded; tabId empty is the body. Refusals
  // are errLockedContentEdit with their reason; nothing is written then.
  Result<> UpdateDocSegments(const Context& ctx, const std::string& fileId, const std::string& tabId,
                             const std::string& revisionId, const std::vector<SegmentEdit>& edits);
  // The live body the edits are planned on: the body, or the tab's content
  // with its maps (the document's inline objects when the tab has none).
  struct liveBody {
    std::string revisionId;
    bool targetedEditOK = false;
    rawDocument body;
  };
  Result<liveBody> liveBodyForSegments(const Context& ctx, const std::string& fileId, const std::string& tabId);

  // A new tab, under parentTabId when given; a blank title lets Docs name it.
  Result<DocTab> AddDocTab(const Context& ctx, const std::string& fileId, const std::string& title,
                           const std::string& parentTabId);
  Result<> RenameDocTab(const Context& ctx, const std::string& fileId, const std::string& tabId,
                        const std::string& newTitle);
  Result<> DeleteDocTab(const Context& ctx, const std::string& fileId, const std::string& tabId);
  // Every hashtag of the Doc's headers and footers.
  Result<std::vector<std::string>> GetTags(const Context& ctx, const std::string& fileId);
  // Rewrites the footer as one line of the tags (creating a footer when the
  // Doc has none and there are tags), guarded by the revision read first.
  Result<> SetFooterTags(const Context& ctx, const std::string& fileId, const std::vector<std::string>& tags);

  // The assistant's Docs tools over this service (made with make_shared).
  std::vector<aitools::Tool> Tools();

  // One batch, applied wholly or not at all; with a revision id it fails
  // with errDocumentChanged when the Doc changed since. newRevision, when
  // given, receives the revision the reply names.
  Result<> batchUpdate(const Context& ctx, const std::string& fileId, const Json& requests,
                       const std::string& revisionId, std::string* newRevision = nullptr);
  // The body's revision and the requests that empty it: its code ranges'
  // deletions in name order, then the deletion of its text.
  Result<BodyState> currentRevisionAndDeleteRequest(const Context& ctx, const std::string& fileId);

  // ---- Images of a save ----

  // The requests with every "zariva-object:" image swapped for a fresh URI
  // of the Doc (or of one tab, whose own objects win); the same list, and no
  // read, when there is no sentinel.
  Result<Json> resolveImageSentinels(const Context& ctx, const std::string& fileId, const Json& requests);
  Result<Json> resolveTabImageSentinels(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                        const Json& requests);
  Result<FreshImageURIs> fetchFreshImageURIs(const Context& ctx, const std::string& fileId);
  // After a successful save: withdraws "anyone" access from the pictures the
  // requests insert by their upload link, when they lie in the uploads
  // folder. Never fails; each failure is logged and the next picture tried.
  void revokeUploadedImageAccess(const Context& ctx, const Json& requests);
  // Deletes every "anyone" permission of the file.
  Result<> revokeAnyonePermission(const Context& ctx, const std::string& fileId);

  // One JSON call on base + pathAndQuery with retries; the 2xx reply decoded
  // into out when given.
  Result<> request(const Context& ctx, const std::string& base, const std::string& method,
                   const std::string& pathAndQuery, const std::optional<Json>& body, Json* out);
  // The same, keeping the reply's bytes.
  Result<std::string> requestRaw(const Context& ctx, const std::string& base, const std::string& method,
                                 const std::string& pathAndQuery, const std::optional<Json>& body);

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& docsBaseURL() const { return docsBaseURL_; }
  const std::string& driveBaseURL() const { return driveBaseURL_; }

 private:
  Result<std::vector<Doc>> listAll(const Context& ctx, const std::string& q, const std::string& orderBy);
  // The body (tabId empty) or one tab as read right before a write: the
  // revision, the end index (1 for an empty body) and the deletions of its
  // code ranges, in name order.
  struct bodyState {
    std::string revisionId;
    std::int64_t endIndex = 1;
    Json codeRangeDeletions = Json::array();
  };
  // The new tables of a two-batch replacement, in document order, as read
  // after the first batch.
  struct insertedTableSet {
    std::string revisionId;
    std::vector<rawTable> tables;
    std::int64_t newEnd = 1;
  };
  Result<bodyState> currentBodyState(const Context& ctx, const std::string& fileId, const std::string& tabId);
  Result<std::int64_t> currentBodyEnd(const Context& ctx, const std::string& fileId, const std::string& tabId);
  Result<insertedTableSet> insertedTables(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                          std::int64_t oldEnd);
  Result<> replaceBody(const Context& ctx, const std::string& fileId, const std::string& tabId, const Json& requests);
  Result<> replaceBodyWithTables(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                 const Json& requests, const std::vector<TableFill>& fills);
  // The second batch; knownRevision is updated to the revision it read.
  Result<> fillTablesAndDropOldBody(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                    std::int64_t oldEnd, const std::vector<TableFill>& fills,
                                    std::string& knownRevision);
  // Removes what the first batch inserted; returns the error to report.
  Error undoInsertedBody(const Context& ctx, const std::string& fileId, const std::string& tabId, std::int64_t oldEnd,
                         const Error& cause, const std::string& knownRevision);
  // The footer tags go to: the default footer, else the smallest footer id;
  // end is the end index of its last element (0 when empty). footerId is
  // empty when the Doc has no footer.
  struct footerState {
    std::string revisionId, footerId;
    std::int64_t end = 0;
  };
  Result<footerState> currentFooterState(const Context& ctx, const std::string& fileId);
  Result<std::string> createFooter(const Context& ctx, const std::string& fileId, const std::string& revisionId);
  // batchUpdate with the reply decoded.
  Result<Json> batchUpdateReply(const Context& ctx, const std::string& fileId, const Json& requests,
                                const std::string& revisionId);
  Result<rawDocument> readDocument(const Context& ctx, const std::string& fileId);
  applog::Logger& log() const { return log_ ? *log_ : applog::Process(); }

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string docsBaseURL_;
  std::string driveBaseURL_;
  std::shared_ptr<applog::Logger> log_;
};

}  // namespace zz::googledocs
