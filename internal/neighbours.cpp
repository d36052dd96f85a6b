/*
 * Supplies the default answers of Neighbours: tools and modules that exist by name but report
 * their service as unavailable, plus one real computation, the hash of a note's text for its
 * embeddings. The cluster lists give each module a key; the modules made from them provide a
 * CloudService under that key, and cloudServiceTools picks the tools by the name it carries. The
 * spelling of module names, keys and spoken names therefore has to agree across these functions.
 */
#include "internal/neighbours.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/digest.h"

namespace zz::app {

Error unavailable(std::string_view service) {
  return Error(std::string(service) + " is unavailable in this session");
}

// Tools come back in the order of names, each with its name as description and a schema that asks
// only for an object.
std::vector<aitools::Tool> standInTools(std::string_view service, const std::vector<std::string>& names) {
  std::vector<aitools::Tool> out;
  out.reserve(names.size());
  // An owned copy, because the tools keep it in their Execute function and may outlive the text
  // behind the string_view.
  const std::string svc(service);
  for (const auto& n : names) {
    aitools::Tool t;
    t.Name = n;
    t.Description = n;
    t.Parameters = R"({"type":"object"})";
    t.Execute = [svc](const Context&, std::string_view) -> Result<std::string> { return unavailable(svc); };
    out.push_back(std::move(t));
  }
  return out;
}

Result<> Neighbours::fireReminder(const Context&, const std::string&) { return unavailable("reminders"); }

std::vector<aitools::Tool> Neighbours::vaultTools() {
  return standInTools("vault tools", {"search_notes", "read_note", "propose_note_edit", "create_note"});
}

std::vector<aitools::Tool> Neighbours::appHelperTools() {
  return standInTools("application tools",
                      {"list_dashboards", "list_dashboard_templates", "create_dashboard_from_template",
                       "propose_dashboard", "list_reminders", "create_reminder", "cancel_reminder", "list_tags",
                       "search_notes_by_tag", "add_note_tags", "rename_tag", "list_vault_folders",
                       "list_note_templates", "suggest_document_edits", "format_document"});
}

std::vector<aitools::Tool> Neighbours::interchangeTools() {
  return standInTools("cross-suite sync",
                      {"list_cross_suite_documents", "read_cross_suite_document", "sync_cross_suite_document",
                       "update_spreadsheet_cells", "resolve_cross_suite_conflict"});
}

std::vector<aitools::Tool> Neighbours::taskSyncTools() {
  return standInTools("task sync",
                      {"tasksync_list", "tasksync_status", "tasksync_create", "tasksync_complete", "tasksync_run"});
}

// Matches the whole name exactly, in the form spokenName produces: "google-calendar" has to arrive
// as "google calendar". Services without a row, such as "google slides" or the iCloud ones, get an
// empty list.
std::vector<aitools::Tool> Neighbours::cloudServiceTools(const CloudService& svc) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kTools = {
      {"google calendar",
       {"list_calendar_events", "create_calendar_event", "update_calendar_event", "delete_calendar_event"}},
      {"google drive", {"list_drive_folders", "create_drive_folder", "search_drive_files"}},
      {"google tasks", {"list_task_lists", "list_tasks", "create_task", "complete_task"}},
      {"google docs", {"list_docs", "read_doc", "create_doc"}},
      {"google sheets", {"read_sheet"}},
      {"google people", {"search_contacts"}},
  };
  for (const auto& [name, tools] : kTools) {
    if (name == svc.name) return standInTools(name, tools);
  }
  return {};
}

