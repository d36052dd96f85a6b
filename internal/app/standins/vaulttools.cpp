// STAND-IN(vaulttools)
#include "internal/app/standins/vaulttools.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void VaultToolsStandIn::AddTools(aitools::Registry& registry) {
  for (auto& t : standInTools("vault tools", {"search_notes", "read_note", "propose_note_edit", "create_note"})) {
    registry.Register(std::move(t));
  }
}

}  // namespace zz::app
