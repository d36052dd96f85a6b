/*
 * Reads, lists, creates, renames, trashes and rewrites Google Docs over two REST APIs: Docs for a
 * document's content, Drive for its metadata and place in folders. The calls made here go through
 * requestRaw, which gets the authorized client, sends the JSON and turns failures into errors;
 * request adds decoding on top. Edits are lists of requests sent as one batch. UpdateDocContent
 * and FixEnlargedText first read the Doc, then send the revision they read with the batch, so a
 * change made in between gives errDocumentChanged instead of an edit at outdated indexes.
 */
#include "internal/googledocs/service.h"

#include <algorithm>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledocs/repair.h"
#include "internal/googlehttp/drive_query.h"
#include "internal/googlehttp/json_call.h"
#include "platform/http_client.h"

namespace zz::googledocs {

namespace {

// Drive returns just the fields asked for, so what docOf reads has to be named here and in the two
// file listings as well.
constexpr const char* kMetadataFields = "id,name,modifiedTime,webViewLink,capabilities,sharedWithMeTime";
// Without nextPageToken in the list, listAll would get no token and miss the pages after the
// first.
constexpr const char* kListingFields =
    "nextPageToken,files(id,name,modifiedTime,webViewLink,capabilities,sharedWithMeTime)";
// Part of the server's error text, searched for in requestRaw to tell a revision conflict from
// other failures.
constexpr const char* kRevisionConflict = "does not match the latest revision";

// Escaped, so that a slash or question mark in an id cannot change the path.
std::string filePath(const std::string& id) { return "/files/" + base::PathEscape(id); }
std::string documentPath(const std::string& id) { return "/documents/" + base::PathEscape(id); }

Error fileIdRequired() { return Error("fileID is required"); }

// A missing key and a value that isn't a string both give an empty string, so a sparse reply is
// not an error.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A Drive files resource as a Doc, its name repaired.
Doc docOf(const Json& f) {
  Doc d;
  d.ID = text(f, "id");
  d.Title = RepairMojibake(text(f, "name"));
  d.ModifiedTime = text(f, "modifiedTime");
  d.WebViewLink = text(f, "webViewLink");
  // Capabilities stays unset when the reply has none, which keeps "not known" apart from "may not
  // edit"; to_json then leaves the key out.
  if (auto it = f.find("capabilities"); it != f.end() && it->is_object()) {
    DocCapabilities c;
    if (auto e = it->find("canEdit"); e != it->end() && e->is_boolean()) c.CanEdit = e->get<bool>();
    d.Capabilities = c;
  }
  d.SharedWithMeTime = text(f, "sharedWithMeTime");
  return d;
}

// Index 1 is the first position in a body that can take text.
Json insertAtStart(const std::string& text) { return {{"insertText", {{"location", {{"index", 1}}}, {"text", text}}}}; }

}  // namespace

// id and title are written even when empty; the optional fields are left out instead.
void to_json(Json& j, const Doc& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["title"] = v.Title;
  base::SetIfNotEmpty(j, "modifiedTime", v.ModifiedTime);
  base::SetIfNotEmpty(j, "webViewLink", v.WebViewLink);
  if (v.Capabilities) j["capabilities"] = {{"canEdit", v.Capabilities->CanEdit}};
  base::SetIfNotEmpty(j, "sharedWithMeTime", v.SharedWithMeTime);
}

// Returns the reply's bytes undecoded, which lets readDocument use its own decoder.
Result<std::string> Service::requestRaw(const Context& ctx, const std::string& base, const std::string& method,
                                        const std::string& pathAndQuery, const std::optional<Json>& body) {
  auto client = auth_->HTTPClient(ctx);
  if (!client) return client.error().Wrap("google docs");
  // Serialized once and shared, so each request the builder makes points to the same bytes instead
  // of copying a large batch.
  std::shared_ptr<const std::string> bytes;
  if (body) bytes = std::make_shared<const std::string>(DumpJson(*body));
  const std::string url = base + pathAndQuery;
  // The builder captures this function's locals by reference, so it must not outlive the call.
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    platform::HttpRequest r;
    r.method = method;
    r.url = url;
    r.maxResponseBytes = kMaxReplyBytes;
    r.maxErrorBodyBytes = googlehttp::kMaxErrorBodyBytes;
    if (bytes) {
      r.SetSharedBody(bytes);
      r.headers.emplace_back("Content-Type", "application/json");
    }
    return r;
  };
  auto res = googlehttp::Do(ctx, **client, build);
  if (!res) {
    if (res.error().Is(platform::ErrResponseTooLarge)) return res.error().WrapAs("google docs: response too large");
    return res.error().Wrap("google docs request failed");
  }
  if (res->status < 200 || res->status > 299) {
    // Comes before the general status error, so that callers can recognize the conflict with
    // Is(errDocumentChanged) and load the Doc again.
    if (res->body.find(kRevisionConflict) != std::string::npos) return Error(errDocumentChanged);
    return googlehttp::StatusError("Docs", res->status, res->body);
  }
  // The body is a member of the result, not a local, so without the move it would be copied.
  return std::move(res->body);
}

