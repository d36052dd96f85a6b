/*
 * Writes new content over a document body, or one tab's, through Docs batch updates. The two
 * Update methods resolve image sentinels, bind the requests to the tab if there is one, and choose
 * replaceBody or, when tables must be filled, replaceBodyWithTables. Both start from
 * currentBodyState, whose end index sizes the deletions and whose revision goes along with the
 * write. The table path measures the inserted content by comparing body ends before and after, and
 * uses the same difference to drop the old body or undo the insertion.
 */
#include "internal/googledocs/replace.h"

#include <algorithm>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledocs/service.h"

namespace zz::googledocs {

namespace {

std::string documentPath(const std::string& id) { return "/documents/" + base::PathEscape(id); }

Error tabNotFound(const std::string& tabId) { return Errorf("tab {} not found in document", base::Quote(tabId)); }

// End indexes are exclusive. An empty body gives 1, the index where body text begins.
std::int64_t endOf(const rawContent& body) { return body.empty() ? 1 : body.back().endIndex; }

// deleteNamedRange of every code range that still marks something.
Json codeRangeDeletions(const rawNamedRangeMap& named, const std::string& tabId) {
  // One request per name is enough, since deleteNamedRange by name removes every range that has
  // it.
  std::vector<std::string> names;
  for (const auto& [name, entries] : named) {
    if (!base::HasPrefix(name, kCodeRangePrefix)) continue;
    bool marks = std::any_of(entries.namedRanges.begin(), entries.namedRanges.end(),
                             [](const rawNamedRange& r) { return !r.ranges.empty(); });
    if (marks) names.push_back(name);
  }
  // Sorting makes the batch independent of the map's iteration order.
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (const auto& n : names) {
    Json d = {{"name", n}};
    if (!tabId.empty()) d["tabsCriteria"] = {{"tabIds", Json::array({tabId})}};
    out.push_back({{"deleteNamedRange", std::move(d)}});
  }
  return out;
}

// Covers start up to but not including end. Without a tab id, Docs applies the range to the first
// tab.
Json deleteRange(std::int64_t start, std::int64_t end, const std::string& tabId) {
  Json range = {{"startIndex", start}, {"endIndex", end}};
  if (!tabId.empty()) range["tabId"] = tabId;
  return {{"deleteContentRange", {{"range", std::move(range)}}}};
}

// Copies the elements, so the caller can still use the source afterwards, as replaceBody does with
// requests.
void append(Json& to, const Json& from) {
  for (const auto& r : from) to.push_back(r);
}

// The members whose objects address a place in a segment.
bool isPlace(const std::string& key) {
  return key == "location" || key == "range" || key == "endOfSegmentLocation" || key == "tableStartLocation";
}

// Sets the tab on every place inside v (a request's parameters). Table start
// locations sit inside table cell locations and table ranges, so the walk
// goes all the way down.
void scopePlaces(Json& v, const std::string& tabId) {
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_object()) continue;
    // The key is added to the child, not to v, so the iterator over v stays valid.
    if (isPlace(it.key())) (*it)["tabId"] = tabId;
    scopePlaces(*it, tabId);
  }
}

}  // namespace

