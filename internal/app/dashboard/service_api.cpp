// Dashboards generated for a connected service, the list of data
// connections, and the dashboard ideas that fit the vault.
#include "internal/app/dashboard/dashboards_api.h"

namespace zz::app {

namespace {

using namespace std::chrono_literals;

// Treats a callback that was not supplied as false, so a missing peer reads as a switch that is
// off.
bool call(const std::function<bool()>& f) { return f && f(); }

}  // namespace

void to_json(Json& j, const DashboardConnectionInfo& c) {
  j = Json{{"id", c.ID},
           {"label", c.Label},
           {"description", c.Description},
           {"category", c.Category},
           {"available", c.Available},
           {"connected", c.Connected}};
}

// A missing key and an explicit null both leave the field at its current value. A value of the
// wrong type still throws from the JSON library.
void from_json(const Json& j, DashboardServiceCreateRequest& r) {
  if (auto it = j.find("spec"); it != j.end() && !it->is_null()) r.Spec = it->get<dashboard::ServiceSpec>();
  if (auto it = j.find("folder"); it != j.end() && !it->is_null()) r.Folder = it->get<std::string>();
}

void to_json(Json& j, const DashboardServiceCreateRequest& r) {
  j = Json{{"spec", r.Spec}};
  // Left out when empty, which decodes back to the same empty folder.
  if (!r.Folder.empty()) j["folder"] = r.Folder;
}

std::vector<DashboardConnectionInfo> DashboardsApi::DashboardConnections() {
  const bool vaultOpen = files_ && !files_->VaultPath().empty();
  const bool googleConfigured = call(peers_.googleConfigured);
  // Connected is asked only once configured is true, so a Google row cannot show as connected but
  // unavailable.
  const bool googleConnected = googleConfigured && call(peers_.googleConnected);
  const bool reminders = peers_.appleReminders && peers_.appleReminders() != nullptr;
  // Pausing the sync turns connected off but leaves the row available. With no pause switch
  // supplied, reminders count as running.
  const bool remindersOn = reminders && !call(peers_.appleRemindersSyncPaused);
  return {
      {"vault.knowledge", "Vault Knowledge", "Notes, checklists, tags and frontmatter metrics in this vault.",
       "knowledge", vaultOpen, vaultOpen},
      {"web-clipper", "Web Clipper", "Clipped web pages and research notes saved with #clip.", "knowledge", true,
       call(peers_.webClipperEnabled)},
      {"google.calendar", "Google Calendar", "Today's agenda and upcoming events from your calendars.", "service",
       googleConfigured, googleConnected},
      {"google.tasks", "Google Tasks", "Live open and completed tasks from any Google Task list.", "service",
       googleConfigured, googleConnected},
      {"google.sheets", "Google Sheets", "Workbook tables, KPIs and charts from Google Sheets.", "service",
       googleConfigured, googleConnected},
      {"apple.reminders", "Apple Reminders", "Local macOS Reminders lists and due dates via EventKit.", "service",
       reminders, remindersOn},
      {"web.rss", "Live Web Feeds & APIs", "Read-only HTTPS RSS/Atom feeds, JSON endpoints and CSV tables.", "service",
       true, call(peers_.webSourcesEnabled)},
  };
}

// The spec is checked while the dashboard is built, so a refused spec ends here before a note is
// written. The file name comes from the built title, not from the request.
Result<std::string> DashboardsApi::DashboardCreateFromService(DashboardServiceCreateRequest request) {
  const dashboard::ServiceDashboard built = TRY(dashboard::BuildServiceDashboard(request.Spec));
  return writeNewDashboardInFolder(sanitizeDashboardFileStem(built.Title), built.Markdown, request.Folder);
}

Result<std::vector<dashboard::Suggestion>> DashboardsApi::DashboardSuggestions(const Context& parent) {
  // The walk gets a time budget of its own within the call's.
  auto [ctx, cancel] = Context::WithTimeout(parent, 10s);
  // Cancels the derived context on every way out, including the early returns of TRY.
  const ScopedCancel done(cancel);
  // The list below holds pointers into this snapshot, so the snapshot has to stay alive until the
  // suggestions are made.
  const dashboard::NoteSnapshot all = TRY(dashboardAIVault(*this)->Notes(ctx));
  const fs::path vault = vaultPath();
  std::vector<const dashboard::Note*> notes;
  // Without the privacy callback the list stays empty: notes that cannot be tested are left out
  // instead of let through.
  if (peers_.excludedFromAI) {
    notes.reserve(all->size());
    for (const dashboard::Note& n : *all) {
      // Private notes drop out before the callback is asked, so its answer cannot bring them back.
      if (n.isPrivate()) continue;
      // The callback takes front matter as its own map type, so the fields are copied over for
      // each note. It also gets the full path, while the snapshot's path is relative to the vault.
      vault::NoteFrontMatter fm;
      for (auto it = n.Fields.begin(); it != n.Fields.end(); ++it) fm.emplace(it.key(), it.value());
      if (!peers_.excludedFromAI((vault / fs::path(n.Path)).string(), fm)) notes.push_back(&n);
    }
  }
  const SysTime now = std::chrono::system_clock::now();
  dashboard::SuggestConnections connected;
  // Rows are matched by ID, so reordering the connections is harmless here, but renaming one of
  // these IDs would silently leave its flag at the default.
  for (const DashboardConnectionInfo& c : DashboardConnections()) {
    if (c.ID == "google.calendar") connected.googleCalendar = c.Connected;
    if (c.ID == "apple.reminders") connected.appleReminders = c.Connected;
    if (c.ID == "web-clipper") connected.webClipper = c.Connected;
  }
  return dashboard::Suggest(notes, connected, now);
}

}  // namespace zz::app