namespace {

std::string spokenName(std::string module) {
  std::replace(module.begin(), module.end(), '-', ' ');
  return module;
}

// A cluster module without start or stop step: Init checks its dependency's
// service is there and provides its own stand-in service.
class StandInModule final : public zividiv::Module {
 public:
  // An empty dependsOn marks a module that needs no other.
  StandInModule(ClusterService svc, std::string dependsOn) : svc_(std::move(svc)), dep_(std::move(dependsOn)) {}
  std::vector<std::string> DependsOn() const override {
    return dep_.empty() ? std::vector<std::string>{} : std::vector<std::string>{dep_};
  }
  Result<> Init(const Context&, zividiv::Registry& registry) override {
    if (!dep_.empty()) {
      // The resolved value is dropped; only a failure matters, and it ends Init before anything is
      // provided. The key text must be built as in cluster(), so "google-auth" is looked up as
      // "google-auth.Service", and that module must have been initialised first.
      TRY(zividiv::Resolve(registry, zividiv::NewKey<CloudServiceRef>(dep_ + ".Service")));
    }
    // Provided under the hyphenated key but carrying the spoken name, which is what
    // cloudServiceTools compares.
    return zividiv::Provide(registry, svc_.key,
                            CloudServiceRef(std::make_shared<const CloudService>(CloudService{spokenName(svc_.module)})));
  }
  std::string Name() const override { return svc_.module; }

 private:
  ClusterService svc_;
  std::string dep_;
};

std::vector<ClusterService> cluster(const std::vector<std::string>& modules) {
  std::vector<ClusterService> out;
  for (const auto& m : modules) out.push_back({m, zividiv::NewKey<CloudServiceRef>(m + ".Service")});
  return out;
}

// Dependencies form a star, not a chain: google-auth gets "" and google-tasks, google-calendar and
// the rest each get "google-auth".
std::vector<std::shared_ptr<zividiv::Module>> standInModules(const std::vector<ClusterService>& services) {
  std::vector<std::shared_ptr<zividiv::Module>> out;
  for (std::size_t i = 0; i < services.size(); ++i) {
    // The first module of a cluster is its sign-in; every other needs it.
    out.push_back(std::make_shared<StandInModule>(services[i], i == 0 ? "" : services[0].module));
  }
  return out;
}

}  // namespace

// Position matters: the first entry becomes the one all the others depend on. The list is built
// once, on the first call, and the returned reference stays valid afterwards.
const std::vector<ClusterService>& googleClusterServices() {
  static const auto kServices = cluster({"google-auth", "google-tasks", "google-calendar", "google-drive",
                                         "google-docs", "google-sheets", "google-slides", "google-people",
                                         "google-meet"});
  return kServices;
}

const std::vector<ClusterService>& icloudClusterServices() {
  static const auto kServices = cluster({"icloud-auth", "icloud-clouddocs", "icloud-clouddrive"});
  return kServices;
}

// Each call makes new module objects from the shared list.
std::vector<std::shared_ptr<zividiv::Module>> Neighbours::googleModules() {
  return standInModules(googleClusterServices());
}

std::vector<std::shared_ptr<zividiv::Module>> Neighbours::icloudCloudKitModules() {
  return standInModules(icloudClusterServices());
}

// Labels, separators and their order are all part of the hashed text, so changing one of them
// gives notes with a heading a new hash, and hashes stored earlier no longer match.
std::string Neighbours::embeddingHash(const std::string& body, const NoteMap& frontMatter) {
  auto text = [&](std::string_view key) -> std::string {
    auto it = frontMatter.find(key);
    if (it == frontMatter.end()) return {};
    // Values that are not strings go in as JSON text, so the number 7 reads "7", and an empty list
    // reads "[]" and still counts as present.
    return it->second.is_string() ? it->second.get<std::string>() : DumpJson(it->second);
  };
  std::string heading;
  // Each pair is a key and its fallback; an empty second entry means there is none, which is what
  // *b tests.
  for (auto [a, b] : {std::pair{"student", "students"}, {"course", "class"}, {"caseload_status", ""}}) {
    std::string v = text(a);
    // The fallback is used when the first key is missing or holds an empty string. The label stays
    // the first key, so students "S1" and class "Biology" give "student: S1 | course: Biology".
    if (v.empty() && *b) v = text(b);
    if (v.empty()) continue;
    if (!heading.empty()) heading += " | ";
    heading += fmt::format("{}: {}", a, v);
  }
  // With that heading and the body "Text" the input is "student: S1 | course: Biology", a newline
  // and "Text". Without a heading it is the body alone, with no leading newline.
  std::string input = heading.empty() ? body : heading + "\n" + body;
  return base::Sha256Hex(input);
}

}  // namespace zz::app
