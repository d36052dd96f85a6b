/*
 * Decides what AI tools may write and which notes AI may see, from a settings file that is read
 * afresh for each question. Loaded and newly set values both pass through
 * normalizePermissionsConfig, and the checks rely on that form. When the file cannot be read, the
 * write gates close and every note counts as excluded. The service's mutex covers reading and
 * writing the file; methods ending in Locked expect it to be held. The remaining methods list and
 * revoke approved vaults and dashboard hosts, export a summary and clear caches, passing over most
 * collaborators that were not supplied.
 */
#include "internal/vault/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/integrations.h"
#include "internal/vault/settings_file.h"

namespace zz::vault {

namespace {

// Returns a view into the argument, so the text behind it must outlive the result. "//a/b/" gives
// "a/b"; a string of slashes alone gives an empty view.
std::string_view stripSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A missing or null key leaves the field as it was, which is how defaults survive a partial file.
// A value of the wrong type makes get_to throw.
template <class T>
void readKey(const Json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(field);
}

// The default text form of a front-matter value: numbers and booleans as
// JSON writes them, null as nothing.
std::string valueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return DumpJson(v);
}

// Only sorts, by bytes; both callers have already dropped duplicates through their seen set. Upper
// case comes first, so "Work" precedes "archive".
void sortUnique(std::vector<std::string>& v) { std::sort(v.begin(), v.end()); }

// The host must form the authority of an https URL: no control characters,
// only the characters a URL host may hold, valid percent escapes, a closed
// IPv6 bracket and a numeric port.
bool hostParsesAsURL(std::string_view host) {
  std::string_view rest = host;
  // A bracketed address has colons of its own, so the port is looked for only after the "]":
  // "[::1]:80" leaves ":80", and "[::1]x" is refused.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    // "example.com:8443" leaves ":8443", whose digits are checked from index 1. A bare trailing
    // colon passes as an empty port.
    rest = rest.substr(colon);
  } else {
    rest = {};
  }
  // rest is now empty or ":port".
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:[]<>\"";
  for (std::size_t i = 0; i < host.size(); ++i) {
    auto c = static_cast<unsigned char>(host[i]);
    // Bytes outside ASCII are let through here without further checks.
    if (c >= 0x80) continue;
    if (std::isalnum(c)) continue;
    if (kAllowed.find(static_cast<char>(c)) != std::string_view::npos) continue;
    // Both hex digits must lie within the string: "%41" passes, while "%4" at the end fails the
    // length test. The loop then skips the two digits.
    if (c == '%' && i + 2 < host.size() && std::isxdigit(static_cast<unsigned char>(host[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Names are lower case and compared exactly, so callers must lower-case the tool name first. Tools
// starting with "google_tasks_" need no entry, as isTaskWriteTool matches them by prefix.
constexpr std::array<std::string_view, 11> kTaskWriteTools = {
    "create_task",      "delete_task",        "update_task",          "complete_task",
    "create_task_list", "tasksync_quick_add", "tasksync_delete_task", "tasksync_toggle_task",
    "tasksync_create",  "tasksync_complete",  "tasksync_run"};

// Holds write tools that lack the "google_" prefix, which isGoogleWriteTool matches by itself. A
// new tool without that prefix is gated only once it is listed here.
constexpr std::array<std::string_view, 17> kGoogleWriteTools = {"create_doc",
                                                                "append_doc_text",
                                                                "replace_doc_text",
                                                                "create_event",
                                                                "update_event",
                                                                "delete_event",
                                                                "create_calendar_event",
                                                                "update_calendar_event",
                                                                "delete_calendar_event",
                                                                "append_sheet_rows",
                                                                "update_sheet_cells",
                                                                "create_drive_folder",
                                                                "move_drive_file",
                                                                "rename_drive_file",
                                                                "sync_cross_suite_document",
                                                                "update_spreadsheet_cells",
                                                                "resolve_cross_suite_conflict"};

template <std::size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The answer used when the settings cannot be read: every write switch off and destructive tools
// disabled. It sets no exclusion lists, so it cannot tell which notes are excluded;
// isNoteExcludedFromAI handles a failed read on its own for that reason.
PermissionsConfig PermissionsConfig::closed() {
  PermissionsConfig c;
  c.googleWriteAllowed = false;
  c.icloudWriteAllowed = false;
  c.tasksWriteAllowed = false;
  c.askVaultLocalNotes = false;
  c.askVaultGoogleDocs = false;
  c.destructiveToolPolicy = kPolicyDisabled;
  c.allowTwoWaySyncDeletes = false;
  c.allowExternalShareLinks = false;
  return c;
}

// These keys must match the ones from_json reads; a key renamed on one side only would silently
// fall back to its default on the next load.
void to_json(Json& j, const PermissionsConfig& c) {
  j = Json::object();
  j["googleWriteAllowed"] = c.googleWriteAllowed;
  j["icloudWriteAllowed"] = c.icloudWriteAllowed;
  j["tasksWriteAllowed"] = c.tasksWriteAllowed;
  j["aiExcludedFolders"] = base::ArrayOf(c.aiExcludedFolders);
  j["aiExcludedTags"] = base::ArrayOf(c.aiExcludedTags);
  j["askVaultLocalNotes"] = c.askVaultLocalNotes;
  j["askVaultGoogleDocs"] = c.askVaultGoogleDocs;
  j["destructiveToolPolicy"] = c.destructiveToolPolicy;
  j["allowTwoWaySyncDeletes"] = c.allowTwoWaySyncDeletes;
  j["allowExternalShareLinks"] = c.allowExternalShareLinks;
}

// Changes only the fields the object holds, so c keeps its earlier values for the rest. Null
// changes nothing at all, which is why loadPermissionsLocked refuses a null file before it gets
// here.
void from_json(const Json& j, PermissionsConfig& c) {
  if (j.is_null()) return;
  if (!j.is_object()) {
    throw Json::type_error::create(302, fmt::format("permissions must be an object, not {}", j.type_name()), &j);
  }
  readKey(j, "googleWriteAllowed", c.googleWriteAllowed);
  readKey(j, "icloudWriteAllowed", c.icloudWriteAllowed);
  readKey(j, "tasksWriteAllowed", c.tasksWriteAllowed);
  readKey(j, "aiExcludedFolders", c.aiExcludedFolders);
  readKey(j, "aiExcludedTags", c.aiExcludedTags);
  readKey(j, "askVaultLocalNotes", c.askVaultLocalNotes);
  readKey(j, "askVaultGoogleDocs", c.askVaultGoogleDocs);
  readKey(j, "destructiveToolPolicy", c.destructiveToolPolicy);
  readKey(j, "allowTwoWaySyncDeletes", c.allowTwoWaySyncDeletes);
  readKey(j, "allowExternalShareLinks", c.allowExternalShareLinks);
}

void to_json(Json& j, const ApprovedVaultEntry& e) {
  j = Json{{"path", e.path}, {"isCurrent", e.isCurrent}, {"isDefault", e.isDefault}};
}

void to_json(Json& j, const DashboardHostGrant& g) {
  j = Json{
      {"dashboardPath", g.dashboardPath}, {"relativePath", g.relativePath}, {"host", g.host}, {"pending", g.pending}};
}

// Brings folders to the vault-relative, "/"-separated form that isPathExcludedByAIFolders compares
// with: "\Work\Private\" becomes "Work/Private".
std::vector<std::string> normalizeExcludedFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  std::set<std::string> seen;  // lower-cased kept entries
  for (const auto& raw : folders) {
    std::string f = raw;
    std::replace(f.begin(), f.end(), '\\', '/');
    std::string s(stripSlashes(base::TrimSpace(f)));
    // Any ".." drops the entry, even inside a name such as "a..b". An empty entry or "." is
    // dropped too, so the whole vault cannot be excluded this way.
    if (s.empty() || s == "." || s.find("..") != std::string::npos) continue;
    // Entries that differ only in case count as one, and the first spelling is kept: "Work"
    // followed by "work" leaves "Work".
    if (!seen.insert(base::ToLower(s)).second) continue;
    out.push_back(std::move(s));
  }
  sortUnique(out);
  return out;
}

// Stores tags without their "#", the form isNoteExcludedByPermissions compares with. Only one "#"
// is removed, so "##x" becomes "#x".
std::vector<std::string> normalizeExcludedTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : tags) {
    std::string_view t = base::TrimSpace(raw);
    if (!t.empty() && t.front() == '#') t.remove_prefix(1);
    // The second trim handles a space after the sign: "# work" becomes "work".
    t = base::TrimSpace(t);
    if (t.empty()) continue;
    if (!seen.insert(base::ToLower(t)).second) continue;
    out.emplace_back(t);
  }
  sortUnique(out);
  return out;
}

PermissionsConfig normalizePermissionsConfig(PermissionsConfig c) {
  c.aiExcludedFolders = normalizeExcludedFolders(c.aiExcludedFolders);
  c.aiExcludedTags = normalizeExcludedTags(c.aiExcludedTags);
  // Any value other than the disabled policy, an unknown or empty one included, becomes asking
  // through the dialog, so later code has just two cases to tell apart.
  if (c.destructiveToolPolicy != kPolicyDisabled) c.destructiveToolPolicy = kPolicyAskNativeDialog;
  return c;
}

// Accepts a list or text split at commas: "a, b,,c" gives a, b and c. List items that are not
// strings are turned into text, so the number 2024 becomes "2024". A leading "#" is kept for the
// caller to remove, and a value of any other type gives no tags.
std::vector<std::string> frontMatterTags(const NoteFrontMatter& frontMatter) {
  std::vector<std::string> out;
  auto it = frontMatter.find("tags");
  if (it == frontMatter.end()) return out;
  if (it->second.is_array()) {
    for (const auto& v : it->second) {
      std::string s(base::TrimSpace(valueText(v)));
      if (!s.empty()) out.push_back(std::move(s));
    }
  } else if (it->second.is_string()) {
    std::string_view s = it->second.get_ref<const std::string&>();
    std::size_t start = 0;
    for (;;) {
      auto comma = s.find(',', start);
      // Without a further comma the piece runs to the end of the text; it is stored before the
      // loop breaks, so the last tag is not lost.
      auto item = base::TrimSpace(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
      if (!item.empty()) out.emplace_back(item);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// Wraps the value under a "tags" key to reuse that parser. Both a list holding "Health" and the
// text "private, #health" count, since case is ignored.
bool frontMatterHealthSensitive(const NoteFrontMatter& frontMatter) {
  auto it = frontMatter.find("sensitivity");
  if (it == frontMatter.end()) return false;
  // Read as tags are: a list, or text split at commas, "#" dropped.
  for (const auto& value : frontMatterTags({{"tags", it->second}})) {
    std::string_view v = value;
    if (!v.empty() && v.front() == '#') v = base::TrimSpace(v.substr(1));
    if (base::EqualFold(v, "health")) return true;
  }
  return false;
}

bool isTaskWriteTool(std::string_view name) {
  return inList(kTaskWriteTools, name) || base::HasPrefix(name, "google_tasks_");
}

// Task tools are ruled out first because "google_tasks_" also begins with "google_"; without this
// check the Google switch would block task tools even when tasks are allowed.
bool isGoogleWriteTool(std::string_view name) {
  if (isTaskWriteTool(name)) return false;
  return inList(kGoogleWriteTools, name) || base::HasPrefix(name, "google_");
}

// Goes by prefix alone, so an iCloud or Apple tool named otherwise would pass this gate.
bool isICloudWriteTool(std::string_view name) {
  return base::HasPrefix(name, "icloud_") || base::HasPrefix(name, "apple_");
}

bool isPathExcludedByAIFolders(const fs::path& vault, std::string_view path, const std::vector<std::string>& folders) {
  if (folders.empty()) return false;
  if (base::HasPrefix(path, "gdoc://")) return false;
  if (vault.empty()) return false;
  base::Contained c = vaultRelPath(vault, fs::path(std::string(path)));
  if (!c.ok) return false;
  std::string rel = base::ToLower(stripSlashes(c.rel.generic_string()));
  for (const auto& folder : folders) {
    std::string f = base::ToLower(stripSlashes(folder));
    if (f.empty()) continue;
    // The added "/" stops the match at a folder border: "work" covers "work/a.md" but not
    // "workshop/a.md".
    if (rel == f || base::HasPrefix(rel, f + "/")) return true;
  }
  return false;
}

// Readies the folder with mode 0700 before writing the file with 0600, so the settings stay
// private to the user. A failure with the folder returns before anything is written.
Result<> writePermissionsFile(const fs::path& file, const PermissionsConfig& c) {
  TRY(base::EnsurePrivateDir(file.parent_path(), 0700));
  Json j = c;
  return base::atomicWriteFile(file, DumpJson(j, 2), 0600);
}

PermissionsService::PermissionsService(PermissionsDeps deps) : deps_(std::move(deps)) {}

// An empty path means that no vault is open, and callers test for that. The canonical form lets
// them compare it directly with other paths passed through canonicalVaultPath.
fs::path PermissionsService::currentVault() const {
  if (!deps_.currentVault) return {};
  fs::path v = deps_.currentVault();
  if (base::TrimSpace(v.string()).empty()) return {};
  return canonicalVaultPath(v);
}

// A permissionsDir that is set and not blank wins; only otherwise is the user's config folder
// looked up, which may fail.
Result<fs::path> PermissionsService::permissionsFilePath() const {
  if (!base::TrimSpace(deps_.permissionsDir.string()).empty()) return deps_.permissionsDir / kPermissionsFile;
  auto dir = TRY(base::AppConfigDir());
  return dir / kPermissionsFile;
}

// The caller must hold mu_. A successful read that yields no text gives the default settings,
// while a failed read, broken JSON or a wrong type is an error, so callers can tell "nothing
// saved" from "damaged".
Result<PermissionsConfig> PermissionsService::loadPermissionsLocked() {
  auto file = TRY(permissionsFilePath());
  auto text = TRY(readSettingsFile(file));
  if (!text) return PermissionsConfig{};
  auto parsed = ParseJson(*text);
  if (!parsed) return parsed.error().Wrap("invalid permissions file");
  // Only an object holds settings: null or any other value is a damaged
  // file, which closes every gate, never the open defaults.
  if (!parsed->is_object()) {
    return Errorf("invalid permissions file: permissions must be an object, not {}", parsed->type_name());
  }
  auto config = base::JsonTo<PermissionsConfig>(*parsed);
  if (!config) return config.error().Wrap("invalid permissions file");
  return normalizePermissionsConfig(std::move(*config));
}

// Takes mu_, which PermissionsSet holds while it writes, so the two do not overlap within this
// service. Code that already holds mu_ must call loadPermissionsLocked instead.
Result<PermissionsConfig> PermissionsService::readPermissions() {
  std::lock_guard lock(mu_);
  return loadPermissionsLocked();
}

// Hides the read error behind closed settings. Callers that must tell a failure from a real choice
// should use readPermissions.
PermissionsConfig PermissionsService::currentPermissions() {
  auto r = readPermissions();
  return r ? *r : PermissionsConfig::closed();
}

// The health mark is checked first and depends on no setting, so empty exclusion lists do not lift
// it. Then folders are tried, then tags. Expects p to be normalized: an excluded tag still written
// as "#x" would not match, because the note's own "#" is removed before comparing.
bool isNoteExcludedByPermissions(const PermissionsConfig& p, const fs::path& vault, std::string_view notePath,
                                 const NoteFrontMatter& frontMatter) {
  if (frontMatterHealthSensitive(frontMatter)) return true;
  if (isPathExcludedByAIFolders(vault, notePath, p.aiExcludedFolders)) return true;
  if (p.aiExcludedTags.empty()) return false;
  for (const auto& tag : frontMatterTags(frontMatter)) {
    std::string_view t = base::TrimSpace(tag);
    if (!t.empty() && t.front() == '#') t.remove_prefix(1);
    t = base::TrimSpace(t);
    for (const auto& ex : p.aiExcludedTags) {
      if (base::EqualFold(t, ex)) return true;
    }
  }
  return false;
}

// Health-marked notes are settled before the settings file is touched.
bool PermissionsService::isNoteExcludedFromAI(std::string_view notePath, const NoteFrontMatter& frontMatter) {
  if (frontMatterHealthSensitive(frontMatter)) return true;
  auto read = readPermissions();
  // Settings that cannot be read withhold every note: their exclusions are
  // unknown, and an excluded note must never reach a model.
  if (!read) return true;
  return isNoteExcludedByPermissions(*read, currentVault(), notePath, frontMatter);
}

// The returned function keeps this and a reference to denied, so the service and the sentinel must
// both outlive it. Settings are read again on each call, so a changed switch applies from the next
// tool call on.
ToolConfirmer PermissionsService::permissionsWrapConfirmer(ToolConfirmer inner, const Sentinel& denied) {
  return [this, inner = std::move(inner), &denied](const base::Context& ctx, std::string_view tool,
                                                   std::string_view args) -> Result<bool> {
    const PermissionsConfig p = currentPermissions();
    if (p.destructiveToolPolicy == kPolicyDisabled) {
      return Error(denied).WrapAs(fmt::format(
          "{}: destructive AI tool {} is disabled in Settings → Permissions & Privacy", denied.text, Quote(tool)));
    }
    // The tool lists and prefixes are lower case; without this step a name such as "Create_Task"
    // would slip past the gates.
    const std::string name = base::ToLower(tool);
    const Sentinel* off = nullptr;
    // Each tool is judged by its own switch: with tasks allowed and Google off, a "google_tasks_"
    // tool passes the first test because tasks are on and the second because isGoogleWriteTool
    // excludes it.
    if (!p.tasksWriteAllowed && isTaskWriteTool(name)) {
      off = &ErrTasksWriteOff;
    } else if (!p.googleWriteAllowed && isGoogleWriteTool(name)) {
      off = &ErrGoogleWriteOff;
    } else if (!p.icloudWriteAllowed && isICloudWriteTool(name)) {
      off = &ErrICloudWriteOff;
    }
    if (off) return Error::Because(denied, off->text);
    // With nobody to ask, the answer is no: passing the gates is not an approval by itself.
    if (!inner) return false;
    return inner(ctx, tool, args);
  };
}

Result<PermissionsConfig> PermissionsService::PermissionsGet() { return readPermissions(); }

// Returns the settings as saved, not as given, so the caller can show dropped or rewritten
// entries. The lock is taken only for the write, after the path is known.
Result<PermissionsConfig> PermissionsService::PermissionsSet(PermissionsConfig config) {
  PermissionsConfig normalized = normalizePermissionsConfig(std::move(config));
  auto file = TRY(permissionsFilePath());
  std::lock_guard lock(mu_);
  TRY(writePermissionsFile(file, normalized));
  return normalized;
}

Result<std::vector<ApprovedVaultEntry>> PermissionsService::PermissionsListApprovedVaults() {
  const std::string current = currentVault().string();
  std::string def;
  if (deps_.defaultVaultDir) {
    if (auto d = deps_.defaultVaultDir()) def = canonicalVaultPath(*d).string();
  }
  std::vector<std::string> rows;
  if (deps_.approvals) rows = deps_.approvals->list();
  // The open vault is shown even when the approvals do not list it; the list is then sorted again
  // so that it does not simply land at the end.
  if (!current.empty() && std::find(rows.begin(), rows.end(), current) == rows.end()) {
    rows.push_back(current);
    std::sort(rows.begin(), rows.end());
  }
  std::vector<ApprovedVaultEntry> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    ApprovedVaultEntry e;
    // Both flags compare r and must be set before r is moved into e.path. The tests for empty text
    // keep an unknown current or default vault from matching a row.
    e.isCurrent = !current.empty() && r == current;
    e.isDefault = !def.empty() && r == def;
    e.path = std::move(r);
    out.push_back(std::move(e));
  }
  return out;
}

// Compares canonical paths, so another spelling of the open vault is refused as well. Without an
// approvals store there is nothing to revoke, and the call succeeds.
Result<> PermissionsService::PermissionsRevokeApprovedVault(std::string path) {
  std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return Error("vault path is required");
  fs::path canonical = canonicalVaultPath(fs::path(std::string(trimmed)));
  fs::path current = currentVault();
  if (!current.empty() && current == canonical) {
    return Error("cannot revoke the currently open vault; switch to another vault first");
  }
  if (!deps_.approvals) return {};
  return deps_.approvals->revoke(canonical);
}

Result<std::vector<DashboardHostGrant>> PermissionsService::PermissionsListDashboardHosts() {
  std::vector<DashboardHostGrant> out;
  const fs::path vault = currentVault();
  if (vault.empty() || !deps_.dashboards) return out;
  auto listed = deps_.dashboards->loadHostApprovals(vault);
  auto here = deps_.dashboards->loadLocalHostApprovals(vault);
  // If either list cannot be loaded the result is empty rather than an error, since one list alone
  // could not tell approved hosts from pending ones.
  if (!listed || !here) return out;
  // Every host approved here, and those only the vault's file lists as
  // pending.
  std::map<std::pair<std::string, std::string>, bool> hosts;  // (note, host) -> pending
  for (const auto& [rel, list] : *here) {
    for (const auto& h : list) hosts[{rel, h}] = false;
  }
  for (const auto& [rel, list] : *listed) {
    // try_emplace leaves an existing entry alone: a host in both lists stays approved (false), and
    // one found only in the vault's list becomes pending (true).
    for (const auto& h : list) hosts.try_emplace({rel, h}, true);
  }
  for (const auto& [key, pending] : hosts) {
    const auto& [rel, h] = key;
    fs::path abs = vault / fs::path(rel).make_preferred();
    std::error_code ec;
    // Grants for dashboards that no longer exist are left out of the list but not removed from the
    // stores. A failed check counts as missing too.
    if (!fs::exists(abs, ec)) continue;
    out.push_back({abs.string(), rel, h, pending});
  }
  std::sort(out.begin(), out.end(), [](const DashboardHostGrant& a, const DashboardHostGrant& b) {
    if (a.relativePath != b.relativePath) return a.relativePath < b.relativePath;
    return a.host < b.host;
  });
  return out;
}

// The path must pass requireDestructiveTarget before anything else happens. The approval is then
// revoked under the vault-relative path with "/" separators, not under the path as given.
Result<> PermissionsService::PermissionsRevokeDashboardHost(std::string dashboardPath, std::string host) {
  const fs::path vault = currentVault();
  const fs::path target = TRY(requireDestructiveTarget(vault, fs::path(dashboardPath)));
  base::Contained c = vaultRelPath(vault, target);
  if (!c.ok) return ErrPathOutsideVault;
  const std::string rel = c.rel.generic_string();

  std::string_view h = base::TrimSpace(host);
  if (h.empty() || h.find_first_of("/\\?#@ \t") != std::string_view::npos || !hostParsesAsURL(h)) {
    return Error("invalid host");
  }
  if (!deps_.dashboards) return Error("dashboards is unavailable in this session");
  auto normalized = TRY(deps_.dashboards->NormalizeHostPort(h));
  TRY(deps_.dashboards->revokeHost(vault, rel, normalized));
  // Reached only once the revocation has succeeded, since TRY returns early on failure. The event
  // comes last, so listeners react to the new state.
  deps_.dashboards->clearRemoteDataCache();
  if (deps_.runtimeReady && deps_.runtimeReady() && deps_.emit) {
    deps_.emit("dashboard-updated", Json(target.string()));
  }
  return {};
}

// Permissions that cannot be read fail the export, while integrations that cannot be loaded are
// reported with their defaults. The integrations lock is held for the load alone and released
// before the vaults and hosts are gathered.
Result<std::string> PermissionsService::PermissionsExportSummaryJSON() {
  auto permissions = TRY(PermissionsGet());
  IntegrationsConfig integrations;  // every switch off
  if (deps_.integrations) {
    std::lock_guard lock(deps_.integrations->lock());
    if (auto loaded = deps_.integrations->loadIntegrationsLocked()) integrations = std::move(*loaded);
  }
  const bool analyticsOptIn = deps_.analytics && deps_.analytics->optedIn();
  auto vaults = TRY(PermissionsListApprovedVaults());
  auto hosts = TRY(PermissionsListDashboardHosts());
  Json summary = Json::object();
  summary["schemaVersion"] = 1;
  summary["permissions"] = permissions;
  summary["integrations"] = integrations;
  summary["analyticsOptIn"] = analyticsOptIn;
  summary["approvedVaults"] = base::ArrayOf(vaults);
  summary["dashboardHosts"] = base::ArrayOf(hosts);
  return DumpJson(summary, 2);
}

Result<> PermissionsService::PermissionsClearLocalTelemetryAndCaches() {
  // Without an analytics service nothing was collected: it is opted out.
  if (deps_.analytics) TRY(deps_.analytics->optOut());
  // A failed opt-out returns before this point, so the cache is then left as it was.
  if (deps_.dashboards) deps_.dashboards->clearRemoteDataCache();
  return {};
}

}  // namespace zz::vault
