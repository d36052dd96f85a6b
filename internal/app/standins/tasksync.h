#pragma once
// STAND-IN(tasksync): task sync until it lands: its operations and its
// tools answer "task sync is unavailable in this session", and a scheduled
// pass finds no vault open. The periodic job already tells a pass that had
// nothing to do from a failure, as the real one will need.

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

inline constexpr Sentinel ErrTaskSyncInProgress{"a task sync pass is already in progress"};

class TaskSyncStandIn : public Feature {
 public:
  explicit TaskSyncStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "task-sync-periodic" every 15 minutes.
  void Start(const Context& ctx) override;
  void AddTools(aitools::Registry& registry) override;

  // The job: a pass, where no open vault, a pass already running and the
  // integration switched off count as nothing to do.
  Result<> runTaskSyncScheduled(const Context& ctx);
  virtual Result<> taskSyncPass(const Context& ctx);

 private:
  Host& host_;
};

}  // namespace zz::app
