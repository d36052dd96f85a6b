/*
 * Finds out what can be connected on this computer and sets up ready-made automation sets in the
 * open vault. Discovery and preflight only gather state through optional callbacks in p_, where a
 * missing callback counts as "not connected". Provisioning picks one handler by set id and passes
 * a Run through it, in which the handlers collect created items, completed actions and suggested
 * next steps. The handlers turn on switches, make notes and folders and save recipes under fixed
 * ids, and they look for what is already there, so a set can be provisioned again. Many optional
 * steps that fail become a next step or are left out of the report, while a failed required step
 * ends the call.
 */
#include "internal/app/synchub/setup/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "base/userdirs.h"
#include "internal/bridge/bridge.h"
#include "internal/synchub/appaccess/appaccess.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_target.h"

namespace zz::app {

namespace recipe = synchub::recipe;

void to_json(Json& j, const SyncHubDiscovery& d) {
  // The lists begin as explicit empty arrays because they are filled by push_back. Without that, a
  // list with no entries would have no key in the output at all.
  j = Json{{"vaultOpen", d.vaultOpen},
           {"platform", d.platform},
           {"googleConnected", d.googleConnected},
           {"icloudCalDavConnected", d.icloudCalDavConnected},
           {"remindersAvailable", d.remindersAvailable},
           {"reminderLists", Json::array()},
           {"suggestedReminderLists", Json::array()},
           {"detectedCloudDrives", Json::array()},
           {"defaultInboxAvailable", d.defaultInboxAvailable},
           {"appleNotesAvailable", d.appleNotesAvailable},
           {"appleNotesFolders", Json::array()},
           {"connectedWorkProviders", Json::array()},
           {"connectedSmartHomeCount", d.connectedSmartHomeCount},
           {"provisionedSetIds", Json::array()}};
  for (const auto& s : d.reminderLists) j["reminderLists"].push_back(s);
  for (const auto& s : d.suggestedReminderLists) j["suggestedReminderLists"].push_back(s);
  for (const auto& s : d.detectedCloudDrives) j["detectedCloudDrives"].push_back(s);
  for (const auto& s : d.appleNotesFolders) j["appleNotesFolders"].push_back(s);
  for (const auto& s : d.connectedWorkProviders) j["connectedWorkProviders"].push_back(s);
  for (const auto& s : d.provisionedSetIds) j["provisionedSetIds"].push_back(s);
}

void to_json(Json& j, const IntegrationReadiness& r) {
  j = Json{{"id", r.id}, {"state", r.state}, {"found", Json::array()}, {"denied", r.denied}};
  for (const auto& s : r.found) j["found"].push_back(s);
}

void to_json(Json& j, const SyncHubPreflightResult& r) {
  j = Json{{"items", Json::array()}, {"discovery", r.discovery}};
  for (const auto& i : r.items) j["items"].push_back(i);
}

void from_json(const Json& j, SyncHubProvisionSetRequest& r) {
  // find on a value that is not an object simply returns end, so without this check an array or a
  // string would pass as a request with every field empty.
  if (!j.is_object()) throw Json::type_error::create(302, "the request must be an object", &j);
  // The three readers treat an absent key and an explicit null alike, as an empty text, false or
  // an empty list. A value of the wrong type still throws from get, so {"setId": null} is accepted
  // and {"setId": 5} is not.
  const auto text = [&j](const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
  };
  const auto flag = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && !it->is_null() && it->get<bool>();
  };
  const auto list = [&j](const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? std::vector<std::string>() : it->get<std::vector<std::string>>();
  };
  r.setId = text("setId");
  r.noteRelPath = text("noteRelPath");
  r.destSubfolder = text("destSubfolder");
  r.selectedReminderLists = list("selectedReminderLists");
  r.targetGoogleTasks = flag("targetGoogleTasks");
  r.useDefaultInboxFolder = flag("useDefaultInboxFolder");
  r.cloudProvider = text("cloudProvider");
  r.cloudFolder = text("cloudFolder");
  r.exportMode = text("exportMode");
  r.selectedAppleNotesFolders = list("selectedAppleNotesFolders");
}

