#include "internal/app/vaulttools/feature.h"

#include "internal/aitools/tool.h"

namespace zz::app {

void VaultToolsFeature::AddTools(aitools::Registry& registry) {
  vaulttools::Service svc(std::make_shared<appVaultToolsBackend>(deps_));
  registry.RegisterAll(svc.Tools());
}

void AppToolsFeature::AddTools(aitools::Registry& registry) { registry.RegisterAll(tools_.Tools()); }

}  // namespace zz::app
