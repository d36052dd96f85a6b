#include "internal/app/synchub/hub.h"

namespace zz::app {

SyncHubConnector* SyncHub::find(std::string_view name) const {
  for (const auto& c : connectors_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

}  // namespace zz::app
