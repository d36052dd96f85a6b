/*
 * Manages who may open a Drive file, by single grants or by link, and exports Google documents as
 * bytes. Each Service method checks its arguments first and returns an error before any request;
 * it then builds an escaped path with its query and hands it to request or getMedia.
 * SetLinkSharing is a layer on top: it reads the grants through ListPermissions and then creates,
 * updates or removes link grants. Nothing is cached between calls, so each link change starts from
 * a fresh listing.
 */
#include "internal/googledrive/permissions.h"

#include "base/mail.h"
#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledocs/repair.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

// Shared by listing and creating, so both fill the same Permission members. Drive's default reply
// leaves out the address and display name, which is why the fields are asked for by name.
constexpr const char* kPermissionFields = "id,type,role,emailAddress,displayName,domain,deleted";

std::string permissionsPath(const std::string& fileId) { return "/files/" + base::PathEscape(fileId) + "/permissions"; }
std::string permissionPath(const std::string& fileId, const std::string& permissionId) {
  return permissionsPath(fileId) + "/" + base::PathEscape(permissionId);
}
std::string withQuery(const std::string& path, const base::FormValues& q) { return path + "?" + base::EncodeForm(q); }

Error fileIdRequired() { return Error("fileID is required"); }
Error idsRequired() { return Error("fileID and permissionID are required"); }

}  // namespace

void to_json(Json& j, const Permission& v) {
  // These three keys are written even when empty, the rest only when they hold something. Keys
  // keep the order of assignment, and the tests compare the dumped text, so moving a line changes
  // the output.
  j = Json{{"id", v.ID}, {"type", v.Type}, {"role", v.Role}};
  base::SetIfNotEmpty(j, "emailAddress", v.EmailAddress);
  base::SetIfNotEmpty(j, "displayName", v.DisplayName);
  base::SetIfNotEmpty(j, "domain", v.Domain);
  if (v.Deleted) j["deleted"] = true;
}

void from_json(const Json& j, Permission& v) {
  base::ReadIfPresent(j, "id", v.ID);
  base::ReadIfPresent(j, "type", v.Type);
  base::ReadIfPresent(j, "role", v.Role);
  base::ReadIfPresent(j, "emailAddress", v.EmailAddress);
  base::ReadIfPresent(j, "displayName", v.DisplayName);
  base::ReadIfPresent(j, "domain", v.Domain);
  base::ReadIfPresent(j, "deleted", v.Deleted);
}

