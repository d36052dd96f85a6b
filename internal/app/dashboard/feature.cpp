/*
 * Connects the dashboards to the rest of the application and publishes their operations. The
 * vault, Google and reminder services are wrapped in a set of callbacks, so the dashboards ask for
 * the current client at each use rather than holding one from start-up. The constructor with a
 * vault hands over the files first, then those callbacks, and finally registers for vault and
 * account changes that make cached answers stale. Bind then exposes the methods under the names
 * callers use. The services and this object are tied together by plain references, so their
 * lifetimes have to overlap for as long as callbacks can arrive.
 */
#include "internal/app/dashboard/feature.h"

#include "internal/bridge/bridge.h"
#include "internal/search/search.h"

namespace zz::app {

namespace {

// What dashboards read of the vault, Google and the reminders.
DashboardPeers peersOf(const VaultPorts& vault, GoogleServices& google, LocalReminders& reminders,
                       DashboardFeature::AppleReminders apple) {
  // The Google services and the reminders are captured by reference and must outlive the
  // dashboards that hold these callbacks.
  DashboardPeers p;
  p.googleTasks = [&google] { return google.tasks(); };
  p.googleCalendar = [&google] { return google.calendar(); };
  p.googleConnected = [&google] { return google.connected(); };
  p.googleSheetRange = [&google](const Context& ctx, const std::string& spreadsheetID, const std::string& sheet,
                                 const std::string& range) -> Result<std::vector<std::vector<std::string>>> {
    // The client is fetched once and kept in a local, so the one tested for null is the one that
    // is used.
    auto s = google.sheets();
    if (!s) return Error(ErrGoogleSheetsUnavailable);
    return s->GetRange(ctx, spreadsheetID, sheet, range);
  };
  p.appleReminders = std::move(apple.client);
  p.appleRemindersSyncPaused = std::move(apple.syncPaused);
  p.remindersList = [&reminders]() -> Result<std::vector<LocalReminder>> { return reminders.localReminders(); };
  // The pointer is copied out because the callbacks outlive this call, and the ports object was
  // only passed in by reference. The service behind the pointer has to live on.
  vault::IntegrationsService* integrations = vault.integrations;
  p.webSourcesEnabled = [integrations] { return integrations->integrationEnabled("dashboardWebSources"); };
  p.webClipperEnabled = [integrations] { return integrations->integrationEnabled("webClipper"); };
  p.googleConfigured = [&google] { return google.configured(); };
  p.excludedFromAI = [permissions = vault.permissions](const std::string& path, const vault::NoteFrontMatter& fm) {
    return permissions->isNoteExcludedFromAI(path, fm);
  };
  p.indexNote = [search = vault.search](const fs::path& note) -> Result<> {
    // Search is looked up at each call. Having no search service counts as success, so a note can
    // be saved without an index.
    auto svc = search();
    if (!svc) return {};
    return svc->IndexNote(note.string());
  };
  return p;
}

}  // namespace

// Delegates to the constructor without a vault, so both APIs are complete before anything is
// plugged into them. The ports must carry a files pointer, since it is dereferenced at once.
DashboardFeature::DashboardFeature(Host& host, const VaultPorts& vault, GoogleServices& google,
                                   LocalReminders& reminders, AppleReminders apple)
    : DashboardFeature(host) {
  hosts_.useFiles(*vault.files);
  dashboards_.useFiles(*vault.files);
  dashboards_.setPeers(peersOf(vault, google, reminders, std::move(apple)));
  // Hands out the address of a member, and the next line captures this, so the feature must stay
  // at one address while either source can still call back.
  vault.observe(&hosts_);
  google.onAccountChange([this] { clear(); });
}

// The quoted names are the interface callers use, so renaming a method must leave its string
// alone. The second registry gets nothing.
void DashboardFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(dashboards_)
      .bind("DashboardsList", &DashboardsApi::DashboardsList)
      .bind("DashboardEnsureDailyDigest", &DashboardsApi::DashboardEnsureDailyDigest)
      .bind("DashboardTemplates", &DashboardsApi::DashboardTemplates)
      .bind("DashboardCreateFromTemplate", &DashboardsApi::DashboardCreateFromTemplate)
      .bind("DashboardResolve", &DashboardsApi::DashboardResolve)
      .bind("DashboardResolveRange", &DashboardsApi::DashboardResolveRange)
      .bind("DashboardSetRefresh", &DashboardsApi::DashboardSetRefresh)
      .bind("DashboardReorderWidgets", &DashboardsApi::DashboardReorderWidgets)
      .bind("DashboardSetWidgetLayout", &DashboardsApi::DashboardSetWidgetLayout)
      .bind("DashboardUpsertWidget", &DashboardsApi::DashboardUpsertWidget)
      .bind("DashboardRemoveWidget", &DashboardsApi::DashboardRemoveWidget)
      .bind("DashboardSetChecklistItem", &DashboardsApi::DashboardSetChecklistItem)
      .bind("DashboardResolveDay", &DashboardsApi::DashboardResolveDay)
      .bind("DashboardSetIntention", &DashboardsApi::DashboardSetIntention)
      .bind("DashboardCarryOverIntentions", &DashboardsApi::DashboardCarryOverIntentions)
      .bind("DashboardAppendScratch", &DashboardsApi::DashboardAppendScratch)
      .bind("DashboardApplyProposal", &DashboardsApi::DashboardApplyProposal, {{2}})
      .bind("DashboardConnections", &DashboardsApi::DashboardConnections)
      .bind("DashboardCreateFromService", &DashboardsApi::DashboardCreateFromService)
      .bind("DashboardSuggestions", &DashboardsApi::DashboardSuggestions)
      .bind("DashboardTemplateRefreshStatus", &DashboardsApi::DashboardTemplateRefreshStatus)
      .bind("DashboardRefreshTemplate", &DashboardsApi::DashboardRefreshTemplate)
      .bind("DashboardHealthUpgradeStatus", &DashboardsApi::DashboardHealthUpgradeStatus)
      .bind("DashboardUpgradeHealth", &DashboardsApi::DashboardUpgradeHealth);
  // Bound on the other object, because approvals and the remote cache live there and not with the
  // dashboards.
  app.with(hosts_).bind("DashboardApproveHost", &DashboardHostsApi::DashboardApproveHost);
}

}  // namespace zz::app
