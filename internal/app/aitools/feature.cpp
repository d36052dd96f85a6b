/*
 * Words the consent gate's questions, binds its answer method to the bridge, and rebuilds the tool
 * registry as a fresh object that replaces the old one under a lock.
 */
#include "internal/app/aitools/feature.h"

#include "internal/app/aitools/tool_prompts.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

namespace {

ConsentGate::Hooks gateHooks(std::vector<ToolAnnotations*> annotations) {
  ConsentGate::Hooks h;
  // The lambda owns the vector but not the annotators it points to, so those must outlive the
  // hook.
  h.confirmDisplayAnnotation = [annotations = std::move(annotations)](std::string_view tool, std::string_view args) {
    std::string out;
    for (ToolAnnotations* a : annotations) {
      std::string line = a->confirmDisplayAnnotation(tool, args);
      if (line.empty()) continue;
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  };
  h.dashboards = &dashboardNoteParser();
  return h;
}

}  // namespace

AIToolsFeature::AIToolsFeature(Host& host, std::vector<ToolAnnotations*> annotations, std::vector<Feature*> sources)
    : AIToolsFeature(host, host.timings().confirmTimeout, gateHooks(std::move(annotations)), std::move(sources)) {}

void AIToolsFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(gate_).bind("AIRespondToolConfirm", &ConsentGate::AIRespondToolConfirm);
}

std::shared_ptr<const aitools::Registry> AIToolsFeature::aiToolRegistry() const {
  std::lock_guard lk(mu_);
  return registry_;
}

void AIToolsFeature::rebuildAIToolRegistry() {
  auto reg = std::make_shared<aitools::Registry>();
  // Sources fill a registry nobody else can see before mu_ is taken, so a slow AddTools doesn't
  // block readers and one that calls aiToolRegistry() doesn't deadlock.
  for (Feature* source : sources_) source->AddTools(*reg);
  std::shared_ptr<const aitools::Registry> published = std::move(reg);
  std::lock_guard lk(mu_);
  registry_ = std::move(published);
}

}  // namespace zz::app
