#pragma once
// STAND-IN(health): Google Health until it lands: its operations answer
// with the service's unavailable text, and there is no account to poll.

#include <memory>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

class HealthStandIn : public Feature, public std::enable_shared_from_this<HealthStandIn> {
 public:
  explicit HealthStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Starts the hourly Google Health poller when there is an account.
  void Start(const Context& ctx) override;

  virtual bool hasGoogleHealth() { return false; }
  virtual Result<> googleHealthSync(const Context& ctx);

 private:
  Host& host_;
};

}  // namespace zz::app