namespace {

// The state of a remembered automation permission, for a platform that has
// the automation.
IntegrationReadiness appleAppReadiness(std::string id, bool available, const std::string& outcome) {
  // A denied outcome is recorded even where the automation is unavailable and the state stays
  // "manual". With the automation, an outcome other than "granted" gives "permission", so a
  // refusal shows as "permission" with denied set.
  IntegrationReadiness r{std::move(id), "manual", {}, outcome == "denied"};
  if (available) r.state = outcome == "granted" ? "ready" : "permission";
  return r;
}

IntegrationReadiness signIn(std::string id) { return {std::move(id), "signin", {}, false}; }

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Trims before testing, so a field holding only spaces also takes the fallback: "  " with "Inbox"
// gives "Inbox", and " Work " gives "Work".
std::string orDefault(std::string_view s, std::string_view fallback) {
  std::string t = trimmed(s);
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

// Works from its inputs alone and looks nothing up, so the result for any platform can be computed
// on any other. The items come out in a fixed order.
std::vector<IntegrationReadiness> preflightItems(const PreflightInputs& in) {
  std::vector<IntegrationReadiness> items;
  items.push_back(appleAppReadiness("reminders", in.remindersAutomation, in.remindersOutcome));
  items.push_back(signIn("icloudLists"));
  items.push_back(signIn("jira"));
  items.push_back(signIn("monday"));
  items.push_back(signIn("workApps"));
  IntegrationReadiness drives{"drives", "manual", {}, false};
  for (const auto& d : in.drives) {
    // Drives that were detected but are not available are skipped. One available drive is enough
    // to make the whole item "ready".
    if (d.available) drives.found.push_back(d.label);
  }
  if (!drives.found.empty()) drives.state = "ready";
  items.push_back(std::move(drives));
  IntegrationReadiness files{"files", "manual", {}, false};
  if (in.inboxAvailable) files = {"files", "ready", {"your Documents folder"}, false};
  items.push_back(std::move(files));
  items.push_back(appleAppReadiness("notesImport", in.notesAutomation, in.notesOutcome));
  items.push_back(signIn("keep"));
  items.push_back({"health", in.googleHealthConfigured ? "signin" : "manual", {}, false});
  items.push_back(signIn("smartHome"));
  // Overrides the two Apple items off macOS even if the automation flags were set. The denied flag
  // is left as it was.
  if (in.platform != "darwin") {
    for (auto& i : items) {
      if (i.id == "reminders" || i.id == "notesImport") i.state = "manual";
    }
  }
  return items;
}

// Picks the titles that contain a household keyword anywhere, ignoring case, so "Weekly Groceries"
// matches. The titles are returned as given, not in their trimmed lower-case form.
std::vector<std::string> suggestHouseholdLists(const std::vector<std::string>& titles) {
  static constexpr std::string_view kKeywords[] = {"shopping", "groceries", "grocery", "reminders",
                                                   "to-do",    "todo",      "tasks"};
  std::vector<std::string> out;
  if (titles.empty()) return out;
  for (const auto& t : titles) {
    const std::string lower = base::ToLower(base::TrimSpace(t));
    const bool household = std::any_of(std::begin(kKeywords), std::end(kKeywords),
                                       [&lower](std::string_view k) { return lower.find(k) != std::string::npos; });
    if (household) appendUniqueString(out, t);
  }
  // With no match the first title is offered, so the result is empty only when there were no
  // titles.
  if (out.empty()) out.push_back(titles.front());
  return out;
}

// Works out where the default inbox would be without creating anything. It refuses when the
// Documents folder is unknown or is itself a symbolic link, and when the inbox and the vault
// overlap.
Result<fs::path> defaultExternalInboxDir(const fs::path& vault) {
  const Error refused(ErrExternalFolderRefused);
  auto docs = base::DocumentsDir();
  if (!docs || docs->empty()) return refused;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(*docs, ec))) return refused;
  const fs::path inbox = *docs / kDefaultInboxName;
  if (!vault.empty()) {
    // Both paths are resolved before they are compared, since a link could hide that one lies
    // inside the other. weakly_canonical is used because the inbox may not exist yet. The path
    // returned is still the unresolved one.
    const fs::path resolvedVault = fs::weakly_canonical(vault, ec);
    if (ec) return refused;
    const fs::path resolvedInbox = fs::weakly_canonical(inbox, ec);
    if (ec || pathsOverlap(resolvedInbox, resolvedVault)) return refused;
  }
  return inbox;
}

bool canProvisionDefaultInboxDir(const fs::path& vault) {
  auto dir = defaultExternalInboxDir(vault);
  return dir && !dir->empty();
}

// What one provisioning call works on.
struct GuidedSetupConnector::Run {
  // A reference, so a Run must not outlive the provisioning call that created it.
  const Context& ctx;
  fs::path vault;
  SyncHubProvisionSetResult report;
  // Adds a line only once, which matters when the recommended bundle sends several sets through
  // the same Run.
  void action(std::string s) { appendUniqueString(report.autoActions, std::move(s)); }
  void next(std::string s) { appendUniqueString(report.nextSteps, std::move(s)); }
};

void GuidedSetupConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubPreflight", &GuidedSetupConnector::SyncHubPreflight)
      .bind("SyncHubRequestAppAccess", &GuidedSetupConnector::SyncHubRequestAppAccess)
      .bind("SyncHubDiscoverSetup", &GuidedSetupConnector::SyncHubDiscoverSetup)
      .bind("SyncHubProvisionSet", &GuidedSetupConnector::SyncHubProvisionSet);
}

// An empty path stands for "no vault open", and a missing file service reads the same way.
fs::path GuidedSetupConnector::vaultPath() const { return p_.files ? p_.files->VaultPath() : fs::path(); }

