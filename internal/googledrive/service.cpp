/*
 * Turns Drive operations into HTTP calls and their replies into records. An operation builds a
 * path, query and body, then goes through request for JSON, uploadMultipart for content sent or
 * getMedia for content read. These three take a client from auth_ and hand googlehttp::Do a
 * builder, so that a new attempt gets a fresh request. Multi-page listings run inside
 * forEveryPage, whose callback stores one page and returns the next token; ListChanges has its own
 * loop because its feed ends on a different token. A "fields" mask decides what Drive sends back,
 * so a record field outside the mask keeps its default.
 */
#include "internal/googledrive/service.h"

#include <charconv>

#include "base/text.h"
#include "internal/googledocs/repair.h"
#include "internal/googledrive/multipart.h"
#include "internal/googlehttp/json_call.h"
#include "platform/http_client.h"

namespace zz::googledrive {

namespace {

// Files read with this mask have an empty ModifiedTime and AppProperties and a false Trashed,
// whatever Drive holds. A caller that needs one of these must extend the mask, as CreateOpaqueFile
// does.
constexpr const char* kListFields = "id,name,mimeType,parents,starred,webViewLink,size";
// Has no size, so Size is 0 in records read with it even for a file with content.
constexpr const char* kBrowseFields =
    "id,name,mimeType,parents,webViewLink,iconLink,starred,modifiedTime,shortcutDetails,appProperties";
// "deleted" is named inside replies as well, because toComment leaves replies out by that flag.
constexpr const char* kCommentMask =
    "id,author(displayName,photoLink,me),content,quotedFileContent(value),resolved,createdTime,modifiedTime,deleted,"
    "replies(id,author(displayName,photoLink,me),content,createdTime,action,deleted)";
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Escaping keeps an id with a "/" or "?" inside its one path segment; unescaped, it would change
// which resource is called.
std::string filePath(const std::string& id) { return "/files/" + base::PathEscape(id); }
std::string withQuery(const std::string& path, const base::FormValues& q) { return path + "?" + base::EncodeForm(q); }

Error fileIdRequired() { return Error("fileID is required"); }

// A missing key and a value that is not a string both give "". For a page token that reads as the
// last page.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <class T>
Result<T> decoded(const Json& j) {
  auto r = base::JsonTo<T>(j);
  if (!r) return r.error().Wrap("failed to decode response");
  return r;
}

// The array under key decoded, or nothing when absent.
template <class T>
Result<std::optional<std::vector<T>>> listUnder(const Json& reply, const char* key) {
  // A missing key and an explicit null both give nothing, while an empty array gives a present but
  // empty list. An element that fails to decode fails the whole list.
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return std::optional<std::vector<T>>{};
  return std::optional<std::vector<T>>(TRY(decoded<std::vector<T>>(*it)));
}

// Creates the list only when a first element arrives. Pages of 0, 2 and 1 items give a list of 3,
// while empty pages alone leave out unset, which callers see as null and not as an empty list.
template <class T>
void append(NullableList<T>& out, std::optional<std::vector<T>> more) {
  if (!more || more->empty()) return;
  if (!out) out.emplace();
  out->insert(out->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
}

// "root" is Drive's alias for the root folder of My Drive.
std::string orRoot(const std::string& id) { return id.empty() ? "root" : id; }

// An empty folder id gives 'root' in parents and trashed = false. The id is escaped because a
// quote in it would otherwise end the literal and change the query.
std::string childrenQuery(const std::string& folderId) {
  return "'" + escapeDriveQueryValue(orRoot(folderId)) + "' in parents and trashed = false";
}

// Sets separate limits for a reply and for an error body, so maxBytes can be as large as a
// download needs without error bodies growing with it.
platform::HttpRequest baseRequest(const std::string& method, const std::string& url, std::size_t maxBytes) {
  platform::HttpRequest r;
  r.method = method;
  r.url = url;
  r.maxResponseBytes = maxBytes;
  r.maxErrorBodyBytes = googlehttp::kMaxErrorBodyBytes;
  return r;
}

bool ok(int status) { return status >= 200 && status <= 299; }

}  // namespace

// ---- request routines ----

Result<> Service::request(const Context& ctx, const std::string& method, const std::string& path,
                          const std::optional<Json>& body, Json* out,
                          const std::vector<googlehttp::CallOption>& options) {
  auto client = auth_->HTTPClient(ctx);
  if (!client) return client.error().Wrap("google drive");
  // The body is encoded once, before the first attempt, and shared by the requests built below, so
  // a repeated call sends identical bytes.
  std::shared_ptr<const std::string> bytes;
  if (body) bytes = std::make_shared<const std::string>(DumpJson(*body));
  const std::string url = baseURL_ + path;
  // Captures by reference, so the builder may be used only while this call is running.
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    platform::HttpRequest r = baseRequest(method, url, kMaxReplyBytes);
    // A call without a body also goes without a Content-Type header.
    if (bytes) {
      r.SetSharedBody(bytes);
      r.headers.emplace_back("Content-Type", "application/json");
    }
    return r;
  };
  auto res = googlehttp::Do(ctx, **client, build, options);
  if (!res) return res.error().Wrap("google drive request failed");
  if (!ok(res->status)) return googlehttp::StatusError("Drive", res->status, res->body);
  // Without out the reply body is not parsed, so a 2xx answer that is empty or not JSON still
  // counts as success. With out, such an answer is an error.
  if (!out) return {};
  auto parsed = ParseJson(res->body);
  if (!parsed) return parsed.error().Wrap("failed to decode response");
  *out = std::move(*parsed);
  return {};
}

Result<File> Service::uploadMultipart(const Context& ctx, const std::string& method, const std::string& path,
                                      std::string_view content, const Json& metadata,
                                      const std::vector<googlehttp::CallOption>& options,
                                      std::string_view contentType) {
  auto client = auth_->HTTPClient(ctx);
  if (!client) return client.error().Wrap("google drive");
  // Built once, outside the builder, so that attempts share one body. It reads from content
  // without copying, so the caller's bytes must stay alive and unchanged until this returns.
  MultipartBody body = TRY(buildMultipartRelated(DumpJson(metadata), contentType, content));
  const std::string url = uploadBaseURL_ + path;
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    // The limit applies to the JSON reply, not to the size of the upload.
    platform::HttpRequest r = baseRequest(method, url, kMaxReplyBytes);
    body.SetOn(r);
    return r;
  };
  auto res = googlehttp::Do(ctx, **client, build, options);
  if (!res) return res.error().Wrap("google drive request failed");
  if (!ok(res->status)) return googlehttp::StatusError("Drive", res->status, res->body);
  auto parsed = ParseJson(res->body);
  if (!parsed) return parsed.error().Wrap("failed to decode response");
  return decoded<File>(*parsed);
}

