/*
 * Builds the list of tools an AI model can call on the open vault: dashboards, reminders, tags,
 * folders and templates, followed by the document tools passed in. Handlers capture the shared
 * state where they need it, decode their JSON arguments, check that the vault or port they use is
 * there, and return JSON text or an error. Notes for list_dashboards come through aiNotes, which
 * drops private notes and those the permissions exclude; aiVaultReader offers the same filtered
 * view to code that expects a reader.
 */
#include "internal/app/vaulttools/app_tools.h"

#include <algorithm>

#include "base/fs.h"
#include "base/text.h"
#include "internal/aitools/tool_args.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/vaulttools/app_tools_internal.h"
#include "internal/dashboard/templates.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"

namespace zz::app {

namespace apptools {

// Returns the schema as text. "required" is left out when there are no required names, rather than
// written as an empty list.
std::string objectSchema(const Json& properties, const std::vector<std::string>& required) {
  Json s{{"type", "object"}, {"properties", properties}};
  if (!required.empty()) s["required"] = required;
  return base::DumpJson(s);
}

Json stringParam(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

namespace {

// Converts a note's JSON fields to the type the permission check takes. Anything but an object
// gives empty front matter, so such a note is judged by its path alone.
vault::NoteFrontMatter frontMatterOf(const Json& fields) {
  vault::NoteFrontMatter fm;
  if (!fields.is_object()) return fm;
  for (auto it = fields.begin(); it != fields.end(); ++it) fm.emplace(it.key(), it.value());
  return fm;
}

// Lets code written for a VaultReader work on the notes aiNotes keeps, without knowing about the
// filter.
class aiReader final : public dashboard::VaultReader {
 public:
  explicit aiReader(std::shared_ptr<AppTools::State> s) : s_(std::move(s)) {}
  Result<dashboard::NoteSnapshot> Notes(const Context& ctx) override {
    AINotes notes = TRY(aiNotes(*s_, ctx));
    // Equal counts mean nothing was filtered out, so the snapshot itself can be handed on without
    // copying a note.
    if (notes.kept.size() == notes.all->size()) return std::move(notes.all);
    std::vector<dashboard::Note> kept;
    kept.reserve(notes.kept.size());
    // The kept pointers lead into notes.all, which may be released when this function returns, so
    // the notes are copied into a snapshot of their own.
    for (const dashboard::Note* n : notes.kept) kept.push_back(*n);
    return std::make_shared<const std::vector<dashboard::Note>>(std::move(kept));
  }

 private:
  std::shared_ptr<AppTools::State> s_;
};

}  // namespace

// Returns the whole snapshot in `all` and, in `kept`, pointers to the notes that passed the
// filter. The pointers stay valid only while `all` is held, so the two must travel together. Use
// `kept` for whatever is shown to the model.
Result<AINotes> aiNotes(const AppTools::State& s, const Context& ctx) {
  if (!s.deps.dashboards || s.vaultPath().empty()) return vault::ErrNoVaultOpen;
  AINotes out{TRY(s.deps.dashboards->aiVault()->Notes(ctx)), {}};
  // Without a permissions port `kept` stays empty although `all` is filled, so callers that read
  // `kept` see no notes.
  if (!s.deps.permissions) return out;
  // Read once before the loop, so every note in this snapshot is judged by the same settings.
  const vault::PermissionsConfig p = s.deps.permissions->currentPermissions();
  const fs::path vault = s.vaultPath();
  out.kept.reserve(out.all->size());
  for (const dashboard::Note& n : *out.all) {
    if (n.isPrivate()) continue;
    if (vault::isNoteExcludedByPermissions(p, vault, (vault / n.Path).string(), frontMatterOf(n.Fields))) continue;
    out.kept.push_back(&n);
  }
  return out;
}

std::shared_ptr<dashboard::VaultReader> aiVaultReader(std::shared_ptr<AppTools::State> s) {
  return std::make_shared<aiReader>(std::move(s));
}

}  // namespace apptools

namespace {

using apptools::objectSchema;
using apptools::stringParam;
using StatePtr = std::shared_ptr<AppTools::State>;

Error noVault() { return vault::ErrNoVaultOpen; }

// Lists the kept notes whose front matter has type "dashboard", newest first. The time budget
// covers fetching the notes; the steps after it work in memory.
Result<std::string> listDashboards(const AppTools::State& s, const Context& parent) {
  auto [ctx, cancel] = Context::WithTimeout(parent, apptools::kListingBudget);
  const apptools::AINotes notes = TRY(apptools::aiNotes(s, ctx));
  const fs::path vault = s.vaultPath();
  struct Info {
    std::string path, title, modified;
  };
  std::vector<Info> out;
  for (const dashboard::Note* n : notes.kept) {
    auto type = n->Fields.find("type");
    // The string test comes first because get<std::string>() throws on another JSON type. A type
    // written as a list is passed over.
    if (type == n->Fields.end() || !type->is_string() || type->get<std::string>() != "dashboard") continue;
    out.push_back({(vault / fs::path(n->Path)).string(), n->DisplayTitle(), FormatRFC3339(n->Modified.instant)});
  }
  // Compares the timestamps as text, which follows time order while they share one offset and
  // precision: "2026-03-01T..." comes before "2026-02-28T...". Equal times keep the order of the
  // notes.
  std::stable_sort(out.begin(), out.end(), [](const Info& a, const Info& b) { return a.modified > b.modified; });
  // Made an array explicitly, so that a vault with no dashboards gives [] and not null.
  Json list = Json::array();
  for (const Info& i : out) list.push_back({{"path", i.path}, {"title", i.title}, {"modified", i.modified}});
  return aitools::MarshalResult(list);
}

Result<std::string> listVaultFolders(const AppTools::State& s, const Context& ctx) {
  const fs::path vault = s.vaultPath();
  if (vault.empty()) return noVault();
  // The folders the vault's walk enters, hidden ones left out with all
  // they hold; a link to a folder is no folder of the vault.
  vault::NoteWalker::Options o;
  // For example, "Notes" is entered while ".keys" is not. front() needs a name that isn't empty.
  o.enter = [](std::string_view, std::string_view name) { return name.front() != '.'; };
  o.folders = true;
  vault::NoteWalker walk = TRY(vault::NoteWalker::Open(vault, {}, std::move(o)));
  std::vector<std::string> out;
  // Entries arrive in batches of up to 256, and returning {} lets the walk go on. An error from
  // the walk ends the tool call, so a partial list is never returned.
  TRY(walk.Each(ctx, 256, [&](std::vector<vault::WalkedNote>& batch) -> Result<> {
    for (vault::WalkedNote& n : batch) {
      // The walk reports notes as well as folders, and only the folders are kept. The path can be
      // moved out because the batch isn't read again here.
      if (n.folder) out.push_back(std::move(n.rel));
    }
    return {};
  }));
  // Sorted so that the answer doesn't depend on the order of the walk.
  std::sort(out.begin(), out.end());
  return aitools::MarshalResult(Json(out));
}

// Reports the names of the vault's own templates beside the built-in dashboard ones. If the
// templates folder can't be opened, its list is empty and the call still succeeds.
Result<std::string> listNoteTemplates(const AppTools::State& s) {
  const fs::path vault = s.vaultPath();
  if (vault.empty()) return noVault();
  std::vector<std::string> names;
  std::error_code ec;
  // Both the opening and each step report through ec instead of throwing. An error ends the loop
  // and keeps the names found so far.
  for (fs::directory_iterator it(vault::metaPath(vault, "templates"), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code, so that trouble with one entry doesn't end the loop through ec.
    std::error_code sec;
    if (it->is_directory(sec)) continue;
    // The extension is compared in lower case and then dropped from the name: "Daily.MD" is listed
    // as "Daily".
    if (base::ToLower(it->path().extension().string()) != ".md") continue;
    names.push_back(it->path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return aitools::MarshalResult(Json{{"noteTemplates", names}, {"dashboardTemplates", Json(dashboard::Templates())}});
}

// May return null; the reminder handlers check for that and answer with noReminders().
ReminderTools* remindersOf(const AppTools::State& s) { return s.deps.reminders; }
Error noReminders() { return Error("reminders is unavailable in this session"); }

// The last field is true for the two listing tools and false for the two that create or propose a
// dashboard. Proposing writes nothing, but it is gated for confirmation, as its description tells
// the model. Handlers hold the state by shared pointer, so they can outlive the AppTools that made
// them.
std::vector<aitools::Tool> dashboardTools(StatePtr s) {
  std::vector<aitools::Tool> tools;
  tools.push_back({"list_dashboards",
                   "List all custom dashboard notes (frontmatter type: dashboard) in the open vault. PGP-encrypted "
                   "dashboards are excluded (GN-288).",
                   aitools::kEmptyObjectSchema,
                   [s](const Context& ctx, std::string_view raw) -> Result<std::string> {
                     // The tool takes no arguments, so the decoded value is dropped, but input
                     // that fails to decode still ends the call with an error.
                     TRY(aitools::DecodeArguments(raw));
                     return listDashboards(*s, ctx);
                   },
                   true});
  // Captures no state: the templates are built in, so this answers even when no vault is open.
  tools.push_back({"list_dashboard_templates",
                   "List the built-in starter dashboard templates (id, title, description, widget count) that can be "
                   "instantiated with create_dashboard_from_template.",
                   aitools::kEmptyObjectSchema,
                   [](const Context&, std::string_view raw) -> Result<std::string> {
                     TRY(aitools::DecodeArguments(raw));
                     return aitools::MarshalResult(Json(dashboard::Templates()));
                   },
                   true});
  tools.push_back(
      {"create_dashboard_from_template",
       "Create a new dashboard note in the vault from one of the built-in starter templates (daily-brief, projects, "
       "productivity, habits-and-health, reading, knowledge-hub, google-workspace-today, apple-reminders-focus, "
       "tech-and-research-pulse). Never overwrites an existing note.",
       objectSchema({{"templateId", stringParam("Starter template id (e.g. 'daily-brief', 'projects', 'productivity', "
                                                "'habits-and-health', 'reading', 'knowledge-hub', "
                                                "'google-workspace-today', 'apple-reminders-focus', "
                                                "'tech-and-research-pulse').")},
                     {"folder", stringParam("Optional vault-relative folder path (defaults to 'Dashboards').")}},
                    {"templateId"}),
       [s](const Context&, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         // Trimmed so that " daily-brief " picks the same template as "daily-brief"; the answer
         // carries the trimmed id.
         const std::string id(base::TrimSpace(TRY(aitools::TextArgument(args, "templateId"))));
         const std::string folder(base::TrimSpace(TRY(aitools::TextArgument(args, "folder"))));
         // A missing dashboards port is reported to the model as no open vault.
         if (!s->deps.dashboards) return noVault();
         const std::string path = TRY(s->deps.dashboards->createFromTemplate(id, folder));
         return aitools::MarshalResult(Json{{"path", path}, {"templateId", id}});
       },
       false});
  // The schema has no required field at the top because markdown and widgetPatch are alternatives;
  // buildDashboardProposal gets the arguments whole and works from what is there. Within
  // widgetPatch, path and blockYAML are required.
  tools.push_back(
      {"propose_dashboard",
       "Validate and preview a custom dashboard note (or a single widget patch on an existing dashboard) without "
       "writing anything to disk (gated for confirmation because it reads the vault and shows a card in chat; the "
       "preview resolves vault and inline sources only and omits Google, Apple and web rows, which appear once the "
       "dashboard is in the vault). Returns validation problems (if any) and a resolved preview so the user gets an "
       "interactive preview card in chat with an 'Add to vault' or 'Apply' button. Provide either `markdown` (full "
       "dashboard Markdown with `type: dashboard` frontmatter and ```widget YAML blocks) with optional `path`, OR "
       "`widgetPatch` (`path`, `blockYAML`, optional `afterId`).",
       objectSchema(
           {{"markdown", stringParam("Full Markdown of the proposed dashboard note, starting with YAML frontmatter "
                                     "containing type: dashboard and containing fenced widget YAML blocks.")},
            {"path", stringParam("Optional vault path. If pointing to an existing dashboard note, proposes an in-place "
                                 "edit; otherwise suggests where to save the new dashboard.")},
            {"widgetPatch",
             {{"type", "object"},
              {"description",
               "Alternative to full markdown: upsert a single widget YAML block into an existing dashboard note at "
               "path."},
              {"properties",
               {{"path", stringParam("Path to the existing dashboard note.")},
                {"blockYAML", stringParam("YAML body for a single widget block (without the widget fence).")},
                {"afterId", stringParam("Optional widget id after which to insert a new widget.")}}},
              {"required", {"path", "blockYAML"}}}}}),
       [s](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         Json proposal = TRY(apptools::buildDashboardProposal(*s, s, ctx, args));
         return aitools::MarshalResult(proposal);
       },
       false});
  return tools;
}

// The handlers check in the same order: arguments, then the open vault, then the reminders port.
// The first failure decides the answer, so bad arguments are reported even when no vault is open.
std::vector<aitools::Tool> reminderTools(StatePtr s) {
  std::vector<aitools::Tool> tools;
  tools.push_back({"list_reminders", "List all pending local durable reminders in the open vault.",
                   aitools::kEmptyObjectSchema,
                   [s](const Context&, std::string_view raw) -> Result<std::string> {
                     TRY(aitools::DecodeArguments(raw));
                     // Listing with no vault open counts as having no reminders, while creating
                     // and cancelling return an error in that case.
                     if (s->vaultPath().empty()) return std::string("[]");
                     ReminderTools* r = remindersOf(*s);
                     if (!r) return noReminders();
                     return aitools::MarshalResult(Json(TRY(r->RemindersList())));
                   },
                   true});
  tools.push_back({"create_reminder",
                   "Create a durable one-shot reminder in the open vault. fireAt must be an RFC3339 timestamp (e.g. "
                   "'2026-11-12T15:00:00Z').",
                   objectSchema({{"text", stringParam("Reminder text.")},
                                 {"fireAt", stringParam("When the reminder should fire, in RFC3339 format.")}},
                                {"text", "fireAt"}),
                   [s](const Context&, std::string_view raw) -> Result<std::string> {
                     Json args = TRY(aitools::DecodeArguments(raw));
                     // Neither value is trimmed or parsed here; createReminder gets both as the
                     // model sent them, and its error, if there is one, becomes the tool's.
                     const std::string text = TRY(aitools::TextArgument(args, "text"));
                     const std::string fireAt = TRY(aitools::TextArgument(args, "fireAt"));
                     if (s->vaultPath().empty()) return noVault();
                     ReminderTools* r = remindersOf(*s);
                     if (!r) return noReminders();
                     return aitools::MarshalResult(Json(TRY(r->createReminder(text, fireAt))));
                   },
                   false});
  tools.push_back({"cancel_reminder", "Cancel and remove a pending local reminder by its id.",
                   objectSchema({{"id", stringParam("The reminder id from list_reminders.")}}, {"id"}),
                   [s](const Context&, std::string_view raw) -> Result<std::string> {
                     Json args = TRY(aitools::DecodeArguments(raw));
                     const std::string id(base::TrimSpace(TRY(aitools::TextArgument(args, "id"))));
                     if (s->vaultPath().empty()) return noVault();
                     ReminderTools* r = remindersOf(*s);
                     if (!r) return noReminders();
                     // TRY leaves on failure, so the id is reported as cancelled only after the
                     // cancel succeeded.
                     TRY(r->ReminderCancel(id));
                     return aitools::MarshalResult(Json{{"cancelled", id}});
                   },
                   false});
  return tools;
}

// Both tools only read, and their last field is true. Each handler checks its arguments and leaves
// the test for an open vault to the function it calls.
std::vector<aitools::Tool> vaultListingTools(StatePtr s) {
  std::vector<aitools::Tool> tools;
  tools.push_back({"list_vault_folders",
                   "List all user folders in the open vault (vault-relative paths, excluding hidden directories like "
                   ".keys and .zedizedu).",
                   aitools::kEmptyObjectSchema,
                   [s](const Context& ctx, std::string_view raw) -> Result<std::string> {
                     TRY(aitools::DecodeArguments(raw));
                     return listVaultFolders(*s, ctx);
                   },
                   true});
  tools.push_back({"list_note_templates",
                   "List custom note templates stored in the vault's .zedizedu/templates directory, plus the built-in "
                   "dashboard templates.",
                   aitools::kEmptyObjectSchema,
                   [s](const Context&, std::string_view raw) -> Result<std::string> {
                     TRY(aitools::DecodeArguments(raw));
                     return listNoteTemplates(*s);
                   },
                   true});
  return tools;
}

}  // namespace

// One State is made here and shared by the tools, so their handlers work on the same ports.
AppTools::AppTools(AppToolsDeps deps) : state_(std::make_shared<State>(std::move(deps))) {}

// Builds a new list at each call, in a fixed order: dashboards, reminders, tags, vault listings,
// then the document tools from the deps.
std::vector<aitools::Tool> AppTools::Tools() {
  std::vector<aitools::Tool> tools = dashboardTools(state_);
  // The braced list compiles only while the three functions share one signature; a group that
  // needs other arguments has to be added outside the loop.
  for (auto* part : {&reminderTools, &apptools::tagTools, &vaultListingTools}) {
    std::vector<aitools::Tool> more = (*part)(state_);
    tools.insert(tools.end(), more.begin(), more.end());
  }
  tools.insert(tools.end(), state_->deps.documentTools.begin(), state_->deps.documentTools.end());
  return tools;
}

// Gives extra text for the confirmation of a tool call. Only rename_tag has any; other tools get
// "", and their arguments aren't looked at.
std::string AppTools::confirmDisplayAnnotation(std::string_view tool, std::string_view args) {
  if (tool != "rename_tag") return "";
  return apptools::renameTagAnnotation(*state_, args);
}

}  // namespace zz::app