Result<> Service::request(const Context& ctx, const std::string& base, const std::string& method,
                          const std::string& pathAndQuery, const std::optional<Json>& body, Json* out) {
  std::string reply = TRY(requestRaw(ctx, base, method, pathAndQuery, body));
  // With no out, the reply is dropped unparsed, and a body that isn't JSON does no harm.
  if (!out) return {};
  auto parsed = ParseJson(reply);
  if (!parsed) return parsed.error().Wrap("failed to decode response");
  *out = std::move(*parsed);
  return {};
}

Result<Json> Service::batchUpdateReply(const Context& ctx, const std::string& fileId, const Json& requests,
                                       const std::string& revisionId) {
  if (fileId.empty()) return fileIdRequired();
  Json body = {{"requests", requests}};
  // With requiredRevisionId the server applies the batch only if the Doc still stands at that
  // revision. An empty revisionId sends the batch unguarded.
  if (!revisionId.empty()) body["writeControl"] = {{"requiredRevisionId", revisionId}};
  Json reply;
  TRY(request(ctx, docsBaseURL_, "POST", documentPath(fileId) + ":batchUpdate", body, &reply));
  return reply;
}

Result<> Service::batchUpdate(const Context& ctx, const std::string& fileId, const Json& requests,
                              const std::string& revisionId, std::string* newRevision) {
  if (fileId.empty()) return fileIdRequired();
  // A caller that doesn't want the new revision takes this shorter way, where a reply that cannot
  // be decoded doesn't turn a successful write into an error.
  if (!newRevision) {
    Json body = {{"requests", requests}};
    if (!revisionId.empty()) body["writeControl"] = {{"requiredRevisionId", revisionId}};
    return request(ctx, docsBaseURL_, "POST", documentPath(fileId) + ":batchUpdate", body, nullptr);
  }
  Json reply = TRY(batchUpdateReply(ctx, fileId, requests, revisionId));
  // Cleared first, so a reply without writeControl gives an empty revision rather than the
  // caller's old one. If the call fails, the caller's value is left as it was.
  newRevision->clear();
  if (auto wc = reply.find("writeControl"); wc != reply.end() && wc->is_object()) {
    *newRevision = text(*wc, "requiredRevisionId");
  }
  return {};
}

// Asks for the tabs' content, as the plain form of the call returns the first tab's body alone.
Result<rawDocument> Service::readDocument(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  std::string reply =
      TRY(requestRaw(ctx, docsBaseURL_, "GET",
                     documentPath(fileId) + "?" + base::EncodeForm({{"includeTabsContent", {"true"}}}), std::nullopt));
  auto raw = decodeDocument(reply);
  if (!raw) return raw.error().Wrap("failed to decode response");
  return raw;
}

Result<Document> Service::GetDocStructure(const Context& ctx, const std::string& fileId) {
  rawDocument raw = TRY(readDocument(ctx, fileId));
  return toDocument(raw);
}

Result<Doc> Service::GetDoc(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  Json reply;
  TRY(request(ctx, driveBaseURL_, "GET", filePath(fileId) + "?" + base::EncodeForm({{"fields", {kMetadataFields}}}),
              std::nullopt, &reply));
  return docOf(reply);
}