Result<std::string> Service::getMedia(const Context& ctx, const std::string& path, std::size_t maxBytes) {
  return getMedia(ctx, path, MediaOptions{.maxBytes = maxBytes});
}

// The size limit is applied twice, on the announced length and on the bytes as they arrive. Both
// checks set the sink's flag, which stops further attempts and selects the error returned at the
// end.
Result<std::string> Service::getMedia(const Context& ctx, const std::string& path, const MediaOptions& options) {
  auto client = auth_->HTTPClient(ctx);
  if (!client) return client.error().Wrap("google drive");
  const std::string url = baseURL_ + path;
  const std::size_t maxBytes = options.maxBytes;
  // The body goes straight into one buffer sized from Content-Length, so a
  // download is held once; a file found too large is not asked for again.
  struct Sink {
    std::string bytes;
    bool tooLarge = false;
  };
  // Shared ownership, because the header and data callbacks keep the sink inside the request,
  // beyond the builder call that made them.
  auto sink = std::make_shared<Sink>();
  // The shift turns bytes into whole megabytes: the default limit of 64 << 20 is reported as 64
  // MB.
  const Error tooLarge =
      options.tooLarge ? *options.tooLarge
                       : Error(platform::ErrResponseTooLarge)
                             .WrapAs(fmt::format("google drive: file is larger than the {} MB this operation reads",
                                                 maxBytes >> 20));
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    // An error from the builder takes the place of another request, so a file already known to be
    // too large is not fetched again.
    if (sink->tooLarge) return tooLarge;
    // Drops what a broken attempt left behind; otherwise the next one would append the file's
    // start after those bytes.
    sink->bytes.clear();
    platform::HttpRequest r = baseRequest("GET", url, maxBytes);
    r.onHeaders = [sink, maxBytes, tooLarge](int status, const platform::Headers& headers) -> Result<> {
      // The length of an error answer says nothing about the file, so it must not trigger the
      // too-large error.
      if (!ok(status)) return {};
      for (const auto& [k, v] : headers) {
        if (!base::EqualFold(k, "Content-Length")) continue;
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole value has to be one number that fits. Something like "12, 12" or an
        // overflowing value is not used, and the download then relies on the check in onData.
        if (ec != std::errc() || end != v.data() + v.size()) break;
        // A file of exactly maxBytes is accepted; one byte more is refused before any of the body
        // is stored.
        if (n > maxBytes) {
          sink->tooLarge = true;
          return tooLarge;
        }
        sink->bytes.reserve(n);
      }
      return {};
    };
    r.onData = [sink, maxBytes, tooLarge](std::string_view chunk) -> Result<> {
      // Covers replies without a usable Content-Length and bodies longer than announced. The test
      // comes before the append, so the buffer never holds more than maxBytes.
      if (sink->bytes.size() + chunk.size() > maxBytes) {
        sink->tooLarge = true;
        return tooLarge;
      }
      sink->bytes.append(chunk);
      return {};
    };
    return r;
  };
  auto res = googlehttp::Do(ctx, **client, build);
  if (!res) {
    // Tested first so that the caller's own error comes back as given, without the "request
    // failed" text around it.
    if (sink->tooLarge) return tooLarge;
    return res.error().Wrap("google drive request failed");
  }
  if (!ok(res->status)) {
    // The caller's hook may decline by returning nothing, and the general status error is then
    // used.
    if (options.refused) {
      if (auto err = options.refused(res->status, res->body)) return *err;
    }
    return googlehttp::StatusError("Drive", res->status, res->body);
  }
  return std::move(sink->bytes);
}

