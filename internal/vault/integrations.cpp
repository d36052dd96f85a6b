/*
 * Turns the integration switches into JSON and back, and keeps them in one private file. Loading
 * goes from the path through reading, parsing and decoding; a missing file is replaced by a
 * first-use record, while a broken one is reported and left alone. Saving decodes the caller's
 * JSON, normalises it, writes it under the mutex and only then tells the clipper. No record is
 * cached, so each query reads the file again.
 */
#include "internal/vault/integrations.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/vault/atomic.h"
#include "internal/vault/settings_file.h"

namespace zz::vault {

namespace {

constexpr const char* kFilterDueOrFlagged = "due_or_flagged";
constexpr const char* kFilterAll = "all";

// Absent and null both leave the field as it was, which for a default-built record means off or
// empty. A value of the wrong type makes get_to throw.
template <class T>
void readKey(const Json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(field);
}

// Needed because find on a JSON value that is not an object just returns end(): {"smartHome":
// true} would otherwise read as off without complaint. It throws the library's own exception type,
// so callers handle one kind of failure.
void requireObject(const Json& j, const char* what) {
  if (!j.is_object()) {
    throw Json::type_error::create(302, fmt::format("{} must be an object, not {}", what, j.type_name()), &j);
  }
}

// Reads the record under key: absent or null leaves it at its defaults.
template <class T, class F>
void readRecord(const Json& j, const char* key, T& rec, F&& fields) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  requireObject(*it, key);
  fields(*it, rec);
}

}  // namespace

// Names match the JSON keys exactly, including case. A new integration needs a line here and in
// both to_json and from_json; without the one here it answers false even when switched on.
bool IntegrationsConfig::enabled(std::string_view name) const {
  if (name == "googleMeet") return googleMeet.enabled;
  if (name == "googleChat") return googleChat.enabled;
  if (name == "webClipper") return webClipper.enabled;
  if (name == "crossSuiteDocs") return crossSuiteDocs.enabled;
  if (name == "dashboardWebSources") return dashboardWebSources.enabled;
  if (name == "workConnectors") return workConnectors.enabled;
  if (name == "twoDriveSync") return twoDriveSync.enabled;
  if (name == "filesAutomation") return filesAutomation.enabled;
  if (name == "notesBridges") return notesBridges.enabled;
  if (name == "smartHome") return smartHome.enabled;
  if (name == "mcpClient") return mcpClient.enabled;
  if (name == "taskSync") return taskSync.enabled;
  return false;
}

// Builds the records in a fixed order that the tests compare as text, so moving a line changes the
// stored file.
void to_json(Json& j, const IntegrationsConfig& c) {
  auto sw = [](const IntegrationSwitch& s) { return Json{{"enabled", s.enabled}}; };
  j = Json::object();
  j["googleMeet"] = sw(c.googleMeet);
  j["googleChat"] = Json{{"enabled", c.googleChat.enabled}, {"allowPost", c.googleChat.allowPost}};
  Json clipper = Json::object();
  clipper["enabled"] = c.webClipper.enabled;
  clipper["autoSummary"] = c.webClipper.autoSummary;
  clipper["devExtensionId"] = c.webClipper.devExtensionId;
  // Keeps "never set" apart from "set to nothing": nullopt is written as null and an empty list as
  // []. from_json restores the same difference.
  clipper["publishedExtensionIds"] =
      c.webClipper.publishedExtensionIds ? base::ArrayOf(*c.webClipper.publishedExtensionIds) : Json(nullptr);
  j["webClipper"] = std::move(clipper);
  j["crossSuiteDocs"] = Json{{"enabled", c.crossSuiteDocs.enabled},
                             {"google", c.crossSuiteDocs.google},
                             {"apple", c.crossSuiteDocs.apple},
                             {"proton", c.crossSuiteDocs.proton}};
  j["dashboardWebSources"] = sw(c.dashboardWebSources);
  j["workConnectors"] = sw(c.workConnectors);
  j["twoDriveSync"] = sw(c.twoDriveSync);
  j["filesAutomation"] = sw(c.filesAutomation);
  j["notesBridges"] = sw(c.notesBridges);
  j["smartHome"] = sw(c.smartHome);
  j["mcpClient"] = sw(c.mcpClient);
  Json ts = Json::object();
  ts["enabled"] = c.taskSync.enabled;
  ts["syncNoteChecklists"] = c.taskSync.syncNoteChecklists;
  // An empty filter leaves the key out altogether, and reading an absent key gives an empty filter
  // again.
  base::SetIfNotEmpty(ts, "noteChecklistFilter", c.taskSync.noteChecklistFilter);
  const auto& p = c.taskSync.providers;
  ts["providers"] =
      Json{{"googleTasks", p.googleTasks}, {"microsoftToDo", p.microsoftToDo}, {"caldav", p.caldav},
           {"todoist", p.todoist},         {"ticktick", p.ticktick},           {"appleReminders", p.appleReminders}};
  j["taskSync"] = std::move(ts);
}