bool GuidedSetupConnector::switchOn(std::string_view name) const {
  return p_.integrations && p_.integrations->integrationEnabled(name);
}

SyncHubDiscovery GuidedSetupConnector::SyncHubDiscoverSetup() {
  return buildDiscovery(true, true, discoverLocalCloudDrives(vaultPath()));
}

// Gathers the state from callbacks that may be unset. The drives are passed in so that a caller
// who needs them elsewhere scans only once.
SyncHubDiscovery GuidedSetupConnector::buildDiscovery(bool /*readReminders*/, bool /*readNotes*/,
                                                      std::vector<DetectedCloudDrive> drives) {
  // Apple Reminders lists and Apple Notes folders are read on macOS only;
  // here both flags have nothing to govern.
  SyncHubDiscovery d;
  // Read once, so that vaultOpen, the inbox check and the provisioned sets all refer to the same
  // vault.
  const fs::path vault = vaultPath();
  d.vaultOpen = !vault.empty();
  d.platform = kSyncHubPlatform;
  d.googleConnected = p_.googleConnected && p_.googleConnected();
  d.icloudCalDavConnected = p_.icloudCalDavConnected && p_.icloudCalDavConnected();
  d.connectedWorkProviders = discoverConnectedWorkProviders();
  d.connectedSmartHomeCount = countConnectedSmartHomeServices();
  // reminderLists is still empty at this point, so the suggestions are empty too.
  d.suggestedReminderLists = suggestHouseholdLists(d.reminderLists);
  d.defaultInboxAvailable = canProvisionDefaultInboxDir(vault);
  // Has to follow the work provider and smart home lookups, because it takes their results instead
  // of asking the services again.
  d.provisionedSetIds = computeProvisionedSetIDs(d.vaultOpen, d.connectedWorkProviders, d.connectedSmartHomeCount);
  d.detectedCloudDrives = std::move(drives);
  return d;
}

// Jira and Monday come first, followed by the other work apps. If the list of those apps cannot be
// read, the providers found so far are still returned.
std::vector<std::string> GuidedSetupConnector::discoverConnectedWorkProviders() {
  std::vector<std::string> out;
  if (p_.jiraConnected && p_.jiraConnected()) out.push_back("jira");
  if (p_.mondayConnected && p_.mondayConnected()) out.push_back("monday");
  if (p_.connectedWorkApps) {
    if (auto apps = p_.connectedWorkApps()) {
      for (auto& a : *apps) out.push_back(std::move(a));
    }
  }
  return out;
}

int GuidedSetupConnector::countConnectedSmartHomeServices() {
  // Keeps the count between 0 and 4 whatever the callback reports: 7 becomes 4 and -1 becomes 0.
  return p_.connectedSmartHomeCount ? std::clamp(p_.connectedSmartHomeCount(), 0, 4) : 0;
}

// Only the trigger kind is lowered, so the prefix must be passed in lower case. Disabled recipes
// do not count, and a list that cannot be read is treated as having no match.
bool GuidedSetupConnector::hasRecipeWithTriggerPrefix(std::string_view prefix) {
  if (!p_.listRecipes) return false;
  auto recipes = p_.listRecipes();
  if (!recipes) return false;
  return std::any_of(recipes->begin(), recipes->end(), [prefix](const recipe::Recipe& r) {
    return r.Enabled && base::HasPrefix(base::ToLower(r.Trigger.Kind), prefix);
  });
}

// Infers which sets are in place from switches, bindings, mappings and recipes, as no record of
// provisioning is consulted. Turning off a switch or disabling a recipe can therefore remove a set
// from the result. A source that fails to load adds nothing.
std::vector<std::string> GuidedSetupConnector::computeProvisionedSetIDs(bool vaultOpen,
                                                                        const std::vector<std::string>& workProviders,
                                                                        int smartHomeCount) {
  std::vector<std::string> ids;
  if (!vaultOpen) return ids;
  if (p_.reminderMappings) {
    if (auto mappings = p_.reminderMappings()) {
      // An enabled mapping with the ID "default" counts only if it targets a vault note. Any other
      // enabled mapping counts whatever its target.
      const bool custom = std::any_of(mappings->begin(), mappings->end(), [](const macreminders::ListMapping& m) {
        return m.Enabled && (m.TargetKind == "vault_note" || m.ID != "default");
      });
      if (custom) appendUniqueString(ids, "shopping_reminders");
    }
  }
  if (switchOn("workConnectors") && !workProviders.empty()) appendUniqueString(ids, "work_tasks");
  if (p_.folderBridges) {
    if (auto b = p_.folderBridges->loadLocalSyncBindings()) {
      if (switchOn("filesAutomation") && !b->watchedFolders.empty()) appendUniqueString(ids, "inbox_receipts");
      if (switchOn("twoDriveSync") && !b->drivePairs.empty()) appendUniqueString(ids, "cloud_mirror");
    }
  }
  // The switch alone decides here, because provisioning this set leaves only the switch and a
  // folder behind.
  if (switchOn("notesBridges")) appendUniqueString(ids, "notes_migration");
  if (switchOn("smartHome") && smartHomeCount > 0) appendUniqueString(ids, "smart_home_lists");
  if (hasRecipeWithTriggerPrefix("health.")) appendUniqueString(ids, "private_health_journal");
  // A second way to recognise this set: its preset recipe triggers on "reminders.itemAdded", so it
  // is found even without a custom mapping. appendUniqueString keeps the id from being listed
  // twice.
  if (hasRecipeWithTriggerPrefix("reminders.")) appendUniqueString(ids, "shopping_reminders");
  return ids;
}