// Calls fetch with the token that the previous call returned, starting from an empty one. The
// listings below therefore add pageToken only when it is not empty.
Result<> Service::forEveryPage(const std::function<Result<std::string>(const std::string& pageToken)>& fetch) {
  return googlehttp::ForEveryPage(fetch, Error("google drive: listing did not end"), kMaxListingPages);
}

Result<NullableList<File>> Service::listFiles(const Context& ctx, base::FormValues query) {
  NullableList<File> out;
  // A failed page leaves the callback with its error, and the outer TRY then leaves this method.
  // The pages gathered so far are dropped, so callers get the full listing or an error, not a part
  // of it.
  TRY(forEveryPage([&](const std::string& token) -> Result<std::string> {
    // Copies the query for each page, so the caller's parameters stay as they were and only the
    // token differs.
    base::FormValues q = query;
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    TRY(request(ctx, "GET", withQuery("/files", q), std::nullopt, &reply));
    append(out, TRY(listUnder<File>(reply, "files")));
    return text(reply, "nextPageToken");
  }));
  return out;
}

// ---- operations ----

Result<NullableList<Drive>> Service::ListDrives(const Context& ctx) {
  NullableList<Drive> out;
  TRY(forEveryPage([&](const std::string& token) -> Result<std::string> {
    base::FormValues q = {{"pageSize", {"100"}}, {"fields", {"nextPageToken,drives(id,name)"}}};
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    TRY(request(ctx, "GET", withQuery("/drives", q), std::nullopt, &reply));
    append(out, TRY(listUnder<Drive>(reply, "drives")));
    return text(reply, "nextPageToken");
  }));
  return out;
}

Result<std::string> Service::GetStartPageToken(const Context& ctx) {
  Json reply;
  TRY(request(ctx, "GET", "/changes/startPageToken?supportsAllDrives=true", std::nullopt, &reply));
  return text(reply, "startPageToken");
}

