#pragma once
// One module cluster of the application: a module manager with its modules
// registered in order when the cluster is built, initialised and started as
// one step of start-up, and stopped (in reverse module order) as one step of
// shut-down. Each failure is logged; a cluster that did not start leaves its
// services unresolved.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "internal/app/host/host.h"
#include "zividiv/manager.h"
#include "zividiv/services.h"

namespace zz::app {

class ModuleCluster {
 public:
  // `cluster` names it in the log ("google"), `what` in its messages
  // ("Google").
  ModuleCluster(Host& host, std::string cluster, std::string what,
                const std::vector<std::shared_ptr<zividiv::Module>>& modules);

  // Initialises and starts the modules; false when either step failed.
  bool start(const Context& ctx);
  void stop(const Context& ctx);

  // The manager to resolve services from; null when it could not be built.
  zividiv::Manager* manager() const { return mgr_.get(); }

  // The service of module under key, or empty: the failure is logged as
  // "failed to resolve service". Call after a successful start.
  template <class T>
  T resolve(const zividiv::Key<T>& key, const std::string& module) const {
    if (!mgr_) return T{};
    auto svc = zividiv::Resolve(*mgr_, key);
    if (!svc) {
      logUnresolved(module, svc.error());
      return T{};
    }
    return std::move(*svc);
  }

 private:
  void logUnresolved(const std::string& module, const Error& err) const;
  Host& host_;
  std::string what_;
  std::unique_ptr<zividiv::Manager> mgr_;
};

}  // namespace zz::app