Json scopeRequestsToTab(const Json& requests, const std::string& tabId) {
  if (tabId.empty() || requests.empty()) return requests;
  Json out = Json::array();
  for (const auto& r : requests) {
    Json copy = r;
    if (copy.is_object()) {
      for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (!it->is_object()) continue;
        // The walk starts at the request's parameters. deleteNamedRange takes its tab through
        // tabsCriteria instead of a place, hence the separate step.
        scopePlaces(*it, tabId);
        if (it.key() == "deleteNamedRange") (*it)["tabsCriteria"] = {{"tabIds", Json::array({tabId})}};
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// Without a tab id a field mask limits the reply to the revision, the end indexes and the named
// ranges. With one, the document is read through readDocument and the tab looked up in it. All
// three values come from one read, so they describe the same revision.
Result<Service::bodyState> Service::currentBodyState(const Context& ctx, const std::string& fileId,
                                                     const std::string& tabId) {
  bodyState st;
  if (tabId.empty()) {
    std::string reply = TRY(requestRaw(
        ctx, docsBaseURL_, "GET",
        documentPath(fileId) + "?" + base::EncodeForm({{"fields", {"revisionId,body.content.endIndex,namedRanges"}}}),
        std::nullopt));
    auto raw = decodeDocument(reply);
    if (!raw) return raw.error().Wrap("failed to decode response");
    st.revisionId = raw->revisionId;
    st.endIndex = endOf(raw->body);
    st.codeRangeDeletions = codeRangeDeletions(raw->namedRanges, "");
    return st;
  }
  rawDocument raw = TRY(readDocument(ctx, fileId));
  TabContent tab = findTab(raw, tabId);
  if (!tab.found) return tabNotFound(tabId);
  st.revisionId = raw.revisionId;
  st.endIndex = endOf(*tab.body);
  st.codeRangeDeletions = codeRangeDeletions(*tab.namedRanges, tabId);
  return st;
}

// Gives just the end of the body, which undoInsertedBody uses to measure what is left to remove.
Result<std::int64_t> Service::currentBodyEnd(const Context& ctx, const std::string& fileId, const std::string& tabId) {
  if (!tabId.empty()) {
    bodyState st = TRY(currentBodyState(ctx, fileId, tabId));
    return st.endIndex;
  }
  std::string reply = TRY(
      requestRaw(ctx, docsBaseURL_, "GET",
                 documentPath(fileId) + "?" + base::EncodeForm({{"fields", {"body.content.endIndex"}}}), std::nullopt));
  auto raw = decodeDocument(reply);
  if (!raw) return raw.error().Wrap("failed to decode response");
  return endOf(raw->body);
}

Result<Service::insertedTableSet> Service::insertedTables(const Context& ctx, const std::string& fileId,
                                                          const std::string& tabId, std::int64_t oldEnd) {
  // Declared ahead of the branches because body points into it until the return.
  rawDocument raw;
  const rawContent* body = nullptr;
  if (tabId.empty()) {
    std::string reply = TRY(requestRaw(
        ctx, docsBaseURL_, "GET",
        documentPath(fileId) + "?" + base::EncodeForm({{"fields", {"revisionId,body.content"}}}), std::nullopt));
    auto decoded = decodeDocument(reply);
    if (!decoded) return decoded.error().Wrap("failed to decode response");
    // Moved out first: a pointer into decoded would dangle once this branch ends.
    raw = std::move(*decoded);
    body = &raw.body;
  } else {
    raw = TRY(readDocument(ctx, fileId));
    TabContent tab = findTab(raw, tabId);
    if (!tab.found) return tabNotFound(tabId);
    body = tab.body;
  }
  insertedTableSet out;
  out.revisionId = raw.revisionId;
  out.newEnd = endOf(*body);
  // New content goes in at index 1 and pushes the old body back. With an old end of 10 and a new
  // end of 35, 25 units were inserted, so the old body now starts at 26.
  const std::int64_t inserted = out.newEnd - oldEnd;
  const std::int64_t oldStart = inserted > 0 ? inserted + 1 : 1;
  for (const auto& el : *body) {
    // Tables before the old body are the new ones. They are copied in body order, so the result
    // does not depend on raw.
    if (el.table && el.startIndex < oldStart) out.tables.push_back(*el.table);
  }
  return out;
}

Result<> Service::replaceBody(const Context& ctx, const std::string& fileId, const std::string& tabId,
                              const Json& requests) {
  bodyState st = TRY(currentBodyState(ctx, fileId, tabId));
  // The range deletions go ahead of the new requests, so a code range those requests create under
  // an old name is not removed again.
  Json batch = std::move(st.codeRangeDeletions);
  // The final line break has to stay, so a body ending at 10 loses 1 up to 9. At an end of 2 only
  // that break is left, and Docs refuses an empty range.
  if (st.endIndex > 2) batch.push_back(deleteRange(1, st.endIndex - 1, tabId));
  append(batch, requests);
  // Nothing to delete and nothing to write counts as success, without a call.
  if (batch.empty()) return {};
  TRY(batchUpdate(ctx, fileId, batch, st.revisionId));
  // Comes after the write because Docs fetches an inserted image from its address while applying
  // the batch.
  revokeUploadedImageAccess(ctx, requests);
  return {};
}

Result<> Service::replaceBodyWithTables(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                        const Json& requests, const std::vector<TableFill>& fills) {
  bodyState st = TRY(currentBodyState(ctx, fileId, tabId));
  // The old body is not deleted in this batch; it stays behind the new content until the tables
  // are filled, so a failure can be undone by removing the front part.
  Json first = std::move(st.codeRangeDeletions);
  append(first, requests);
  if (first.empty()) return Error("a table fill was given with no content to write");
  std::string known;
  TRY(batchUpdate(ctx, fileId, first, st.revisionId, &known));
  // known is passed on by reference, so the undo gets the newest revision even when this step
  // fails halfway.
  auto second = fillTablesAndDropOldBody(ctx, fileId, tabId, st.endIndex, fills, known);
  if (!second) return undoInsertedBody(ctx, fileId, tabId, st.endIndex, second.error(), known);
  revokeUploadedImageAccess(ctx, requests);
  return {};
}

Result<> Service::fillTablesAndDropOldBody(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                           std::int64_t oldEnd, const std::vector<TableFill>& fills,
                                           std::string& knownRevision) {
  insertedTableSet ins = TRY_WRAP("failed to locate tables for filling", insertedTables(ctx, fileId, tabId, oldEnd));
  // Set before anything later can fail, as the undo relies on it.
  knownRevision = ins.revisionId;
  const std::int64_t inserted = ins.newEnd - oldEnd;
  const std::int64_t oldStart = inserted > 0 ? inserted + 1 : 1;
  Json batch = Json::array();
  // The old body goes but for its final line break, which ends the document.
  if (oldStart < ins.newEnd - 1) batch.push_back(deleteRange(oldStart, ins.newEnd - 1, ""));
  // These point into ins.tables, which must stay unchanged until tableFillBatch returns.
  std::vector<const rawTable*> tables;
  for (const auto& t : ins.tables) tables.push_back(&t);
  append(batch, TRY(tableFillBatch(tables, fills)));
  if (batch.empty()) return {};
  return batchUpdate(ctx, fileId, scopeRequestsToTab(batch, tabId), ins.revisionId);
}

// Returns an error in every case, since the save has failed; the outcome decides which sentinel
// wraps the cause.
Error Service::undoInsertedBody(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                std::int64_t oldEnd, const Error& cause, const std::string& knownRevision) {
  auto both = [&] {
    return cause.WrapTagged(errSaveLeftBothContents,
                            std::string(errSaveLeftBothContents.text) + " (" + cause.Message() + ")");
  };
  auto unchanged = [&] { return cause.Wrap(errSaveLeftUnchanged); };
  auto end = currentBodyEnd(ctx, fileId, tabId);
  // Without the current end the inserted length is unknown, so nothing is removed and the error
  // reports both contents.
  if (!end) return both();
  // An end of 35 against an old end of 10 gives 25 units, so the undo deletes 1 up to 26. Zero or
  // less means there is nothing to take out.
  const std::int64_t inserted = *end - oldEnd;
  if (inserted <= 0) return unchanged();
  // Guarded by the newest revision this save saw: after someone else's edit
  // the count of units to remove no longer matches, and their text stays.
  auto undone = batchUpdate(ctx, fileId, Json::array({deleteRange(1, inserted + 1, tabId)}), knownRevision);
  if (!undone) {
    if (tabId.empty()) {
      log().Error("google docs: failed to roll back a partially written document", "file_id", fileId, "error",
                  undone.error());
    } else {
      log().Error("google docs: failed to roll back a partially written document tab", "file_id", fileId, "tab_id",
                  tabId, "error", undone.error());
    }
    return both();
  }
  return unchanged();
}

Result<> Service::UpdateDocStructure(const Context& ctx, const std::string& fileId, const Json& requests,
                                     const std::vector<TableFill>& fills) {
  if (fileId.empty()) return Error("fileID is required");
  // Sentinels are resolved before any write, so a failure here leaves the document untouched.
  Json resolved = TRY(resolveImageSentinels(ctx, fileId, requests));
  if (!fills.empty()) return replaceBodyWithTables(ctx, fileId, "", resolved, fills);
  return replaceBody(ctx, fileId, "", resolved);
}

Result<> Service::UpdateDocTabStructure(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                        const Json& requests, const std::vector<TableFill>& fills) {
  if (fileId.empty()) return Error("fileID is required");
  if (tabId.empty()) return UpdateDocStructure(ctx, fileId, requests, fills);
  Json resolved = TRY(resolveTabImageSentinels(ctx, fileId, tabId, requests));
  // Scoping must happen here: replaceBody and replaceBodyWithTables add the tab only to the
  // requests they build themselves and send these as given.
  Json scoped = scopeRequestsToTab(resolved, tabId);
  if (!fills.empty()) return replaceBodyWithTables(ctx, fileId, tabId, scoped, fills);
  return replaceBody(ctx, fileId, tabId, scoped);
}

}  // namespace zz::googledocs
