// Assembly of the assistant's tool registry from every tool source.
#include "internal/app_state.h"

namespace zz::app {

std::shared_ptr<const aitools::Registry> App::aiToolRegistry() const {
  std::lock_guard lk(s_->registryMu);
  return s_->aiToolRegistry;
}

void App::rebuildAIToolRegistry() {
  auto reg = std::make_shared<aitools::Registry>();
  Neighbours& n = *s_->neighbours;
  for (auto source : {&Neighbours::vaultTools, &Neighbours::appHelperTools, &Neighbours::interchangeTools,
                      &Neighbours::taskSyncTools}) {
    for (auto& t : (n.*source)()) reg->Register(std::move(t));
  }
  n.registerMCPTools(*reg);
  // The Google sources in their fixed order; one whose service did not
  // resolve adds nothing.
  for (const char* module : {"google-calendar", "google-drive", "google-tasks", "google-docs", "google-sheets",
                             "google-people"}) {
    if (auto svc = s_->googleService(module)) {
      for (auto& t : n.cloudServiceTools(*svc)) reg->Register(std::move(t));
    }
  }
  std::shared_ptr<const aitools::Registry> published = std::move(reg);
  std::lock_guard lk(s_->registryMu);
  s_->aiToolRegistry = std::move(published);
}

}  // namespace zz::app
