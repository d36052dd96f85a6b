// Resolving a dashboard note of the open vault into its widgets' rows.
#include "base/text.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/dashboard/schema.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

// The match is exact and case-sensitive, so "Open" or an empty reason is an error.
Result<> checkReason(std::string_view reason) {
  if (reason == "open" || reason == "manual" || reason == "timer" || reason == "fs_event") return {};
  return Error("resolve reason must be open, manual, timer or fs_event");
}

}  // namespace

Result<dashboard::ResolveResult> DashboardsApi::DashboardResolve(const Context& ctx, std::string path,
                                                                 std::string reason) {
  return DashboardResolveRange(ctx, std::move(path), std::move(reason), "");
}

// The public entry for a resolve with a range. The reason is checked before the range, so a call
// with both wrong reports the reason.
Result<dashboard::ResolveResult> DashboardsApi::DashboardResolveRange(const Context& ctx, std::string path,
                                                                      std::string reason, std::string rangeOverride) {
  TRY(checkReason(reason));
  const std::string range(base::TrimSpace(rangeOverride));
  // A blank override means none and skips the range test; " 7d " is trimmed and tested as "7d".
  if (!range.empty() && !dashboard::ValidRange(range)) {
    return Error("range override must be empty, today, yesterday or a window such as 7d or 30d");
  }
  return resolveDashboard(ctx, path, reason, range);
}

// Does the work behind both public calls. The path is checked before the note is read, and the
// note is parsed before a resolver is built, so a bad path or a note that is no dashboard ends
// early and leaves the cache alone.
Result<dashboard::ResolveResult> DashboardsApi::resolveDashboard(const Context& ctx, const std::string& path,
                                                                 const std::string& reason,
                                                                 const std::string& rangeOverride,
                                                                 std::function<dashboard::Now()> now) {
  TRY(checkReason(reason));
  const fs::path vault = vaultPath();
  const fs::path target = TRY(vault::requireUserPath(vault, fs::path(path)));
  const std::string text = TRY(files_->ReadFile(target));
  std::shared_ptr<const dashboard::Dashboard> parsed = TRY(dashboard::Parse(text));
  const base::Contained rel = vault::vaultRelPath(vault, target);
  if (!rel.ok) return vault::ErrPathOutsideVault;
  // A manual resolve empties the cache before the widgets are resolved, so it cannot be answered
  // from entries stored by earlier ones. The other reasons leave the cache as it is.
  if (reason == "manual") hosts_.cache().clear();
  dashboard::Resolver r = dashboardResolver(reason);
  r.RangeOverride = rangeOverride;
  // An empty function keeps the resolver's own clock; a caller that passes one decides what "now"
  // is for the run.
  if (now) r.Now = std::move(now);
  dashboard::ResolveResult resolved = r.Resolve(ctx, std::move(parsed), rel.rel.generic_string());
  // A call that ended meanwhile (the window quitting) gets its end, not a
  // page of widgets that ran out of time.
  TRY(ctx.Check());
  return resolved;
}

// Gathers the data sources for one resolve. The remote sources and Apple Reminders also get the
// reason, while the vault, reminders and images sources do not depend on it.
dashboard::Resolver DashboardsApi::dashboardResolver(const std::string& reason) {
  dashboard::Resolver r;
  r.Vault = appDashboardVault(*this, true);
  r.Reminders = appDashboardReminders(*this);
  r.Images = appDashboardImages(*this);
  r.GoogleTasks = appDashboardGoogleTasks(*this, reason);
  r.GoogleCalendar = appDashboardGoogleCalendar(*this, reason);
  r.GoogleSheets = appDashboardGoogleSheets(*this, reason);
  r.AppleReminders = appDashboardAppleReminders(*this, reason);
  // Web sources are opt-in: when the switch is missing or off, the resolver's web source stays
  // unset.
  if (peers_.webSourcesEnabled && peers_.webSourcesEnabled()) r.Web = appDashboardWeb(*this, reason);
  return r;
}

}  // namespace zz::app