const std::map<std::string, ExportFormat>& ExportFormats() {
  // Built on the first call and kept for the life of the program, so ExportFile may hold a
  // reference into it. Keys match by exact bytes: "pdf" is found, "PDF" is not.
  static const std::map<std::string, ExportFormat> kFormats = {
      {"pdf", {"application/pdf", ".pdf"}},
      {"docx", {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"}},
      {"md", {"text/markdown", ".md"}},
      {"txt", {"text/plain", ".txt"}},
  };
  return kFormats;
}

Result<> validShareRole(const std::string& role) {
  // Drive's owner and organizer roles fail here too, so neither can be granted by the calls in
  // this file.
  if (role == "reader" || role == "commenter" || role == "writer") return {};
  return Errorf("role must be reader, commenter or writer, got {}", base::Quote(role));
}

Result<std::vector<Permission>> Service::ListPermissions(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  std::vector<Permission> out;
  // An empty token means the first page on the way in and the end on the way out. With 122 grants
  // and a page size of 100, the lambda runs twice and appends 100 and then 22. A failed page ends
  // the whole listing with its error; no partial list is returned.
  TRY(forEveryPage([&](const std::string& token) -> Result<std::string> {
    base::FormValues q = {{"fields", {std::string("nextPageToken,permissions(") + kPermissionFields + ")"}},
                          {"pageSize", {"100"}},
                          {"supportsAllDrives", {"true"}}};
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    TRY(request(ctx, "GET", withQuery(permissionsPath(fileId), q), std::nullopt, &reply));
    // A reply without permissions, or with null there, counts as an empty page.
    if (auto it = reply.find("permissions"); it != reply.end() && !it->is_null()) {
      auto page = base::JsonTo<std::vector<Permission>>(*it);
      if (!page) return page.error().Wrap("failed to decode response");
      out.insert(out.end(), page->begin(), page->end());
    }
    auto next = reply.find("nextPageToken");
    return next != reply.end() && next->is_string() ? next->get<std::string>() : std::string();
  }));
  return out;
}

Result<Permission> Service::AddPermission(const Context& ctx, const std::string& fileId, const std::string& email,
                                          const std::string& role, bool notify, const std::string& message) {
  if (fileId.empty()) return fileIdRequired();
  // Trimmed before the check, and the trimmed form is what gets sent and quoted in the error.
  const std::string address(base::TrimSpace(email));
  if (!base::IsBareAddress(address)) return Errorf("{} is not a valid email address", base::Quote(address));
  TRY(validShareRole(role));
  base::FormValues q = {{"fields", {kPermissionFields}},
                        {"supportsAllDrives", {"true"}},
                        {"sendNotificationEmail", {notify ? "true" : "false"}}};
  // Trimming only decides whether there is a message; the text itself goes out with its spaces.
  // Without a notification the message is dropped.
  if (notify && !base::TrimSpace(message).empty()) q["emailMessage"] = {message};
  Json reply;
  TRY(request(ctx, "POST", withQuery(permissionsPath(fileId), q),
              Json{{"type", "user"}, {"role", role}, {"emailAddress", address}}, &reply));
  auto created = base::JsonTo<Permission>(reply);
  if (!created) return created.error().Wrap("failed to decode response");
  return *created;
}

Result<> Service::UpdatePermission(const Context& ctx, const std::string& fileId, const std::string& permissionId,
                                   const std::string& role) {
  if (fileId.empty() || permissionId.empty()) return idsRequired();
  TRY(validShareRole(role));
  return request(ctx, "PATCH", permissionPath(fileId, permissionId) + "?supportsAllDrives=true", Json{{"role", role}},
                 nullptr);
}

Result<> Service::RemovePermission(const Context& ctx, const std::string& fileId, const std::string& permissionId) {
  if (fileId.empty() || permissionId.empty()) return idsRequired();
  return request(ctx, "DELETE", permissionPath(fileId, permissionId) + "?supportsAllDrives=true", std::nullopt,
                 nullptr);
}

Result<> Service::SetLinkSharing(const Context& ctx, const std::string& fileId, const std::string& role) {
  if (fileId.empty()) return fileIdRequired();
  // An empty role means switching the link off, so it must bypass the role check.
  if (!role.empty()) TRY(validShareRole(role));
  std::vector<Permission> links;
  // Link sharing is stored as grants of type "anyone". Those of users, groups and domains are left
  // alone.
  for (auto& p : TRY(ListPermissions(ctx, fileId))) {
    if (p.Type == "anyone") links.push_back(std::move(p));
  }
  if (role.empty()) {
    // Stops at the first failure, and grants removed before it stay removed. Calling again lists
    // afresh and takes up what is left.
    for (const auto& p : links) TRY(RemovePermission(ctx, fileId, p.ID));
    return {};
  }
  if (links.empty()) {
    return request(ctx, "POST", permissionsPath(fileId) + "?supportsAllDrives=true",
                   Json{{"type", "anyone"}, {"role", role}}, nullptr);
  }
  // Just the first link grant is compared and changed. With two reader links and "writer" asked
  // for, the result is one writer and one reader.
  if (links.front().Role == role) return {};
  return UpdatePermission(ctx, fileId, links.front().ID, role);
}

Result<std::string> Service::ExportFile(const Context& ctx, const std::string& fileId, const std::string& format) {
  if (fileId.empty()) return fileIdRequired();
  auto it = ExportFormats().find(format);
  if (it == ExportFormats().end()) return Errorf("unsupported export format {}", base::Quote(format));
  const std::string& mime = it->second.MimeType;
  std::string bytes =
      TRY(getMedia(ctx, "/files/" + base::PathEscape(fileId) + "/export?mimeType=" + base::QueryEscape(mime)));
  // Only text formats are repaired. In a PDF or DOCX the same byte pairs may be real data, so
  // those are returned byte for byte.
  if (base::HasPrefix(mime, "text/")) return googledocs::RepairMojibake(std::move(bytes));
  return bytes;
}

}  // namespace zz::googledrive