// Scans the drives and checks the inbox, then builds both the discovery and the readiness items.
// It reads remembered permission outcomes and does not ask for access.
SyncHubPreflightResult GuidedSetupConnector::SyncHubPreflight() {
  synchub::appaccess::AppAccessState access;
  if (p_.integrations) {
    // The access state is looked up in the directory of the integrations file. If that path is not
    // available, access keeps its initial state.
    if (auto path = p_.integrations->integrationsPath()) access = synchub::appaccess::loadAppAccess(path->parent_path());
  }
  const fs::path vault = vaultPath();
  std::vector<DetectedCloudDrive> drives = discoverLocalCloudDrives(vault);
  const bool inbox = canProvisionDefaultInboxDir(vault);
  const bool health = p_.googleHealthConfigured && p_.googleHealthConfigured();
  SyncHubPreflightResult r;
  // drives is copied here and moved only in the next step, which makes this order necessary.
  r.discovery = buildDiscovery(access.reminders == "granted", access.notes == "granted", drives);
  // Reminders and Notes automation exist on macOS only.
  r.items = preflightItems({kSyncHubPlatform, false, false, access.reminders, access.notes, std::move(drives), inbox,
                            health});
  return r;
}

// Whatever app is named, the answer is the same error, since there is no automation permission to
// request on this platform.
Result<std::string> GuidedSetupConnector::SyncHubRequestAppAccess(std::string) { return Error(kNeedsAMac); }

// Runs the handler for one set and returns its report. When a handler fails, only the error is
// returned, while notes, folders and recipes it had already made stay in place, so a retry has to
// cope with them.
Result<SyncHubProvisionSetResult> GuidedSetupConnector::SyncHubProvisionSet(const Context& ctx,
                                                                            SyncHubProvisionSetRequest req) {
  Run run{ctx, vaultPath(), newProvisionResult(req.setId)};
  if (run.vault.empty()) return Error(vault::ErrNoVaultOpen);
  // Refers into run.report, so it must not be used once the report has been moved out at the end.
  const std::string& id = run.report.setId;
  Result<> done = {};
  if (id == "shopping_reminders") {
    done = provisionShoppingRemindersSet(run, req);
  } else if (id == "work_tasks") {
    done = provisionWorkTasksSet(run, req);
  } else if (id == "inbox_receipts") {
    done = provisionInboxReceiptsSet(run, req);
  } else if (id == "cloud_mirror") {
    done = provisionCloudMirrorSet(run, req);
  } else if (id == "notes_migration") {
    done = provisionNotesMigrationSet(run, req);
  } else if (id == "smart_home_lists") {
    done = provisionSmartHomeSet(run, req);
  } else if (id == "private_health_journal") {
    done = provisionHealthJournalSet(run, req);
  } else if (id == "recommended_bundle") {
    done = provisionRecommendedBundle(run, req);
  } else {
    return Errorf("unknown automation set {}", Quote(id));
  }
  if (!done) return done.error();
  // The move is needed because a member of a local variable is not moved implicitly on return.
  return std::move(run.report);
}

// Returns the note's path relative to the vault, creating the note only if nothing is there. An
// existing note is left untouched and is not reported as created. A new one holds a heading and
// one open checkbox, for example "# Work Tasks", a blank line and "- [ ] " with the first item.
Result<std::string> GuidedSetupConnector::ensureStarterChecklistNote(Run& run, std::string_view notePath,
                                                                     std::string_view title,
                                                                     std::string_view firstItem) {
  if (run.vault.empty()) return Error(vault::ErrNoVaultOpen);
  const fs::path abs = TRY(vault::validateUnencryptedVaultNoteTarget(run.vault, notePath));
  fs::path relPath = abs.lexically_relative(run.vault);
  // The validated path can be a resolved one while run.vault still goes through a link. If
  // /home/u/notes links to /data/notes, then /data/notes/A.md relative to the first begins with
  // "..", but relative to the resolved vault it is "A.md". Only when the second try also leaves
  // the vault is the target refused.
  if (relPath.empty() || *relPath.begin() == "..") {
    std::error_code ec;
    relPath = abs.lexically_relative(fs::weakly_canonical(run.vault, ec));
  }
  if (relPath.empty() || *relPath.begin() == "..") return Error(vault::ErrPathOutsideVault);
  const std::string rel = relPath.generic_string();
  // The first note wins, so in the recommended bundle the shopping list remains the primary note.
  if (run.report.primaryNotePath.empty()) run.report.primaryNotePath = rel;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is missing also counts as
  // present and is not written through.
  if (fs::exists(fs::symlink_status(abs, ec))) return rel;
  std::string text = "# " + std::string(title) + "\n\n- [ ] " + std::string(firstItem) + "\n";
  TRY(p_.files->WriteFile(abs, text));
  appendUniqueString(run.report.createdNotes, rel);
  run.action("Created checklist note " + rel);
  return rel;
}