// Only fills in what the JSON holds, so c should arrive default-built. Unknown keys are passed
// over, which also means they are gone once the record is next written.
void from_json(const Json& j, IntegrationsConfig& c) {
  if (j.is_null()) return;
  requireObject(j, "integrations");
  auto sw = [](const Json& o, IntegrationSwitch& s) { readKey(o, "enabled", s.enabled); };
  readRecord(j, "googleMeet", c.googleMeet, sw);
  readRecord(j, "googleChat", c.googleChat, [](const Json& o, GoogleChatSettings& s) {
    readKey(o, "enabled", s.enabled);
    readKey(o, "allowPost", s.allowPost);
  });
  readRecord(j, "webClipper", c.webClipper, [](const Json& o, WebClipperSettings& s) {
    readKey(o, "enabled", s.enabled);
    readKey(o, "autoSummary", s.autoSummary);
    readKey(o, "devExtensionId", s.devExtensionId);
    readKey(o, "publishedExtensionIds", s.publishedExtensionIds);
  });
  readRecord(j, "crossSuiteDocs", c.crossSuiteDocs, [](const Json& o, CrossSuiteDocsSettings& s) {
    readKey(o, "enabled", s.enabled);
    readKey(o, "google", s.google);
    readKey(o, "apple", s.apple);
    readKey(o, "proton", s.proton);
  });
  readRecord(j, "dashboardWebSources", c.dashboardWebSources, sw);
  readRecord(j, "workConnectors", c.workConnectors, sw);
  readRecord(j, "twoDriveSync", c.twoDriveSync, sw);
  readRecord(j, "filesAutomation", c.filesAutomation, sw);
  readRecord(j, "notesBridges", c.notesBridges, sw);
  readRecord(j, "smartHome", c.smartHome, sw);
  readRecord(j, "mcpClient", c.mcpClient, sw);
  readRecord(j, "taskSync", c.taskSync, [](const Json& o, TaskSyncSettings& s) {
    readKey(o, "enabled", s.enabled);
    readKey(o, "syncNoteChecklists", s.syncNoteChecklists);
    readKey(o, "noteChecklistFilter", s.noteChecklistFilter);
    // Same rule one level down: a missing or null providers record leaves every provider off, and
    // any other non-object throws.
    readRecord(o, "providers", s.providers, [](const Json& p, TaskSyncProviders& v) {
      readKey(p, "googleTasks", v.googleTasks);
      readKey(p, "microsoftToDo", v.microsoftToDo);
      readKey(p, "caldav", v.caldav);
      readKey(p, "todoist", v.todoist);
      readKey(p, "ticktick", v.ticktick);
      readKey(p, "appleReminders", v.appleReminders);
    });
  });
}

// Clears options that mean nothing while their integration is off, so switching it on again later
// does not bring them back. The clipper is the exception: it loses autoSummary but keeps its
// extension ids. Among the functions here only IntegrationsSet calls this; reading and
// writeIntegrationsFile take a record as it is.
IntegrationsConfig normalizeIntegrationsConfig(IntegrationsConfig c) {
  if (!c.googleChat.enabled) c.googleChat.allowPost = false;
  if (!c.webClipper.enabled) c.webClipper.autoSummary = false;
  if (!c.crossSuiteDocs.enabled) c.crossSuiteDocs = CrossSuiteDocsSettings{};
  if (c.taskSync.enabled) {
    const std::string& f = c.taskSync.noteChecklistFilter;
    // "weekly" becomes "due_or_flagged", while an empty filter stays empty and is left out of the
    // file.
    if (!f.empty() && f != kFilterDueOrFlagged && f != kFilterAll) c.taskSync.noteChecklistFilter = kFilterDueOrFlagged;
  } else {
    c.taskSync = TaskSyncSettings{};
  }
  return c;
}

