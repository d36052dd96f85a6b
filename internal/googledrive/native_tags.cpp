// Properties of a Drive file that mirror a Doc's tags ("tag:" + name) and
// link a folder to a Google Tasks list. They never touch the file tags'
// own keys.

#include "base/url_escape.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

std::string propertiesPath(const std::string& id, bool allDrives) {
  return "/files/" + base::PathEscape(id) + "?fields=appProperties" + (allDrives ? "&supportsAllDrives=true" : "");
}

// A missing or null field is an empty map, not an error. A value that is not a string becomes ""
// but its key stays, which is enough for tags, as they are recognised by key alone.
Result<std::map<std::string, std::string>> propertiesOf(const Json& reply) {
  std::map<std::string, std::string> out;
  auto it = reply.find("appProperties");
  if (it == reply.end() || it->is_null()) return out;
  if (!it->is_object()) return Error("failed to decode response: appProperties is not an object");
  for (auto p = it->begin(); p != it->end(); ++p) out[p.key()] = p->is_string() ? p->get<std::string>() : "";
  return out;
}

}  // namespace

// Returns all the properties; SetNativeTags, GetNativeTags and the file tags each pick out their
// own keys.
Result<std::map<std::string, std::string>> Service::ReadAppProperties(const Context& ctx, const std::string& fileId) {
  Json reply;
  TRY(request(ctx, "GET", propertiesPath(fileId, true), std::nullopt, &reply));
  return propertiesOf(reply);
}

Result<> Service::SetNativeTags(const Context& ctx, const std::string& fileId, const std::vector<std::string>& names,
                                const std::function<bool()>& stillWanted) {
  if (fileId.empty()) return Error("fileID is required");
  auto current = TRY(ReadAppProperties(ctx, fileId));
  Json change = Json::object();
  // Old tags are nulled first and wanted ones set afterwards, so a name in both sets ends as
  // "true". Other keys are left out of the change and so stay as they are.
  for (const auto& [key, value] : current) {
    if (key.rfind(kNativeTagPrefix, 0) == 0) change[key] = nullptr;
  }
  for (const auto& name : names) {
    if (!name.empty()) change[kNativeTagPrefix + name] = "true";
  }
  // With no old tags and no new ones there is nothing to write, and the PATCH is saved.
  if (change.empty()) return {};
  // Asked after the read, right before the write, so a change of mind during the read still
  // counts. A refusal is reported as success, with nothing written; an empty function means go
  // ahead.
  if (stillWanted && !stillWanted()) return {};
  // The change holds final values, so sending it twice leaves the same state; that is what allows
  // it to be marked idempotent.
  return request(ctx, "PATCH", "/files/" + base::PathEscape(fileId) + "?fields=id&supportsAllDrives=true",
                 Json{{"appProperties", change}}, nullptr, {googlehttp::ForceIdempotent()});
}

Result<NullableList<std::string>> Service::GetNativeTags(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return Error("fileID is required");
  NullableList<std::string> out;
  const std::string prefix = kNativeTagPrefix;
  for (const auto& [key, value] : TRY(ReadAppProperties(ctx, fileId))) {
    if (key.rfind(prefix, 0) != 0) continue;
    // The list is created at the first match, so a file without native tags yields null and not an
    // empty list. Names come in the key order of the map.
    if (!out) out.emplace();
    out->push_back(key.substr(prefix.size()));
  }
  return out;
}

Result<std::string> Service::GetZedizeduTaskListID(const Context& ctx, const std::string& folderId) {
  if (folderId.empty()) return Error("folderID is required");
  Json reply;
  TRY(request(ctx, "GET", propertiesPath(folderId, false), std::nullopt, &reply));
  auto props = TRY(propertiesOf(reply));
  auto it = props.find(kTaskListIdKey);
  // An empty string means that the folder has no list linked.
  return it == props.end() ? std::string() : it->second;
}

Result<> Service::SetZedizeduTaskListID(const Context& ctx, const std::string& folderId,
                                        const std::string& taskListId) {
  if (folderId.empty()) return Error("folderID is required");
  if (taskListId.empty()) return Error("taskListID is required");
  // Drive merges appProperties on PATCH, so this one key can be set without reading the others
  // first.
  return request(ctx, "PATCH", "/files/" + base::PathEscape(folderId) + "?fields=id",
                 Json{{"appProperties", {{kTaskListIdKey, taskListId}}}}, nullptr);
}

}  // namespace zz::googledrive