// Reads on until Drive gives a new start token, which marks the end of the feed, or until the page
// limit. An error on any page discards the changes already read, so the caller should keep its old
// token until this succeeds.
Result<ChangeFeed> Service::ListChanges(const Context& ctx, const std::string& pageToken) {
  if (pageToken.empty()) return Error("pageToken is required (use GetStartPageToken first)");
  ChangeFeed feed;
  std::string token = pageToken;
  for (int page = 0; page < kMaxChangePages; ++page) {
    base::FormValues q = {
        {"pageToken", {token}},
        {"pageSize", {"100"}},
        {"supportsAllDrives", {"true"}},
        {"includeItemsFromAllDrives", {"true"}},
        {"includeRemoved", {"true"}},
        {"fields",
         {"newStartPageToken,nextPageToken,changes(fileId,removed,file(id,name,mimeType,parents,webViewLink,iconLink,"
          "starred,modifiedTime,shortcutDetails,appProperties,trashed))"}}};
    Json reply;
    TRY(request(ctx, "GET", withQuery("/changes", q), std::nullopt, &reply));
    if (auto changes = TRY(listUnder<Change>(reply, "changes"))) {
      feed.Changes.insert(feed.Changes.end(), changes->begin(), changes->end());
    }
    // This token is stored for the next poll, while nextPageToken only leads to the next page of
    // this one. It is tested after the page's changes are added, so the last page's changes are
    // kept.
    if (std::string start = text(reply, "newStartPageToken"); !start.empty()) {
      feed.NewStartToken = std::move(start);
      return feed;
    }
    token = text(reply, "nextPageToken");
    // With neither token there is no place to continue from, and returning success would leave the
    // caller with an empty token that the next call refuses.
    if (token.empty()) return Error("change feed returned neither newStartPageToken nor nextPageToken");
  }
  // At the limit, token is the page not yet read. After 50 pages of up to 100 changes, the next
  // call given this token starts at page 51, so nothing is skipped or repeated.
  feed.NewStartToken = token;
  feed.Partial = true;
  return feed;
}

Result<NullableList<File>> Service::SearchFiles(const Context& ctx, const std::string& searchText,
                                                const std::string& driveId, const std::string& extraClause) {
  if (searchText.empty()) return NullableList<File>{};
  std::string q = "fullText contains '" + escapeDriveQueryValue(searchText) + "' and trashed = false";
  // The parentheses keep the clause's own "or" from undoing the conditions before it. Without
  // them, "a or b" would let b match trashed files and files without the text.
  if (!base::TrimSpace(extraClause).empty()) q += " and (" + extraClause + ")";
  base::FormValues query = {{"q", {q}},
                            {"fields", {std::string("files(") + kBrowseFields + ")"}},
                            {"pageSize", {"30"}},
                            {"supportsAllDrives", {"true"}},
                            {"includeItemsFromAllDrives", {"true"}}};
  // A drive id narrows the search to that one shared drive; Drive expects corpora and driveId to
  // be set together.
  if (!driveId.empty()) {
    query["corpora"] = {"drive"};
    query["driveId"] = {driveId};
  }
  Json reply;
  TRY(request(ctx, "GET", withQuery("/files", query), std::nullopt, &reply));
  return listUnder<File>(reply, "files");
}

// Turning a space off sends null, which removes the key instead of storing "false". The other
// properties are not named in the body and stay.
Result<> Service::SetSpaceFolder(const Context& ctx, const std::string& folderId, bool on) {
  if (folderId.empty()) return Error("folderID is required");
  Json body = {{"appProperties", {{kSpaceKey, on ? Json("true") : Json(nullptr)}}}};
  return request(ctx, "PATCH", filePath(folderId) + "?fields=id", body, nullptr);
}

Result<NullableList<File>> Service::ListSpaceFolders(const Context& ctx) {
  const std::string q =
      fmt::format("appProperties has {{ key='{}' and value='true' }} and mimeType='{}' and trashed = false", kSpaceKey,
                  kFolderMimeType);
  return listFiles(
      ctx, {{"q", {q}}, {"fields", {std::string("nextPageToken,files(") + kListFields + ")"}}, {"pageSize", {"100"}}});
}