// Validates the folder name against the vault and makes the folder if needed. Only a newly made
// folder enters the report.
Result<VaultSubfolder> GuidedSetupConnector::ensureVaultSubfolder(Run& run, std::string_view folder) {
  VaultSubfolder sub = TRY(validateSyncHubVaultSubfolder(run.vault, folder));
  std::error_code ec;
  const bool existed = fs::is_directory(fs::symlink_status(sub.abs, ec));
  if (!existed) {
    fs::create_directories(sub.abs, ec);
    // Creation counts as successful only if a directory is really there afterwards. The message
    // uses the system error if there is one and "not a folder" if not.
    if (ec || !fs::is_directory(sub.abs, ec)) return Errorf("create folder {}: {}", sub.rel, ec ? ec.message() : "not a folder");
    appendUniqueString(run.report.createdFolders, sub.rel);
    run.action(fmt::format("Created folder {}/ in your zedizedu", sub.rel));
  }
  return sub;
}

// Saves an enabled recipe under the fixed id its caller supplies, so provisioning a set again
// addresses the same recipe and does not add another one beside it.
Result<> GuidedSetupConnector::upsertPresetRecipe(Run& run, std::string id, std::string name, std::string scope,
                                                  std::string trigger, std::string action,
                                                  std::map<std::string, std::string> params) {
  if (!p_.saveRecipe) return Error("recipes are unavailable in this session");
  recipe::Recipe r;
  r.ID = std::move(id);
  r.Name = name;
  r.Enabled = true;
  r.RunnerScope = std::move(scope);
  r.Trigger.Kind = std::move(trigger);
  r.Action.Kind = std::move(action);
  r.Action.Params = std::move(params);
  // Saving comes before the two report lines, so a refused recipe is never announced as enabled.
  TRY(p_.saveRecipe(std::move(r)));
  appendUniqueString(run.report.createdRecipes, name);
  run.action("Enabled recipe " + Quote(name));
  return {};
}

// The checklist note is made even when the recipe will write to Google Tasks. That target is used
// only if it was requested and the account is connected; otherwise the recipe falls back to the
// note.
Result<> GuidedSetupConnector::provisionShoppingRemindersSet(Run& run, const SyncHubProvisionSetRequest& req) {
  const std::string note = TRY(ensureStarterChecklistNote(run, orDefault(req.noteRelPath, "Shopping List.md"),
                                                          "Shopping & Reminders",
                                                          "Add groceries or household errands here"));
  const bool googleTasks = req.targetGoogleTasks && p_.googleConnected && p_.googleConnected();
  if (googleTasks) {
    TRY(upsertPresetRecipe(run, "preset_shopping_reminders", "Shopping & Reminders sync", recipe::kDeviceLocal,
                           "reminders.itemAdded", "tasks.upsert", {{"listTitle", "Shopping"}}));
  } else {
    // Uses the same preset id as the branch above, so choosing another target later replaces the
    // action of the one recipe.
    TRY(upsertPresetRecipe(run, "preset_shopping_reminders", "Shopping & Reminders sync", recipe::kDeviceLocal,
                           "reminders.itemAdded", "notes.append", {{"noteRelPath", note}}));
  }
  // The negation covers a missing callback as well as a false answer, and both lead to the
  // suggestion.
  if (!(p_.icloudCalDavConnected && p_.icloudCalDavConnected())) {
    run.next(
        "Optional: connect your iCloud Reminders app-specific password if you want two-way iCloud sync on Windows or "
        "Linux.");
  }
  return {};
}

// The note must come before the recipe and the app setup, because both are given its
// vault-relative path.
Result<> GuidedSetupConnector::provisionWorkTasksSet(Run& run, const SyncHubProvisionSetRequest& req) {
  TRY(ensureIntegrationSwitchOn(*p_.integrations, "workConnectors", run.report, "Work apps"));
  const std::string note = TRY(ensureStarterChecklistNote(run, orDefault(req.noteRelPath, "Work Tasks.md"),
                                                          "Work Tasks",
                                                          "Assigned issues and tasks appear here automatically"));
  TRY(upsertPresetRecipe(run, "preset_jira_to_work_tasks", "Assigned Jira issues to Work Tasks", recipe::kPinnedDevice,
                         "jira.issueAssigned", "notes.append", {{"noteRelPath", note}}));
  // False means that no work app is connected at all. A connected app whose sync failed does not
  // bring up this suggestion.
  if (!autoConfigureConnectedWorkApps(run, note)) {
    run.next(
        "Connect Jira, monday.com, Todoist, GitHub, or Linear whenever you are ready — your Work Tasks note and recipe "
        "are already active.");
  }
  return {};
}

