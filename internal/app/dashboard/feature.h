#pragma once
// The dashboards family. The web host approvals have landed, with the
// process's record of them and its cache of remote answers; the other
// dashboard operations still answer from the stand-in.

#include "internal/app/account/ports.h"
#include "internal/app/dashboard/host_approvals_api.h"
#include "internal/app/host/feature.h"

namespace zz::app {

class DashboardFeature final : public Feature, public RemoteSourceCache {
 public:
  explicit DashboardFeature(Host& host) : hosts_(host) {}

  DashboardHostsApi& hosts() { return hosts_; }

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Empties the remote cache (the account's log-out, Google's connect and
  // disconnect).
  void clear() override { hosts_.cache().clear(); }

 private:
  DashboardHostsApi hosts_;
};

}  // namespace zz::app