// Leaves the paging to the caller, who passes NextPageToken back with the same folder and drive.
// An empty token in the result means there are no more pages.
Result<ChildrenPage> Service::ListChildrenPage(const Context& ctx, const std::string& folderId,
                                               const std::string& driveId, const std::string& pageToken) {
  base::FormValues q = {{"q", {childrenQuery(folderId)}},
                        {"fields", {std::string("nextPageToken,files(") + kBrowseFields + ")"}},
                        {"pageSize", {"200"}},
                        {"orderBy", {"folder,name_natural"}},
                        {"supportsAllDrives", {"true"}},
                        {"includeItemsFromAllDrives", {"true"}}};
  if (!driveId.empty()) {
    q["corpora"] = {"drive"};
    q["driveId"] = {driveId};
  }
  if (!pageToken.empty()) q["pageToken"] = {pageToken};
  Json reply;
  TRY(request(ctx, "GET", withQuery("/files", q), std::nullopt, &reply));
  ChildrenPage page;
  // A reply without "files" leaves an empty list here, where the NullableList methods would return
  // none.
  if (auto files = TRY(listUnder<File>(reply, "files"))) page.Files = std::move(*files);
  page.NextPageToken = text(reply, "nextPageToken");
  return page;
}

// Follows all pages before returning, so a large folder costs one request per 200 children.
Result<NullableList<File>> Service::ListChildren(const Context& ctx, const std::string& folderId) {
  return listFiles(ctx, {{"q", {childrenQuery(folderId)}},
                         {"fields", {std::string("nextPageToken,files(") + kListFields + ")"}},
                         {"pageSize", {"200"}}});
}

// The metadata is a File with three fields set. Its JSON form leaves out empty fields, so no empty
// id or link is sent. ForceIdempotent is not passed, because a second POST would create a second
// folder of the same name.
Result<File> Service::CreateFolder(const Context& ctx, const std::string& name, const std::string& parentId) {
  File meta;
  meta.Name = name;
  meta.MimeType = kFolderMimeType;
  meta.Parents = {orRoot(parentId)};
  Json reply;
  TRY(request(ctx, "POST", std::string("/files?fields=") + kListFields, Json(meta), &reply));
  return decoded<File>(reply);
}

Result<File> Service::GetFile(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  Json reply;
  TRY(request(ctx, "GET", filePath(fileId) + "?fields=" + kListFields, std::nullopt, &reply));
  return decoded<File>(reply);
}

Result<File> Service::CreateOpaqueFile(const Context& ctx, const std::string& name, const std::string& parentId,
                                       std::string_view armored) {
  File meta;
  meta.Name = name;
  meta.Parents = {orRoot(parentId)};
  meta.AppProperties = {{kEncryptedKey, "true"}};
  // The mask adds appProperties so that the returned record carries the mark, and IsEncryptedNote
  // is true on it without another read.
  return uploadMultipart(
      ctx, "POST",
      withQuery("/files", {{"fields", {std::string(kListFields) + ",appProperties"}}, {"uploadType", {"multipart"}}}),
      armored, Json(meta));
}

// Differs from CreateOpaqueFile in setting no properties, so the file is not treated as an
// encrypted note.
Result<File> Service::CreatePlainTextFile(const Context& ctx, const std::string& name, const std::string& parentId,
                                          std::string_view content) {
  File meta;
  meta.Name = name;
  meta.Parents = {orRoot(parentId)};
  return uploadMultipart(ctx, "POST", withQuery("/files", {{"fields", {kListFields}}, {"uploadType", {"multipart"}}}),
                         content, Json(meta));
}

Result<> Service::UpdateFileContent(const Context& ctx, const std::string& fileId, std::string_view content,
                                    const std::string& expectedModifiedTime) {
  if (fileId.empty()) return fileIdRequired();
  // An empty expected time skips the comparison and the extra request, and the content is then
  // replaced whatever its age.
  if (!expectedModifiedTime.empty()) {
    std::string current = TRY(GetFileModifiedTime(ctx, fileId));
    // Compares text, not points in time: "10:00:00Z" and "10:00:00.000Z" count as different.
    // Callers must pass the time back exactly as Drive gave it.
    if (current != expectedModifiedTime) return Error(ErrFileModified);
  }
  // Empty metadata: the content changes, the name and the rest stay.
  TRY(uploadMultipart(ctx, "PATCH",
                      withQuery(filePath(fileId), {{"fields", {kListFields}}, {"uploadType", {"multipart"}}}), content,
                      Json::object(), {googlehttp::ForceIdempotent()}));
  return {};
}