// The result says whether any app is connected, not whether its setup worked. Failures inside are
// not returned; they only leave out the matching action line.
bool GuidedSetupConnector::autoConfigureConnectedWorkApps(Run& run, const std::string& note) {
  bool any = false;
  // Jira: the rule into the note, then one sync.
  if (p_.jiraConnected && p_.jiraConnected()) {
    any = true;
    ConnectorSyncRule rule;
    rule.Enabled = true;
    rule.TargetKind = kTargetVaultNote;
    rule.NoteRelPath = note;
    if (p_.saveJiraRule && p_.saveJiraRule(rule)) run.action("Configured Jira issues to sync into " + note);
    if (p_.syncJira) {
      if (auto synced = p_.syncJira(run.ctx)) run.action(fmt::format("Synced {} Jira issues", synced->fetched));
    }
  }
  // monday.com: its preset recipe; a refusal is not the set's failure.
  if (p_.mondayConnected && p_.mondayConnected()) {
    any = true;
    (void)upsertPresetRecipe(run, "preset_monday_to_work_tasks", "New monday.com items to Work Tasks",
                             recipe::kPinnedDevice, "monday.itemCreated", "notes.append", {{"noteRelPath", note}});
  }
  // The work apps: one sync of each connected one into the note.
  if (p_.connectedWorkApps) {
    auto apps = p_.connectedWorkApps();
    // If the apps cannot be listed, the loop runs over an empty vector. The conditional yields a
    // temporary, which the range-for keeps alive until the loop ends.
    for (const auto& provider : apps ? *apps : std::vector<std::string>()) {
      any = true;
      if (p_.syncWorkApp && p_.syncWorkApp(run.ctx, provider, note)) {
        run.action(fmt::format("Synced {} into {}", provider, note));
      }
    }
  }
  return any;
}

// Makes the inbox and receipts folders in the vault first, then deals with the drop folder outside
// it. Without a drop folder the set still succeeds and the user is told how to choose one.
Result<> GuidedSetupConnector::provisionInboxReceiptsSet(Run& run, const SyncHubProvisionSetRequest& req) {
  TRY(ensureIntegrationSwitchOn(*p_.integrations, "filesAutomation", run.report, "Inbox folder and PDFs"));
  const VaultSubfolder inbox = TRY(ensureVaultSubfolder(run, orDefault(req.destSubfolder, "Inbox")));
  TRY(ensureVaultSubfolder(run, "Receipts"));
  if (!req.useDefaultInboxFolder) {
    run.next("Optional: pick a drop folder on this computer to automatically turn dropped files into notes in " +
             inbox.rel + "/.");
    return {};
  }
  // Any failure to set up the default drop folder becomes an invitation to choose one by hand, and
  // the error text itself is not passed on.
  if (!registerDefaultExternalInbox(run, inbox.rel)) {
    run.next("Click 'Choose folder' on Inbox folder and PDFs to pick where you drop incoming files.");
  }
  return {};
}

namespace {

// Returns a pointer into m, so the manifest must outlive its use. The comparison is lexical:
// "/a/./b" equals "/a/b", but links are not resolved and a trailing slash makes a difference.
const WatchedFolderRecord* watchedAt(const LocalBindingsManifest& m, const fs::path& root) {
  for (const auto& w : m.watchedFolders) {
    if (fs::path(w.ExternalRoot).lexically_normal() == root.lexically_normal()) return &w;
  }
  return nullptr;
}

std::string verifiedWatched(const WatchedFolderRecord& w) {
  return fmt::format("Verified watched folder {} -> {}/", w.FolderLabel, w.DestZedizedu);
}

}  // namespace