Result<std::vector<Doc>> Service::listAll(const Context& ctx, const std::string& q, const std::string& orderBy) {
  std::vector<Doc> out;
  // The callback fetches one page, appends its files to out and returns the next page's token. The
  // error passed at the end is for a listing that doesn't finish.
  TRY(googlehttp::ForEveryPage(
      [&](const std::string& token) -> Result<std::string> {
        base::FormValues query = {
            {"q", {q}}, {"orderBy", {orderBy}}, {"pageSize", {"100"}}, {"fields", {kListingFields}}};
        if (!token.empty()) query["pageToken"] = {token};
        Json reply;
        TRY(request(ctx, driveBaseURL_, "GET", "/files?" + base::EncodeForm(query), std::nullopt, &reply));
        // A page without files adds nothing but still passes on its token, so later pages are
        // read.
        if (auto it = reply.find("files"); it != reply.end() && it->is_array()) {
          for (const auto& f : *it) out.push_back(docOf(f));
        }
        return text(reply, "nextPageToken");
      },
      Error("google docs: listing did not end")));
  return out;
}

Result<std::vector<Doc>> Service::ListDocs(const Context& ctx, const std::string& folderId) {
  std::string q = std::string("mimeType = '") + kDocMimeType + "' and trashed = false";
  // The id stands between quotes in the query, so it is escaped for that syntax. With no folder id
  // the filter is left off and Docs from all folders are listed.
  if (!folderId.empty()) q += " and '" + googlehttp::escapeDriveQueryValue(folderId) + "' in parents";
  return listAll(ctx, q, "modifiedTime desc");
}

Result<std::vector<Doc>> Service::ListSharedDocs(const Context& ctx) {
  return listAll(ctx, std::string("sharedWithMe = true and mimeType = '") + kDocMimeType + "' and trashed = false",
                 "sharedWithMeTime desc");
}

Result<FoundDoc> Service::FindDocByName(const Context& ctx, const std::string& name) {
  if (name.empty()) return Error("name is required");
  // Only the user's own Docs: a caller overwrites what it finds, and a Doc
  // someone shared under the same name must never receive it.
  const std::string q = "name = '" + googlehttp::escapeDriveQueryValue(name) + "' and mimeType = '" + kDocMimeType +
                        "' and trashed = false and 'me' in owners";
  // Names are not unique in Drive. Newest first with a page size of 1 picks the one modified last.
  base::FormValues query = {{"q", {q}},
                            {"orderBy", {"modifiedTime desc"}},
                            {"pageSize", {"1"}},
                            {"fields", {"files(id,name,modifiedTime,webViewLink,capabilities,sharedWithMeTime)"}}};
  Json reply;
  TRY(request(ctx, driveBaseURL_, "GET", "/files?" + base::EncodeForm(query), std::nullopt, &reply));
  auto it = reply.find("files");
  // No match is a normal result, an empty FoundDoc, and not an error.
  if (it == reply.end() || !it->is_array() || it->empty()) return FoundDoc{};
  return FoundDoc{docOf(it->front()), true};
}

// Creates the Doc, writes the text, moves it to its folder, then reads its metadata back. Nothing
// is undone when a later step fails: the Doc exists by then, and the wrapped error says so.
Result<Doc> Service::CreateDoc(const Context& ctx, const std::string& title, const std::string& initialText,
                               const std::string& parentFolderId) {
  Json created;
  TRY(request(ctx, docsBaseURL_, "POST", "/documents", Json{{"title", title.empty() ? "Untitled document" : title}},
              &created));
  const std::string id = text(created, "documentId");
  // The remaining steps address the Doc by this id, so they cannot go on without it.
  if (id.empty()) return Error("failed to decode response: the reply names no documentId");
  if (!initialText.empty()) {
    TRY_WRAP("document created but failed to write initial content",
             batchUpdate(ctx, id, Json::array({insertAtStart(initialText)}), ""));
  }
  if (!parentFolderId.empty()) {
    // Docs creates the file in the user's root folder. Removing that parent while adding the new
    // one makes this a move.
    base::FormValues q = {{"addParents", {parentFolderId}}, {"removeParents", {"root"}}};
    TRY_WRAP("document created but failed to file it into the folder",
             request(ctx, driveBaseURL_, "PATCH", filePath(id) + "?" + base::EncodeForm(q), std::nullopt, nullptr));
  }
  // The create reply comes from the Docs API and lacks the Drive fields, such as the link and
  // modified time.
  return GetDoc(ctx, id);
}

