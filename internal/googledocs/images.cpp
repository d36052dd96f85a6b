/*
 * Handles the pictures in a list of Docs requests, before and after a save. Beforehand the
 * sentinel methods of Service read the document's inline objects into a map, and
 * resolveImageRequest uses it to rewrite the requests one for one, in order. Afterwards
 * revokeUploadedImageAccess takes file ids out of upload links and deletes the "anyone" permission
 * of files lying directly in an uploads folder. A failed read in the first step goes back to the
 * caller, while failed requests in the second are only logged.
 */
#include "internal/googledocs/images.h"

#include <set>
#include <vector>

#include "base/text.h"
#include "base/url.h"
#include "base/url_escape.h"
#include "internal/googledocs/service.h"
#include "internal/googlehttp/drive_query.h"
#include "internal/googlehttp/endpoints.h"

namespace zz::googledocs {

namespace {

constexpr const char* kFolderMimeType = "application/vnd.google-apps.folder";

// Everything after "://" is taken as the host, so kDriveWebURL must have a scheme and no path or
// trailing slash.
std::string driveWebHost() {
  std::string_view url = googlehttp::kDriveWebURL;
  url.remove_prefix(url.find("://") + 3);
  return std::string(url);
}

std::optional<std::string> queryUnescape(std::string_view s) {
  // Plus signs are turned into spaces before the percent escapes are decoded. The other way round
  // an escaped plus would be lost: "a+b%2Bc" has to give "a b+c".
  std::string plus(s);
  for (auto& ch : plus) {
    if (ch == '+') ch = ' ';
  }
  return base::PathUnescape(plus);
}

// The first value of key in a raw query, or none.
std::optional<std::string> firstQueryValue(std::string_view raw, std::string_view key) {
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this pair.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    std::size_t eq = pair.find('=');
    auto k = queryUnescape(pair.substr(0, eq));
    // A key that cannot be decoded is passed over. The first matching key settles the result, even
    // if its value is empty or cannot be decoded.
    if (!k || *k != key) continue;
    if (eq == std::string_view::npos) return std::string();
    return queryUnescape(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The pointer leads into the request, so it holds only while the request lives and is not changed.
const Json* imageOf(const Json& request) {
  if (!request.is_object()) return nullptr;
  auto it = request.find("insertInlineImage");
  return it != request.end() && it->is_object() ? &*it : nullptr;
}

// Decides whether a document read is needed. It uses the same prefix test as resolveImageRequest,
// so a list refused here has nothing to rewrite.
bool hasSentinel(const Json& requests) {
  for (const auto& r : requests) {
    const Json* image = imageOf(r);
    if (!image) continue;
    auto uri = image->find("uri");
    if (uri != image->end() && uri->is_string() &&
        base::HasPrefix(uri->get_ref<const std::string&>(), kImageSentinelPrefix)) {
      return true;
    }
  }
  return false;
}

void addImages(const rawInlineObjects& objects, FreshImageURIs& out) {
  for (const auto& [id, o] : objects) {
    // Objects such as drawings stay out of the map, and a sentinel naming one ends as a space.
    if (!o.hasImageProperties) continue;
    // If both URIs are empty, an empty string is stored, which resolveImageRequest treats like a
    // missing entry.
    out[id] = o.contentUri.empty() ? o.sourceUri : o.contentUri;
  }
}

Json resolveAll(const Json& requests, const FreshImageURIs& fresh) {
  Json out = Json::array();
  for (const auto& r : requests) out.push_back(resolveImageRequest(r, fresh));
  return out;
}

}  // namespace

std::string rootFolderQuery(std::string_view name) {
  // The value is escaped so that a quote in it cannot end the query's string early. The last
  // condition keeps out folders of the same name that lie deeper.
  return "name='" + googlehttp::escapeDriveQueryValue(std::string(name)) + "' and mimeType='" +
         googlehttp::escapeDriveQueryValue(kFolderMimeType) + "' and trashed = false and 'root' in parents";
}

std::string uploadedImageURL(std::string_view fileId) {
  // Escaping keeps a "&" or a space in the id from breaking the query; uploadedImageFileID undoes
  // it.
  return std::string(googlehttp::kDriveWebURL) + "/uc?export=view&id=" + base::QueryEscape(fileId);
}

std::optional<std::string> uploadedImageFileID(std::string_view uri) {
  auto u = base::ParseURL(uri);
  // The scheme is not compared, so an http link counts as well.
  if (!u || u->host != driveWebHost() || u->path != "/uc") return std::nullopt;
  auto id = firstQueryValue(u->rawQuery, "id");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

Json resolveImageRequest(const Json& request, const FreshImageURIs& fresh) {
  const Json* image = imageOf(request);
  if (!image) return request;
  auto uri = image->find("uri");
  if (uri == image->end() || !uri->is_string()) return request;
  const std::string& text = uri->get_ref<const std::string&>();
  if (!base::HasPrefix(text, kImageSentinelPrefix)) return request;
  auto found = fresh.find(text.substr(kImageSentinelPrefix.size()));
  if (found != fresh.end() && !found->second.empty()) {
    // Only the URI changes in the copy; the place and size of the image are kept.
    Json copy = *image;
    copy["uri"] = found->second;
    return {{"insertInlineImage", std::move(copy)}};
  }
  // One space holds the image's single index.
  Json insert = Json::object();
  if (auto l = image->find("location"); l != image->end()) {
    insert["location"] = *l;
  } else if (auto e = image->find("endOfSegmentLocation"); e != image->end()) {
    insert["endOfSegmentLocation"] = *e;
  } else {
    // An image that names no place still gives one request, so the list keeps its length.
    insert["location"] = nullptr;
  }
  insert["text"] = " ";
  return {{"insertText", std::move(insert)}};
}

Result<FreshImageURIs> Service::fetchFreshImageURIs(const Context& ctx, const std::string& fileId) {
  std::string reply =
      TRY_WRAP("failed to refresh image URIs",
               requestRaw(ctx, docsBaseURL_, "GET", "/documents/" + base::PathEscape(fileId) + "?fields=inlineObjects",
                          std::nullopt));
  auto raw = decodeDocument(reply);
  // The wraps are added from the inside out, so this message begins like the one for a failed
  // request above.
  if (!raw) return raw.error().Wrap("failed to decode response").Wrap("failed to refresh image URIs");
  FreshImageURIs out;
  addImages(raw->inlineObjects, out);
  return out;
}

Result<Json> Service::resolveImageSentinels(const Context& ctx, const std::string& fileId, const Json& requests) {
  if (!hasSentinel(requests)) return requests;
  FreshImageURIs fresh = TRY(fetchFreshImageURIs(ctx, fileId));
  return resolveAll(requests, fresh);
}

Result<Json> Service::resolveTabImageSentinels(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                               const Json& requests) {
  if (!hasSentinel(requests)) return requests;
  // The whole document is read here, since the tab's own objects are needed besides the
  // document's.
  rawDocument raw = TRY_WRAP("failed to refresh image URIs", readDocument(ctx, fileId));
  FreshImageURIs fresh;
  addImages(raw.inlineObjects, fresh);
  TabContent tab = findTab(raw, tabId);
  // When findTab points to the document's own map, its images are already in fresh.
  if (tab.found && tab.inlineObjects != &raw.inlineObjects) {
    FreshImageURIs own;
    addImages(*tab.inlineObjects, own);
    // Assignment lets the tab's entry replace the document's entry of the same id. Ids found only
    // in the document stay.
    for (auto& [id, uri] : own) fresh[id] = std::move(uri);
  }
  return resolveAll(requests, fresh);
}

Result<> Service::revokeAnyonePermission(const Context& ctx, const std::string& fileId) {
  const std::string path = "/files/" + base::PathEscape(fileId) + "/permissions";
  Json listing;
  TRY_WRAP("failed to list permissions",
           request(ctx, driveBaseURL_, "GET", path + "?fields=" + base::QueryEscape("permissions(id,type)"),
                   std::nullopt, &listing));
  auto perms = listing.find("permissions");
  // A reply without a permission list counts as nothing to withdraw.
  if (perms == listing.end() || !perms->is_array()) return {};
  for (const auto& p : *perms) {
    if (p.value("type", "") != "anyone") continue;
    // The first delete that fails ends the loop and is returned; entries after it are not tried.
    TRY_WRAP(
        "failed to delete anyone permission",
        request(ctx, driveBaseURL_, "DELETE", path + "/" + base::PathEscape(p.value("id", "")), std::nullopt, nullptr));
  }
  return {};
}

void Service::revokeUploadedImageAccess(const Context& ctx, const Json& requests) {
  std::vector<std::string> ids;
  // A picture inserted twice in one save is handled once, while ids keeps the order of the
  // requests.
  std::set<std::string> seen;
  for (const auto& r : requests) {
    const Json* image = imageOf(r);
    if (!image) continue;
    auto uri = image->find("uri");
    auto id = uploadedImageFileID(uri != image->end() && uri->is_string() ? uri->get_ref<const std::string&>() : "");
    if (id && seen.insert(*id).second) ids.push_back(*id);
  }
  if (ids.empty()) return;

  // Only pictures of the uploads folder lose their public link: a picture the
  // user shares on purpose may be inserted by the same kind of link.
  std::set<std::string> folders;
  // Both names are looked up, even if the first exists, because older pictures may still lie in
  // the folder with the former name.
  for (std::string_view name : {kUploadsFolderName, kLegacyUploadsFolderName}) {
    Json found;
    auto listed = request(
        ctx, driveBaseURL_, "GET",
        "/files?" + base::EncodeForm({{"q", {rootFolderQuery(name)}}, {"fields", {"files(id)"}}, {"pageSize", {"1"}}}),
        std::nullopt, &found);
    if (!listed) {
      log().Warn("failed to find the uploads folder; uploaded images keep their public link", "error",
                 listed.error().Wrap("failed to list folders"));
      // One failed lookup ends the whole pass, even if the other folder was already found.
      return;
    }
    for (const auto& f : found.value("files", Json::array())) {
      if (f.is_object() && f.contains("id") && f["id"].is_string()) folders.insert(f["id"].get<std::string>());
    }
  }
  if (folders.empty()) return;

  for (const auto& id : ids) {
    Json meta;
    auto read =
        request(ctx, driveBaseURL_, "GET", "/files/" + base::PathEscape(id) + "?fields=parents", std::nullopt, &meta);
    Result<> revoked;
    if (!read) {
      // Without its parents the file cannot be placed in an uploads folder, so its permissions are
      // left alone.
      revoked = read.error().Wrap("failed to read the file's folder");
    } else {
      bool inUploads = false;
      for (const auto& p : meta.value("parents", Json::array())) {
        // Only direct parents count; a file in a subfolder of the uploads folder keeps its link.
        if (p.is_string() && folders.count(p.get<std::string>())) inUploads = true;
      }
      if (!inUploads) continue;
      revoked = revokeAnyonePermission(ctx, id);
    }
    // Logged without leaving the loop, so one failing picture does not hold up the rest.
    if (!revoked) {
      log().Warn("failed to revoke public access on uploaded image", "file_id", id, "error", revoked.error());
    }
  }
}

}  // namespace zz::googledocs