// Tries three things in order: a watched folder under the legacy name, the default folder if it is
// already watched, and only then a new watch. The first two just report what was verified, so
// repeated runs do not add the same folder twice.
Result<> GuidedSetupConnector::registerDefaultExternalInbox(Run& run, const std::string& dest) {
  if (!p_.folderBridges) return Error("inbox folders are unavailable in this session");
  WatchedFoldersPort& bridges = *p_.folderBridges;
  const fs::path inbox = TRY(defaultExternalInboxDir(run.vault));
  // A watched folder under the earlier default name stays in use.
  if (auto bindings = bridges.loadLocalSyncBindings()) {
    // The legacy folder lies beside the default one and counts only if it is approved and already
    // watched. If either check fails, the code goes on to the default folder without an error.
    if (auto legacy = bridges.validateApprovedExternalFolder(inbox.parent_path() / kLegacyInboxName)) {
      if (const auto* w = watchedAt(*bindings, *legacy)) {
        run.action(verifiedWatched(*w));
        return {};
      }
    }
  }
  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return Error(ec.message()).Wrap("create the inbox folder");
  // From here on the approved path is used both for the comparison and for the new watch, not the
  // path worked out above.
  const fs::path root = TRY(bridges.validateApprovedExternalFolder(inbox));
  // The manifest is declared inside the if so that it lives as long as w, which points into it.
  if (const LocalBindingsManifest now = TRY(bridges.loadLocalSyncBindings()); const auto* w = watchedAt(now, root)) {
    run.action(verifiedWatched(*w));
    return {};
  }
  const WatchedFolderView added = TRY(bridges.addWatchedFolder(root, dest));
  run.action(fmt::format("Created & watched ~/Documents/{} -> {}/", added.folderLabel, added.destZedizedu));
  // The first scan is a bonus: if it fails, or imports nothing, the folder stays watched and no
  // import line is reported.
  if (auto imported = bridges.SyncHubScanWatchedFolderNow(run.ctx, added.id); imported && *imported > 0) {
    run.action(fmt::format("Imported {} existing file(s) into {}/", *imported, added.destZedizedu));
  }
  return {};
}

// Creates the vault side first, then looks for a cloud side to pair it with. When no provider is
// known or the pairing fails, the folder stays and a next step asks for the missing choice.
Result<> GuidedSetupConnector::provisionCloudMirrorSet(Run& run, const SyncHubProvisionSetRequest& req) {
  TRY(ensureIntegrationSwitchOn(*p_.integrations, "twoDriveSync", run.report, "Cloud folders"));
  const VaultSubfolder folder = TRY(ensureVaultSubfolder(run, orDefault(req.destSubfolder, "Shared Docs")));
  const std::string cloudFolder = TRY(cleanCloudFolder(req.cloudFolder));
  // Trimmed and lowered, so " Dropbox " is handled as "dropbox". A name made only of spaces counts
  // as none and starts the detection below.
  std::string provider = base::ToLower(base::TrimSpace(req.cloudProvider));
  if (provider.empty()) {
    // Takes the first available drive in the order in which discovery returns them.
    for (const auto& d : discoverLocalCloudDrives(run.vault)) {
      if (d.available) {
        provider = d.provider;
        break;
      }
    }
  }
  if (provider.empty()) {
    run.next(
        "Choose your cloud sync folder (iCloud Drive, Google Drive, Proton Drive, OneDrive, or Dropbox) to finish "
        "pairing " +
        folder.rel + "/.");
    return {};
  }
  if (!registerDetectedCloudMirror(run, provider, folder.rel, req.exportMode, cloudFolder)) {
    run.next("Choose your cloud sync folder to finish pairing " + folder.rel + "/.");
  }
  return {};
}

// Pairs a vault folder with a folder in the provider's drive, unless such a mirror exists already.
// An existing mirror counts as success and gets a "Verified" line.
Result<> GuidedSetupConnector::registerDetectedCloudMirror(Run& run, const std::string& provider,
                                                           const std::string& vaultFolder,
                                                           const std::string& exportMode,
                                                           const std::string& cloudFolder) {
  if (!p_.pairCloudFolder || !p_.folderBridges) return Error("cloud folders are unavailable in this session");
  // The legacy location is considered only for the default cloud folder. Someone who named a
  // folder gets that folder, even if an old mirror exists.
  if (cloudFolder == kDefaultCloudFolder) {
    const fs::path base = TRY(resolveDetectedCloudBaseDir(run.vault, provider));
    if (TRY(hasLegacyDefaultMirror(base, vaultFolder))) {
      run.action(fmt::format("Verified {} mirror ({}/ in {})", provider, vaultFolder, kLegacyCloudFolder));
      return {};
    }
  }
  const StoredDrivePair stored = TRY(p_.pairCloudFolder(provider, vaultFolder, exportMode, cloudFolder, "two_way"));
  // When created is false, the pair was there before, so the initial sync below is skipped.
  if (!stored.created) {
    run.action(fmt::format("Verified {} mirror ({}/)", provider, vaultFolder));
    return {};
  }
  run.action(fmt::format("Paired {}/ with {} ({})", vaultFolder, provider, stored.pair.FolderLabel));
  // A failing first sync leaves the pair; the user can run it again.
  if (p_.runDrivePair && p_.runDrivePair(run.ctx, stored.pair.ID)) run.action("Completed initial folder mirror sync");
  return {};
}