Result<std::optional<IntegrationsConfig>> readIntegrationsFile(const fs::path& file) {
  auto text = TRY(readSettingsFile(file));
  // Only a missing file gives nullopt. A file that cannot be read has already returned its error
  // above, which keeps loadIntegrationsLocked from writing a first-use record over it.
  if (!text) return std::optional<IntegrationsConfig>();
  auto parsed = ParseJson(*text);
  if (!parsed) return parsed.error().Wrap("invalid integrations file");
  auto config = base::JsonTo<IntegrationsConfig>(*parsed);
  if (!config) return config.error().Wrap("invalid integrations file");
  return std::optional<IntegrationsConfig>(std::move(*config));
}

Result<> writeIntegrationsFile(const fs::path& file, const IntegrationsConfig& c) {
  // The folder may not exist on first use. It is created for the owner only, like the file below.
  TRY(base::EnsurePrivateDir(file.parent_path(), 0700));
  Json j = c;
  // base::atomicWriteFile flushes the temporary file before its rename.
  return base::atomicWriteFile(file, DumpJson(j), 0600);
}

// Both pointers are kept but not owned, so the objects behind them must outlive the service.
IntegrationsService::IntegrationsService(GoogleConnection* google, WebClipperControl* clipper, fs::path settingsDir)
    : google_(google), clipper_(clipper), settingsDir_(std::move(settingsDir)) {}

// Takes no lock, as settingsDir_ does not change after construction. It can therefore be called
// with or without mu_ held.
Result<fs::path> IntegrationsService::integrationsPath() const {
  if (!settingsDir_.empty()) return settingsDir_ / kIntegrationsFile;
  auto dir = TRY(base::AppConfigDir());
  return dir / kIntegrationsFile;
}

// Reads and perhaps writes, so the caller's lock must cover the whole call; taking mu_ here would
// deadlock callers that already hold it. An invalid file returns its error and is not overwritten.
Result<IntegrationsConfig> IntegrationsService::loadIntegrationsLocked() {
  auto file = TRY(integrationsPath());
  auto found = TRY(readIntegrationsFile(file));
  if (found) return std::move(*found);
  IntegrationsConfig first;
  // The sign-in is consulted only for this first record. Once the file exists, signing in or out
  // no longer changes the switch.
  first.googleMeet.enabled = google_ && google_->Connected();
  TRY(writeIntegrationsFile(file, first));
  return first;
}

// Any failure counts as off. Even this query can create the file, since it goes through the
// first-use path.
bool IntegrationsService::integrationEnabled(std::string_view name) {
  std::lock_guard lock(mu_);
  auto c = loadIntegrationsLocked();
  return c && c->enabled(name);
}

Result<std::string> IntegrationsService::IntegrationsGet() {
  IntegrationsConfig c;
  {
    std::lock_guard lock(mu_);
    c = TRY(loadIntegrationsLocked());
  }
  return DumpJson(Json(c));
}

// Replaces the whole record: an integration left out of configJson is switched off, not kept.
// Decoding comes first, so bad input changes neither the file nor the clipper. The returned text
// is the normalised record, which may differ from what was passed in.
Result<std::string> IntegrationsService::IntegrationsSet(std::string configJson) {
  auto parsed = ParseJson(configJson);
  if (!parsed) return parsed.error().Wrap("invalid integrations config");
  auto decoded = base::JsonTo<IntegrationsConfig>(*parsed);
  if (!decoded) return decoded.error().Wrap("invalid integrations config");
  IntegrationsConfig c = normalizeIntegrationsConfig(std::move(*decoded));
  auto file = TRY(integrationsPath());
  {
    std::lock_guard lock(mu_);
    TRY(writeIntegrationsFile(file, c));
  }
  // Reached only after a successful write, and after the block has released mu_, so starting or
  // stopping the server does not hold up other users of the file.
  if (clipper_) clipper_->applyWebClipperState(c.webClipper);
  return DumpJson(Json(c));
}

}  // namespace zz::vault