// Builds the requests that empty the body, together with the revision their indexes belong to; the
// two must be used together.
Result<BodyState> Service::currentRevisionAndDeleteRequest(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  bodyState st = TRY(currentBodyState(ctx, fileId, ""));
  BodyState s{st.revisionId, std::move(st.codeRangeDeletions)};
  // The body's final line feed cannot be deleted, so the range stops before it: "Hi\n" ends at 4
  // and [1,3) is deleted. An empty body ends at 2, where the range would be [1,1), which Docs
  // refuses.
  if (st.endIndex > 2) {
    s.requests.push_back({{"deleteContentRange", {{"range", {{"startIndex", 1}, {"endIndex", st.endIndex - 1}}}}}});
  }
  return s;
}

Result<> Service::UpdateDocContent(const Context& ctx, const std::string& fileId, const std::string& text) {
  BodyState s = TRY(currentRevisionAndDeleteRequest(ctx, fileId));
  // Requests in a batch run in order, so the text goes in at index 1 after the old content is
  // gone.
  if (!text.empty()) s.requests.push_back(insertAtStart(text));
  if (s.requests.empty()) return {};
  return batchUpdate(ctx, fileId, s.requests, s.revisionId);
}

Result<Doc> Service::RenameDoc(const Context& ctx, const std::string& fileId, const std::string& newTitle) {
  if (fileId.empty()) return fileIdRequired();
  if (newTitle.empty()) return Error("newTitle is required");
  Json reply;
  TRY(request(ctx, driveBaseURL_, "PATCH", filePath(fileId) + "?" + base::EncodeForm({{"fields", {kMetadataFields}}}),
              Json{{"name", newTitle}}, &reply));
  return docOf(reply);
}

Result<> Service::TrashDoc(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  // Moves the file to the trash, from where the user can restore it.
  return request(ctx, driveBaseURL_, "PATCH", filePath(fileId), Json{{"trashed", true}}, nullptr);
}

Result<int> Service::FixEnlargedText(const Context& ctx, const std::string& fileId, const std::string& tabId) {
  rawDocument raw = TRY(readDocument(ctx, fileId));
  // Whether the reply came with tabs decides if the ranges below may name one.
  const bool withTabs = !raw.tabs.empty();
  Document doc = toDocument(raw);
  const DocTab* tab = nullptr;
  for (const auto& t : doc.Tabs) {
    // An empty tabId takes the first tab.
    if (tabId.empty() || t.ID == tabId) {
      tab = &t;
      break;
    }
  }
  if (!tab) return Errorf("tab {} not found", base::Quote(tabId));
  Json requests = Json::array();
  for (const Paragraph* p : enlargedParagraphs(tab->Blocks)) {
    // An empty range would make Docs refuse the whole batch.
    if (p->StartIndex >= p->EndIndex) continue;
    Json range = {{"startIndex", p->StartIndex}, {"endIndex", p->EndIndex}};
    if (withTabs && !tab->ID.empty()) range["tabId"] = tab->ID;
    // Changing a style moves no text, so these indexes stay valid throughout the batch and the
    // order doesn't matter.
    requests.push_back(
        {{"updateParagraphStyle",
          {{"range", range}, {"paragraphStyle", {{"namedStyleType", "NORMAL_TEXT"}}}, {"fields", "namedStyleType"}}}});
  }
  // Nothing to fix means no call and no new revision.
  if (requests.empty()) return 0;
  TRY(batchUpdate(ctx, fileId, requests, doc.RevisionID));
  // One request was made per paragraph, so this is the number of paragraphs reset.
  return static_cast<int>(requests.size());
}

}  // namespace zz::googledocs