// Expects p_.folderBridges to be set, which registerDetectedCloudMirror checks before calling.
Result<bool> GuidedSetupConnector::hasLegacyDefaultMirror(const fs::path& base, const std::string& vaultFolder) {
  const LocalBindingsManifest m = TRY(p_.folderBridges->loadLocalSyncBindings());
  const fs::path legacy = (base / kLegacyCloudFolder).lexically_normal();
  // Both sides have to match. A legacy mirror of "Notes" does not stand in for one of "Shared
  // Docs", although both would share the same cloud folder.
  return std::any_of(m.drivePairs.begin(), m.drivePairs.end(), [&](const DrivePairRecord& p) {
    return fs::path(p.SecondaryRoot).lexically_normal() == legacy && p.VaultSubfolder == vaultFolder;
  });
}

// Prepares the switch and the target folder only. Nothing is imported here, so the next step is
// added on every successful run.
Result<> GuidedSetupConnector::provisionNotesMigrationSet(Run& run, const SyncHubProvisionSetRequest& req) {
  TRY(ensureIntegrationSwitchOn(*p_.integrations, "notesBridges", run.report, "Apple Notes and Google Keep"));
  TRY(ensureVaultSubfolder(run, orDefault(req.destSubfolder, "Imported Notes")));
  run.next("Ready to import: pick an Apple Notes folder, an exported Markdown/HTML folder, or a Google Takeout Keep .zip "
           "file.");
  return {};
}

// Both notes are made whether or not a service is connected, so the lists exist before the first
// alert arrives.
Result<> GuidedSetupConnector::provisionSmartHomeSet(Run& run, const SyncHubProvisionSetRequest& req) {
  TRY(ensureIntegrationSwitchOn(*p_.integrations, "smartHome", run.report, "Smart home"));
  const std::string shopping = TRY(ensureStarterChecklistNote(
      run, orDefault(req.noteRelPath, "Shopping List.md"), "Shopping List",
      "Low appliance supplies are added here without duplicates"));
  const std::string maintenance = TRY(ensureStarterChecklistNote(run, "Home Maintenance.md", "Home Maintenance",
                                                                 "Appliance filter and service alerts land here"));
  // With a service connected, one check runs at once and its counts are reported. A failed check
  // adds no line and does not fail the set.
  if (countConnectedSmartHomeServices() > 0) {
    if (p_.checkAppliances) {
      if (auto checked = p_.checkAppliances(run.ctx, shopping, maintenance)) {
        run.action(fmt::format("Checked appliances ({} shopping, {} maintenance updates)", checked->shopping,
                               checked->maintenance));
      }
    }
    return {};
  }
  run.next("Connect Home Assistant, Bosch/Siemens Home Connect, Samsung SmartThings, or LG ThinQ to start automatic "
           "restock alerts.");
  return {};
}

// Turns on no integration switch. The "health." trigger of the recipe is what
// computeProvisionedSetIDs later recognises this set by.
Result<> GuidedSetupConnector::provisionHealthJournalSet(Run& run, const SyncHubProvisionSetRequest& req) {
  const VaultSubfolder folder = TRY(ensureVaultSubfolder(run, orDefault(req.destSubfolder, "Journal")));
  TRY(upsertPresetRecipe(run, "preset_health_sleep_journal", "Morning sleep summary to daily note",
                         recipe::kDeviceLocal, "health.sleepRollup", "notes.appendDaily", {}));
  run.next(fmt::format("Drop in an Apple Health export.zip anytime to populate {}/ — Health notes stay 100% local and "
                       "are never sent to AI or cloud apps.",
                       folder.rel));
  return {};
}

// Runs the shopping, inbox, work and cloud sets in turn on one shared Run, giving a single merged
// report. The first error stops the rest, and whatever earlier sets created remains. Each set gets
// a new request with only the relevant choices copied, so the note and folder names take their
// defaults.
Result<> GuidedSetupConnector::provisionRecommendedBundle(Run& run, const SyncHubProvisionSetRequest& req) {
  SyncHubProvisionSetRequest shopping;
  shopping.selectedReminderLists = req.selectedReminderLists;
  shopping.targetGoogleTasks = req.targetGoogleTasks;
  TRY(provisionShoppingRemindersSet(run, shopping));
  SyncHubProvisionSetRequest inbox;
  // The default drop folder is used if it was asked for or if it is possible here, so a false flag
  // in the request does not prevent it.
  inbox.useDefaultInboxFolder = req.useDefaultInboxFolder || canProvisionDefaultInboxDir(run.vault);
  TRY(provisionInboxReceiptsSet(run, inbox));
  TRY(provisionWorkTasksSet(run, {}));
  // Mirrors to the first available drive only. Without one the cloud set is skipped entirely, so
  // neither its switch nor its vault folder is touched.
  for (const auto& d : discoverLocalCloudDrives(run.vault)) {
    if (!d.available) continue;
    SyncHubProvisionSetRequest mirror;
    mirror.cloudProvider = d.provider;
    mirror.exportMode = req.exportMode;
    TRY(provisionCloudMirrorSet(run, mirror));
    break;
  }
  return {};
}

}  // namespace zz::app
