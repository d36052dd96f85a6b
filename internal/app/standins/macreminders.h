#pragma once
// STAND-IN(macreminders): Apple Reminders sync until it lands: its
// operations answer with their service's unavailable text and a scheduled
// pass finds no vault open. The periodic job already tells a pass that had
// nothing to do from a failure, as the real one will need.

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

inline constexpr Sentinel ErrRemindersNeedGoogle{
    "connect your Google account first to sync Apple Reminders with Google Tasks"};

class MacRemindersStandIn : public Feature {
 public:
  explicit MacRemindersStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "mac-reminders-periodic-sync" every 15 minutes.
  void Start(const Context& ctx) override;

  // The job: a pass, where no Google account and no open vault count as
  // nothing to do.
  Result<> runMacRemindersScheduledSync(const Context& ctx);
  virtual Result<> macRemindersSync(const Context& ctx);

 private:
  Host& host_;
};

}  // namespace zz::app
