/*
 * Runs a group of modules through one manager and logs failures to the host instead of returning
 * them. The constructor registers the modules, start initializes and then starts them, and stop
 * ends them. The manager pointer is the shared state: it is set only after every module was
 * registered.
 */
#include "internal/app/host/cluster.h"

#include "internal/applog/applog.h"

namespace zz::app {

ModuleCluster::ModuleCluster(Host& host, std::string cluster, std::string what,
                             const std::vector<std::shared_ptr<zividiv::Module>>& modules)
    : host_(host), what_(std::move(what)) {
  auto mgr = zividiv::NewManager();
  if (!mgr) {
    host_.log().Error("failed to create modules manager", "cluster", cluster, "err", mgr.error());
    return;
  }
  for (const auto& m : modules) {
    if (auto ok = (*mgr)->RegisterModule(m); !ok) {
      const Error err = ok.error().Wrap("failed to register " + (m ? m->Name() : std::string("<nil>")) + " module");
      host_.log().Error("failed to register modules", "cluster", cluster, "err", err);
      return;
    }
  }
  // Reached only when no registration failed. Otherwise mgr_ stays null, start answers false and
  // stop does nothing, so callers need no check of their own.
  mgr_ = std::move(*mgr);
}

bool ModuleCluster::start(const Context& ctx) {
  if (!mgr_) return false;
  if (auto ok = mgr_->InitModules(ctx); !ok) {
    host_.log().Error("failed to initialize " + what_ + " modules", "err", ok.error());
    return false;
  }
  if (auto ok = mgr_->StartModules(ctx); !ok) {
    host_.log().Error("failed to start " + what_ + " modules", "err", ok.error());
    return false;
  }
  return true;
}

void ModuleCluster::logUnresolved(const std::string& module, const Error& err) const {
  host_.log().Error("failed to resolve service", "service", module, "err", err);
}

void ModuleCluster::stop(const Context& ctx) {
  if (!mgr_) return;
  if (auto ok = mgr_->StopModules(ctx); !ok)
    host_.log().Error("failed to stop " + what_ + " modules", "err", ok.error());
}

}  // namespace zz::app
