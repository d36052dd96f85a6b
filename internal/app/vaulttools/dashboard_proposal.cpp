// propose_dashboard: validates a dashboard note, or one widget patched into
// an existing dashboard, and resolves a preview over the AI view of the
// vault. Nothing is written; the chat shows the answer as a card.
#include <fmt/ranges.h>

#include "base/text.h"
#include "internal/aitools/tool_args.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/vaulttools/app_tools_internal.h"
#include "internal/app/vaulttools/backend.h"
#include "internal/dashboard/edit.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app::apptools {

namespace {

// Stands in the error field of a widget whose result is marked remote, after its rows are cleared;
// such a widget doesn't make the proposal invalid.
constexpr const char* kRemoteOmitted =
    "rows from this source are shown once the dashboard is in the vault; the preview omits them";
constexpr int kProposalNames = 100;

// Both input forms, whole markdown and widget patch, are reduced to this, so parsing, checking and
// previewing are written once.
struct Candidate {
  fs::path path;  // absolute; empty while no place is settled
  bool isEdit = false;
  std::string oldText;
  std::string markdown;
};

// Shapes both outcomes. Path, oldText and problems are left out when empty, so a reader must test
// for the keys. The preview starts with null members, which is what an invalid proposal keeps; a
// valid one has them replaced by the caller.
Json answer(const Candidate& c, bool valid, const std::vector<std::string>& problems, const std::string& summary) {
  Json j{{"valid", valid}};
  if (!c.path.empty()) j["path"] = c.path.string();
  j["isEdit"] = c.isEdit;
  if (!c.oldText.empty()) j["oldText"] = c.oldText;
  j["markdown"] = c.markdown;
  if (!problems.empty()) j["problems"] = problems;
  j["summary"] = summary;
  j["preview"] = Json{{"dashboard", nullptr}, {"widgets", nullptr}};
  return j;
}

// The first free "<title>.md", "<title> 2.md" … "<title> 100.md" in the
// vault's Dashboards folder; the first name when all are taken.
fs::path chooseDefaultProposalPath(const fs::path& vault, std::string_view title) {
  std::string stem(base::TrimSpace(title));
  // Characters that would split the path or that common file systems refuse become dashes, so "
  // Q1: plan/goals " gives "Q1- plan-goals". A title of blanks falls back to "Dashboard".
  for (char& c : stem) {
    if (c == '\0' || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
  }
  if (stem.empty()) stem = "Dashboard";
  const fs::path dir = vault / "Dashboards";
  for (int i = 1; i <= kProposalNames; ++i) {
    fs::path p = dir / (i == 1 ? stem + ".md" : fmt::format("{} {}.md", stem, i));
    // symlink_status doesn't follow links, so a dangling link still counts as a taken name. With
    // the error code a failed lookup doesn't throw.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
  return dir / (stem + ".md");
}

// The vault-relative form with "/" the resolver keys the preview by.
std::string resolvePathOf(const fs::path& vault, const fs::path& target) {
  // The resolver needs some relative path even when the target is unset, outside the vault or the
  // vault itself, so a placeholder is used; it isn't reported as the proposal's path.
  if (target.empty()) return "Dashboards/Preview.md";
  base::Contained c = vault::vaultRelPath(vault, target);
  if (!c.ok || c.rel == ".") return "Dashboards/Preview.md";
  return c.rel.generic_string();
}

Error notADashboard(const Error& parseErr, const std::string& path) { return parseErr.Wrap(path); }

}  // namespace

// Requests that can't be used, such as a missing argument, an encrypted target or a target that
// isn't a dashboard, return an Error. Faults in the proposed content return a normal answer with
// valid false and the reasons, so the model can correct its text.
Result<Json> buildDashboardProposal(const AppTools::State& s, std::shared_ptr<AppTools::State> self, const Context& ctx,
                                    const Json& args) {
  const fs::path vault = s.vaultPath();
  if (vault.empty() || !s.deps.dashboards || !s.deps.files) return vault::ErrNoVaultOpen;
  DashboardTools& api = *s.deps.dashboards;
  const std::string markdown = TRY(aitools::TextArgument(args, "markdown"));
  const std::string pathArg = TRY(aitools::TextArgument(args, "path"));
  const Json* patch = nullptr;
  // An explicit null counts as no patch, while another non-object type is refused.
  if (auto it = args.find("widgetPatch"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) {
      return Error(std::string("\"widgetPatch\" must be an object, got ") + it->type_name()).Wrap("invalid arguments");
    }
    patch = &*it;
  }

  Candidate c;
  // A patch takes precedence: markdown given alongside it is ignored.
  if (patch) {
    const std::string path = TRY(aitools::TextArgument(*patch, "path"));
    const std::string block = TRY(aitools::TextArgument(*patch, "blockYAML"));
    const std::string afterId = TRY(aitools::TextArgument(*patch, "afterId"));
    if (base::TrimSpace(path).empty() || base::TrimSpace(block).empty()) {
      return Error("widgetPatch requires both path and blockYAML");
    }
    const fs::path target = TRY(vault::requireUserPath(vault, path));
    if (vault::hasEncryptedPrefix(target)) return Error(vaulttools::ErrNoteEncrypted);
    const std::string current = TRY(api.readNoteCapped(target));
    // The note's text goes back to the model as oldText.
    TRY(refuseNoteTextForAI(s.deps.permissions, vault, target, current));
    // The existing note must parse before it is patched, so a failure further down can be blamed
    // on the new block. The permission check stands before this, so a note closed to AI is refused
    // without being parsed.
    if (auto parsed = dashboard::Parse(current); !parsed) return notADashboard(parsed.error(), path);
    auto patched = dashboard::UpsertWidgetAfter(current, block, base::TrimSpace(afterId));
    if (!patched) {
      // oldText and markdown stay empty here because there is no patched text to compare.
      Candidate failed{target, true, "", ""};
      const std::string why = patched.error().Message();
      return answer(failed, false, {why}, "Widget patch failed validation: " + why);
    }
    c = {target, true, current, std::move(*patched)};
  } else {
    const std::string md(base::TrimSpace(markdown));
    if (md.empty()) return Error("provide either markdown or widgetPatch");
    c.markdown = md;
    if (!base::TrimSpace(pathArg).empty()) {
      const fs::path target = TRY(vault::requireDestructiveTarget(vault, pathArg));
      if (vault::hasEncryptedPrefix(target)) return Error(vaulttools::ErrNoteEncrypted);
      c.path = target;
      // A file that can't be read, such as one that doesn't exist yet, leaves isEdit false, and
      // the proposal is for a new note at that path.
      if (auto current = s.deps.files->ReadFile(target)) {
        TRY(refuseNoteTextForAI(s.deps.permissions, vault, target, *current));
        if (auto parsed = dashboard::Parse(*current); !parsed) return notADashboard(parsed.error(), pathArg);
        c.isEdit = true;
        c.oldText = std::move(*current);
      }
    }
  }

  // Patched text is parsed again as a whole, so faults elsewhere in the note are found too.
  auto parsed = dashboard::Parse(c.markdown);
  if (!parsed) {
    const std::string why = parsed.error().Message();
    return answer(c, false, {why}, "Dashboard markdown failed validation: " + why);
  }
  std::shared_ptr<dashboard::Dashboard> d = *parsed;
  // The default name needs the parsed title, so it is chosen only now; a parse failure without a
  // path argument therefore answers without a path.
  if (c.path.empty()) c.path = chooseDefaultProposalPath(vault, d->Title);

  // Dashboard problems and widget errors are gathered before answering, so the model sees them
  // together and not one per call.
  std::vector<std::string> problems = d->Problems;
  for (const dashboard::Widget& w : d->Widgets) {
    if (!w.Valid()) problems.push_back(fmt::format("{}: {}", w.ID, w.Error));
  }
  if (!problems.empty()) {
    return answer(
        c, false, problems,
        fmt::format("Dashboard has {} invalid widget block(s): {}", problems.size(), fmt::join(problems, "; ")));
  }

  dashboard::Resolver r;
  r.Vault = aiVaultReader(std::move(self));
  r.Reminders = api.reminderReader();
  r.Images = api.imageReader();
  // Without an override the resolver keeps its own default clock.
  if (s.deps.previewNow) r.Now = s.deps.previewNow;
  dashboard::ResolveResult preview = r.Resolve(ctx, d, resolvePathOf(vault, c.path));
  for (dashboard::WidgetResult& w : preview.Widgets) {
    if (!w.Remote) continue;
    w.Rows.clear();
    w.Peek.clear();
    w.Error = kRemoteOmitted;
  }
  Json j = answer(c, true, {},
                  fmt::format("Dashboard {} is valid with {} widget(s).", Quote(d->Title), preview.Widgets.size()));
  j["preview"] = Json(preview);
  return j;
}

}  // namespace zz::app::apptools