// A reply without the field gives "" and no error. In UpdateFileContent that differs from any
// expected time and ends as ErrFileModified.
Result<std::string> Service::GetFileModifiedTime(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  Json reply;
  TRY(request(ctx, "GET", filePath(fileId) + "?fields=modifiedTime", std::nullopt, &reply));
  return text(reply, "modifiedTime");
}

// Uses getMedia's default limit, so a file over 64 MB is an error and not a shortened text.
Result<std::string> Service::GetFileContent(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  return getMedia(ctx, filePath(fileId) + "?alt=media");
}

Result<std::string> Service::ExportFileAsPlainText(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  // The query is written already escaped, with %2F for the slash in text/plain, because getMedia
  // adds the path to the base URL as it is.
  std::string exported = TRY(getMedia(ctx, filePath(fileId) + "/export?mimeType=text%2Fplain"));
  return googledocs::RepairMojibake(std::move(exported));
}

Result<std::vector<Comment>> Service::ListComments(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  std::vector<Comment> out;
  TRY(forEveryPage([&](const std::string& token) -> Result<std::string> {
    base::FormValues q = {{"fields", {std::string("nextPageToken,") + kCommentMask}},
                          {"pageSize", {"100"}},
                          {"includeDeleted", {"false"}}};
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    TRY(request(ctx, "GET", withQuery(filePath(fileId) + "/comments", q), std::nullopt, &reply));
    if (auto raw = TRY(listUnder<rawComment>(reply, "comments"))) {
      for (const auto& c : *raw) {
        // Skips a deleted comment with its whole thread; deleted replies inside a kept comment are
        // removed by toComment.
        if (!c.Deleted) out.push_back(toComment(c));
      }
    }
    return text(reply, "nextPageToken");
  }));
  return out;
}

// Blank text is not trimmed, so a content of only spaces passes this check. The result is built
// from Drive's reply, which supplies the id, author and time.
Result<Comment> Service::AddComment(const Context& ctx, const std::string& fileId, const std::string& content) {
  if (fileId.empty() || content.empty()) return Error("fileID and content are required");
  Json reply;
  TRY(request(ctx, "POST", withQuery(filePath(fileId) + "/comments", {{"fields", {kCommentMask}}}),
              Json{{"content", content}}, &reply));
  return toComment(TRY(decoded<rawComment>(reply)));
}

// A reply can carry text, an action or both. Empty content with "resolve" is valid and sends
// {"action":"resolve"}; both empty is refused before any request.
Result<> Service::ReplyToComment(const Context& ctx, const std::string& fileId, const std::string& commentId,
                                 const std::string& content, const std::string& action) {
  if (fileId.empty() || commentId.empty()) return Error("fileID and commentID are required");
  if (!action.empty() && action != "resolve" && action != "reopen") {
    return Errorf("action must be empty, \"resolve\", or \"reopen\", got {}", base::Quote(action));
  }
  if (content.empty() && action.empty()) return Error("a reply needs content or an action");
  Json body = Json::object();
  // An empty value is left out, so Drive never receives an empty content or action.
  if (!content.empty()) body["content"] = content;
  if (!action.empty()) body["action"] = action;
  return request(ctx, "POST", filePath(fileId) + "/comments/" + base::PathEscape(commentId) + "/replies?fields=id",
                 body, nullptr);
}

Result<> Service::ShareFileWithUser(const Context& ctx, const std::string& fileId, const std::string& email,
                                    const std::string& role) {
  if (fileId.empty()) return fileIdRequired();
  if (email.empty()) return Error("email is required");
  // The role is checked before any request, so Drive's other roles, such as "commenter" and
  // "owner", cannot be granted here.
  if (role != "reader" && role != "writer") {
    return Errorf("role must be \"reader\" or \"writer\", got {}", base::Quote(role));
  }
  return request(ctx, "POST", filePath(fileId) + "/permissions?sendNotificationEmail=false",
                 Json{{"type", "user"}, {"role", role}, {"emailAddress", email}}, nullptr);
}

// Moves the file to the trash without deleting it, so its id still resolves. The listings here
// drop it through "trashed = false", while ListChanges asks for the trashed flag and can report
// it.
Result<> Service::TrashFile(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  return request(ctx, "PATCH", filePath(fileId), Json{{"trashed", true}}, nullptr);
}

}  // namespace zz::googledrive
