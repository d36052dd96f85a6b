#pragma once
// The dashboards family: resolving dashboards over the application's
// reader ports, the in-place edits and checklist ticks, the assistant's
// proposals, the list, the daily digest and the templates, and the web
// host approvals with the process's record of them and its cache of remote
// answers.

#include "internal/app/account/ports.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/app/dashboard/host_approvals_api.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/google/services.h"
#include "internal/app/host/feature.h"
#include "internal/app/vault/ports.h"

namespace zz::app {

class DashboardFeature final : public Feature, public RemoteSourceCache {
 public:
  // Without a vault: every operation answers as with no vault open.
  explicit DashboardFeature(Host& host) : hosts_(host), dashboards_(host, hosts_) {}
  // Apple Reminders as the dashboards read it: the client (none where
  // Reminders.app cannot be reached) and whether its sync is paused.
  struct AppleReminders {
    std::function<std::shared_ptr<macreminders::RemindersClient>()> client;
    std::function<bool()> syncPaused;
  };
  // Over the open vault (whose locks and openings forget the caches and
  // whose privacy settings list the host approvals), the Google clients
  // (an account change empties the remote cache), the durable reminders
  // and Apple Reminders.
  DashboardFeature(Host& host, const VaultPorts& vault, GoogleServices& google, LocalReminders& reminders,
                   AppleReminders apple = {});

  DashboardHostsApi& hosts() { return hosts_; }
  DashboardsApi& dashboards() { return dashboards_; }

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Empties the remote cache (the account's log-out, Google's connect and
  // disconnect).
  void clear() override { hosts_.cache().clear(); }

 private:
  DashboardHostsApi hosts_;
  DashboardsApi dashboards_;
};

}  // namespace zz::app
